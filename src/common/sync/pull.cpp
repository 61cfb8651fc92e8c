#include "sync/pull.hpp"
