#include "sync/rebase_recovery.hpp"
