#include "git/git_error.hpp"
