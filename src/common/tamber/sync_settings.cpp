#include "tamber/sync_settings.hpp"
