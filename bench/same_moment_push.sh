#!/bin/bash
# Figures of "the same-moment push": three machines running `qel-sync sync`
# at the same moment against one origin (a local bare repository), measured
# on real git (a documented script, not a test):
#
#   bench/same_moment_push.sh <path to qel-sync> [rounds] [hold seconds]
#
# Each round, every machine saves a file of its own, then the three syncs
# start together. Two origins:
#   1. plain: git's own check refuses the pushes that lost ("fetch first").
#   2. slow: origin's pre-receive hook takes <hold> (0.3) s over every push,
#      as a hosted forge's checks do, so that the pushes are received at
#      once and those that lost are refused by the remote ("cannot lock ref
#      ... but expected", "failed to update ref").
# Per origin: the syncs' exit codes, the failures they recorded, whether
# origin held every machine's save after each round, the pushes origin was
# received per round (counted by its pre-receive hook: a push git's own
# check refused before sending is not among them; 3: each machine once),
# and the time from the start of the round until all three syncs ended
# (median and worst).
#
# Figures (20 rounds, hold 0.3 s, a shared 6-core machine), the tool before
# a push refused by the remote was taken as a race, then after:
#   plain, before: 20 of 60 syncs exit 1 ("cannot lock ref"), 20 saves not
#                  on origin after their round; after: none; 4.05 pushes
#                  per round (worst 6); all ended in 0.31 s (worst 0.35 s).
#   slow, before:  40 of 60 syncs exit 1, 40 saves not on origin; after:
#                  none; 6 pushes per round (one push wins each time: 3, 2,
#                  then 1); all ended in 1.23 s (worst 1.27 s).
set -euo pipefail
tool=$(realpath "$1")
rounds=${2:-20}
hold=${3:-0.3}
root=$(mktemp -d "${TMPDIR:-/tmp}/qel-bench-same-moment-XXXXXX")
trap 'rm -rf "$root"' EXIT
export GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=bench@example.invalid
export GIT_COMMITTER_NAME=bench GIT_COMMITTER_EMAIL=bench@example.invalid
machines=(laptop desktop tablet)
now() { date +%s.%N; }
stats() { python3 -c '
import statistics, sys
v = sorted(float(x) for x in sys.stdin.read().split())
print("n=%d median=%.3fs worst=%.3fs best=%.3fs" % (len(v), statistics.median(v), v[-1], v[0]))'; }
failures_of() {  # $1: home; the record's consecutive failures (0 without a record)
    python3 -c '
import json, sys
try:
    print(json.load(open(sys.argv[1] + "/settings.json")).get("sync", {}).get("consecutive_failures", 0))
except FileNotFoundError:
    print(0)' "$1"
}

run() {  # $1: name; $2: seconds the pre-receive hook takes over a push
    local dir="$root/$1"
    mkdir -p "$dir"
    git init -q --bare -b main "$dir/origin.git"
    cat >"$dir/origin.git/hooks/pre-receive" <<HOOK
#!/bin/sh
echo push >>"$dir/pushes"
sleep $2
HOOK
    chmod +x "$dir/origin.git/hooks/pre-receive"
    git clone -q "$dir/origin.git" "$dir/seed" 2>/dev/null
    (cd "$dir/seed" && echo seed >seed.txt && git add seed.txt && git commit -qm seed &&
        git push -q origin main)
    for m in "${machines[@]}"; do
        git clone -q "$dir/origin.git" "$dir/$m"
        mkdir -p "$dir/$m-home"
    done
    : >"$dir/pushes"
    : >"$dir/settle"
    local nonzero=0 recorded=0 missing=0 round m pids status
    local -a pushes_per_round=()
    for round in $(seq "$rounds"); do
        for m in "${machines[@]}"; do echo "$m round $round" >"$dir/$m/$m.txt"; done
        local before
        before=$(wc -l <"$dir/pushes")
        local start
        start=$(now)
        pids=()
        for m in "${machines[@]}"; do
            "$tool" sync -C "$dir/$m" --home "$dir/$m-home" >"$dir/$m.out" 2>"$dir/$m.err" &
            pids+=($!)
        done
        for i in "${!pids[@]}"; do
            status=0
            wait "${pids[$i]}" || status=$?
            if [ "$status" -ne 0 ]; then
                nonzero=$((nonzero + 1))
                m=${machines[$i]}
                echo "  round $round, $m: exit $status: $(tr '\n' ' ' <"$dir/$m.err" | head -c 240)"
            fi
        done
        echo "$(now) - $start" | bc >>"$dir/settle"
        pushes_per_round+=($(($(wc -l <"$dir/pushes") - before)))
        for m in "${machines[@]}"; do
            [ "$(failures_of "$dir/$m-home")" = 0 ] || recorded=$((recorded + 1))
            [ "$(git --git-dir="$dir/origin.git" show "main:$m.txt" 2>/dev/null)" = "$m round $round" ] ||
                missing=$((missing + 1))
        done
    done
    echo "syncs: $((rounds * 3)), nonzero exits: $nonzero, failures recorded: $recorded," \
        "saves missing on origin after their round: $missing"
    printf '%s\n' "${pushes_per_round[@]}" | python3 -c '
import sys
v = [int(x) for x in sys.stdin.read().split()]
print("pushes origin received per round: mean=%.2f max=%d (3: each machine once)" % (sum(v) / len(v), max(v)))'
    printf 'time until all three ended: '
    stats <"$dir/settle"
}

echo "== 1. plain origin, $rounds rounds of three syncs at once"
run plain 0
echo "== 2. slow origin (pre-receive takes ${hold}s), $rounds rounds of three syncs at once"
run slow "$hold"
