#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test of every lane:
# linux, sanitize (ASan+UBSan, with the libFuzzer targets run over their
# seed corpora), tsan and windows (mingw-w64 cross build run under Wine).
# Prints each lane's test count, build time and test time, and the whole
# run's wall time (the lanes overlap, see below). The fuzz preset builds the
# same fuzz targets alone, for a fuzzing session by hand; the sanitize lane
# runs them without a second build of the library.
# Usage: scripts/test-all.sh [lane...]
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh || exit 1

lanes=("$@")
if ((${#lanes[@]} == 0)); then
  lanes=(linux sanitize tsan windows)
fi
jobs=$(nproc)
# Every preset compiles through ccache. Paths under this clone are hashed
# relative to it and the build directory is left out of the hash, so a fresh
# clone elsewhere on the same machine reuses what an earlier build compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true

start_wine() {
  export WINEDEBUG=-all
  # A persistent wineserver and a prepared prefix keep each test from
  # waiting on Wine's start-up helpers.
  wineserver -p >/dev/null 2>&1
  wineboot -i >/dev/null 2>&1
}
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }

# The gtest lines that say why each failed test failed, from the lane's
# last ctest log: printed again after the summary, where a reader of only
# the end of the output finds them.
failure_lines() {
  local log="build/$1/Testing/Temporary/LastTest.log"
  [[ -f $log ]] || return 0
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); out = ""; next }
    /^<end of output>/ { body = out; next }
    /^Test Failed|^Test time = .*Failed/ { failed = 1 }
    /^Test Passed/ { failed = 0 }
    /^"[^"]+" end time:/ { if (failed && name != "") { printf "--- %s\n%s", name, body } failed = 0; name = ""; next }
    name != "" && /: Failure$/ { left = 5 }
    name != "" && left > 0 && n[name]++ < 40 { out = out $0 "\n"; left-- }
  ' "$log"
}

# The lanes run as a pipeline: while one lane's tests run, the next lane
# builds. A lane's tests wait on git and Wine far more than they compute,
# about one core of two, and a cold build fills the rest. The build runs at
# low priority so that the tests, some of which wait on timers, keep the CPU
# they would have alone; the lanes' tests still run one lane at a time.
build_lane() {
  nice -n 15 cmake --build --preset "$1" -j "$jobs"
}

# Runs one lane's tests into its log; the exit code is the lane's.
test_lane() {
  local lane=$1 log=$2 rc begin
  begin=$(date +%s)
  [[ $lane == windows ]] && start_wine
  ctest --preset "$lane" -j "$jobs" >"$log" 2>&1
  rc=$?
  if ((rc != 0)) && [[ $lane == windows ]]; then
    # Wine now and then fails to start a process at all (a test that dies
    # in milliseconds without a line of output, or CreateProcessW failing
    # with "Internal error", ERROR_INTERNAL_ERROR, which real Windows does
    # not give for a program that exists). On two cores a test that starts
    # 80 programs from 8 threads saw it in one run of seven, so once more
    # was not always enough. The failed tests run again, alone, up to twice;
    # each one is named in the summary either way, and a test that fails
    # every time fails the lane.
    local flaky attempt
    flaky=$(grep -E '^\s+[0-9]+ - .* \(Failed\)' "$log" | sed -E 's/^\s+[0-9]+ - (.*) \(Failed\)$/\1/')
    # Kept apart from the lane's log, whose last count is the full run's.
    : >"$log.rerun"
    for attempt in 1 2; do
      echo "=== windows: running the failed tests again (${attempt} of 2) ===" >>"$log.rerun"
      ctest --preset "$lane" --rerun-failed >>"$log.rerun" 2>&1
      rc=$?
      ((rc == 0)) && break
    done
    if ((rc == 0)); then
      echo "windows: failed once, passed when run again: $(tr '\n' ' ' <<<"$flaky")" >"$log.note"
      # The lane's counts are those of the full run, with the tests that
      # passed on the rerun counted as passed.
      sed -i -E 's/[0-9]+% tests passed, [0-9]+ tests? failed out of ([0-9]+)/100% tests passed, 0 tests failed out of \1/' "$log"
    fi
  fi
  [[ $lane == windows ]] && stop_wine
  echo $(($(date +%s) - begin)) >"$log.seconds"
  return $rc
}

summary=()
notes=()
failures=()
total_passed=0
total_failed=0
status=0
run_begin=$(date +%s)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# Ends the lane whose tests run in the background (if any): waits for it,
# prints its output and adds it to the summary.
testing_lane="" testing_pid="" testing_build=0
finish_tests() {
  [[ -n $testing_lane ]] || return 0
  local lane=$testing_lane log="$logs/$testing_lane.log" rc
  wait "$testing_pid"
  rc=$?
  echo "=== lane ${lane}: tests ==="
  cat "$log"
  [[ -f $log.rerun ]] && cat "$log.rerun"
  [[ -f $log.note ]] && notes+=("$(cat "$log.note")")
  report_lane "$lane" "$rc" "$log" "$testing_build" "$(cat "$log.seconds" 2>/dev/null || echo "?")"
  testing_lane=""
}

report_lane() {
  local lane=$1 rc=$2 log=$3 build_seconds=$4 test_seconds=$5 line count failed
  if ((rc != 0)); then
    failures+=("$(failure_lines "$lane")")
  fi
  line=$(grep -E "tests passed, [0-9]+ tests? failed out of [0-9]+" "$log" 2>/dev/null | tail -1)
  count=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  failed=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  count=${count:-0}
  failed=${failed:-0}
  if ((rc != 0)) && ((failed == 0)); then
    failed=1 # the build or ctest itself failed
  fi
  total_passed=$((total_passed + (count > failed ? count - failed : 0)))
  total_failed=$((total_failed + failed))
  summary+=("$(printf '%-9s %4s tests, %4s failed, build %4ss, tests %4ss' \
    "$lane" "$count" "$failed" "$build_seconds" "$test_seconds")")
  ((rc != 0)) && status=1
}

for lane in "${lanes[@]}"; do
  echo "=== lane ${lane}: build ==="
  begin=$(date +%s)
  if cmake --preset "$lane" >/dev/null && build_lane "$lane"; then
    built=1
  else
    built=0
  fi
  build_seconds=$(($(date +%s) - begin))
  finish_tests
  if ((built)); then
    testing_lane=$lane testing_build=$build_seconds
    test_lane "$lane" "$logs/$lane.log" &
    testing_pid=$!
  else
    report_lane "$lane" 1 /dev/null "$build_seconds" 0
  fi
done
finish_tests

if ((${#failures[@]} > 0)); then
  echo "=== why the failed tests failed ==="
  printf '%s\n' "${failures[@]}"
fi
echo "=== summary ==="
printf '%s\n' "${summary[@]}"
((${#notes[@]} > 0)) && printf '%s\n' "${notes[@]}"
echo "${total_passed} passed, ${total_failed} failed, $(($(date +%s) - run_begin))s in all"
exit $status
