#include "git/run_git.hpp"
