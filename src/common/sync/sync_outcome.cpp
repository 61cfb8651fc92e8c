#include "sync/sync_outcome.hpp"
