#pragma once

// Whether a failed push lost a race to another machine's push: read by
// git_words (push_lost_race there says what counts).

#include <qel_sync/git/git_words.hpp>
