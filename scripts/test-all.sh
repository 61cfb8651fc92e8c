#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test of every lane:
# linux, sanitize (ASan+UBSan, with the libFuzzer targets run over their
# seed corpora), tsan and windows (mingw-w64 cross build run under Wine).
# Prints each lane's test count and wall time. The fuzz preset builds the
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

summary=()
notes=()
failures=()
total_passed=0
total_failed=0
status=0
for lane in "${lanes[@]}"; do
  echo "=== lane ${lane} ==="
  begin=$(date +%s)
  [[ $lane == windows ]] && start_wine
  log=$(mktemp)
  if cmake --preset "$lane" >/dev/null && cmake --build --preset "$lane" -j "$jobs"; then
    ctest --preset "$lane" -j "$jobs" 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
    if ((rc != 0)) && [[ $lane == windows ]]; then
      # Wine now and then fails to start a process at all (a test that dies
      # in milliseconds without a line of output, or CreateProcessW failing
      # with "Internal error"). The failed tests run once more, alone; each
      # one is named in the summary either way, and a test that fails again
      # fails the lane.
      flaky=$(grep -E '^\s+[0-9]+ - .* \(Failed\)' "$log" | sed -E 's/^\s+[0-9]+ - (.*) \(Failed\)$/\1/')
      echo "=== windows: running the failed tests once more ==="
      rerun_log=$(mktemp)
      ctest --preset "$lane" --rerun-failed 2>&1 | tee "$rerun_log"
      rc=${PIPESTATUS[0]}
      if ((rc == 0)); then
        notes+=("windows: failed once, passed when run again: $(tr '\n' ' ' <<<"$flaky")")
        # The lane's counts are those of the full run, with the tests that
        # passed on the rerun counted as passed.
        sed -i -E 's/[0-9]+% tests passed, [0-9]+ tests? failed out of ([0-9]+)/100% tests passed, 0 tests failed out of \1/' "$log"
      fi
      rm -f "$rerun_log"
    fi
  else
    rc=1
  fi
  [[ $lane == windows ]] && stop_wine
  if ((rc != 0)); then
    failures+=("$(failure_lines "$lane")")
  fi
  seconds=$(($(date +%s) - begin))
  line=$(grep -E "tests passed, [0-9]+ tests? failed out of [0-9]+" "$log" | tail -1)
  rm -f "$log"
  count=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  failed=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  count=${count:-0}
  failed=${failed:-0}
  if ((rc != 0)) && ((failed == 0)); then
    failed=1 # the build or ctest itself failed
  fi
  total_passed=$((total_passed + (count > failed ? count - failed : 0)))
  total_failed=$((total_failed + failed))
  summary+=("$(printf '%-9s %4s tests, %4s failed, %5ss' "$lane" "$count" "$failed" "$seconds")")
  ((rc != 0)) && status=1
done

if ((${#failures[@]} > 0)); then
  echo "=== why the failed tests failed ==="
  printf '%s\n' "${failures[@]}"
fi
echo "=== summary ==="
printf '%s\n' "${summary[@]}"
((${#notes[@]} > 0)) && printf '%s\n' "${notes[@]}"
echo "${total_passed} passed, ${total_failed} failed"
exit $status
