#include "git/process.hpp"
