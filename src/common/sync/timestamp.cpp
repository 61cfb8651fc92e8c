#include "sync/timestamp.hpp"
