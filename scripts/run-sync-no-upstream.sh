#!/usr/bin/env bash
# Sets up the machine, builds the sync_no_upstream test executable on the
# linux lane and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target sync_no_upstream
exec build/linux/tests/sync_no_upstream/sync_no_upstream "$@"
