#!/usr/bin/env bash
# The whole CI run, cold, on two cores: two commits side by side, each in a
# fresh clone with the compiler cache off and a Wine prefix of its own,
# each pinned to a pair of cores of its own so that the two runs see the
# same machine at the same time. The pairs change places every round.
# Prints each run's lane summary and, per commit, the wall time of every
# round and their median.
# Usage: bench/ci_cold_run.sh <base commit> <candidate commit> [rounds]
# Needs four cores; takes about as long as one cold run a round.
set -euo pipefail

if (($# < 2)); then
  echo "usage: $0 <base commit> <candidate commit> [rounds]" >&2
  exit 2
fi
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
base=$(git -C "$repo" rev-parse --verify "$1^{commit}")
cand=$(git -C "$repo" rev-parse --verify "$2^{commit}")
rounds=${3:-2}
if (($(nproc) < 4)); then
  echo "$0: needs 4 cores, this machine gives $(nproc)" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# As a clone anywhere else would be: some tests run the tool as another user.
chmod 755 "$work"

# Runs one commit's CI in its own clone on the given cores; the log ends
# with the run's summary.
cold_run() {
  local rev=$1 cores=$2 dir=$3
  git clone -q "$repo" "$dir/src"
  git -C "$dir/src" checkout -q "$rev"
  (cd "$dir/src" && CCACHE_DISABLE=1 WINEPREFIX="$dir/wine" taskset -c "$cores" .ci/run) >"$dir/log" 2>&1
}

declare -A seconds=([base]="" [cand]="") pairs=() pids=()
for ((round = 1; round <= rounds; round++)); do
  if ((round % 2)); then
    pairs=([base]=0,1 [cand]=2,3)
  else
    pairs=([base]=2,3 [cand]=0,1)
  fi
  for side in base cand; do
    rev=$base
    [[ $side == cand ]] && rev=$cand
    mkdir -p "$work/$round/$side"
    cold_run "$rev" "${pairs[$side]}" "$work/$round/$side" &
    pids[$side]=$!
  done
  for side in base cand; do
    rc=0
    wait "${pids[$side]}" || rc=$?
    echo "=== round $round, $side (${pairs[$side]}), exit $rc ==="
    sed -n '/=== summary ===/,$p' "$work/$round/$side/log"
    s=$(sed -nE 's/.* ([0-9]+)s in all$/\1/p' "$work/$round/$side/log" | tail -1)
    seconds[$side]+="${s:-?} "
  done
done

median() { tr ' ' '\n' | grep -E '^[0-9]+$' | sort -n | awk '{a[NR]=$1} END {if (NR == 0) print "?"; else if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
echo "=== wall seconds per round, median ==="
for side in base cand; do
  printf '%-5s %s  median %s\n' "$side" "${seconds[$side]}" "$(median <<<"${seconds[$side]}")"
done
