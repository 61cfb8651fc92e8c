#include "git/text.hpp"
