#pragma once

// Everything a repository test needs, in one include.

#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/fixture_failure.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/quoted_form.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "sync_fixtures/temporary_home.hpp"
#include "sync_fixtures/test_lock.hpp"
