#include "tamber/settings_store.hpp"
