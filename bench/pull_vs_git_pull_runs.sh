#!/bin/sh
# bench_pull_vs_git_pull (20 interleaved pairs per case) run three times,
# then the median over the runs of each case's per-pair ratio tool/git.
#
#   bench/pull_vs_git_pull_runs.sh build/linux/bench/bench_pull_vs_git_pull [runs=3]
set -eu
bench=$1
runs=${2:-3}
out=$(mktemp "${TMPDIR:-/tmp}/qel-pull-runs.XXXXXX")
trap 'rm -f "$out"' EXIT INT TERM
i=0
while [ "$i" -lt "$runs" ]; do
    "$bench" 2>/dev/null | grep -A4 'interleaved pairs' | tee -a "$out"
    i=$((i + 1))
done
median() { sort -n | awk '{ d[NR] = $1 } END { print (NR % 2) ? d[(NR + 1) / 2] : (d[NR / 2] + d[NR / 2 + 1]) / 2 }'; }
for case in up-to-date-clean behind-20-dirty; do
    ratio=$(grep -A4 "^$case:" "$out" | awk '/ratio tool\/git/ { print $(NF - 1) }' | median)
    echo "$case: median over $runs runs of the per-pair ratio tool/git: $ratio"
done
