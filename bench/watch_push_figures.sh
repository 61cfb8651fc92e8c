#!/bin/bash
# Figures of `qel-sync watch --push` on file events, measured on real git
# with a local bare remote (a documented script, not a test):
#
#   bench/watch_push_figures.sh <path to qel-sync> [edits]
#
# 1. Edit to origin: a file saved in the watched working copy, and the time
#    until the remote's branch holds it, with --every 60s (polling cannot
#    explain it) and --settle 2s; median and worst over <edits> (20) edits.
# 2. Idle cost: the git processes a `watch --push --every 60s` starts over
#    60 s with no local change (a logging git first on PATH), and its CPU
#    time and peak resident memory over that minute, in a working copy of
#    10,000 files in 1,000 folders.
# 3. One remote check (`git ls-remote origin refs/heads/main`) against a
#    fetch with nothing new, 20 interleaved pairs, medians.
set -euo pipefail
tool=$(realpath "$1")
edits=${2:-20}
real_git=$(command -v git)
root=$(mktemp -d "${TMPDIR:-/tmp}/qel-bench-watch-XXXXXX")
watch_pid=
cleanup() {
    if [ -n "$watch_pid" ]; then kill "$watch_pid" 2>/dev/null || true; wait "$watch_pid" 2>/dev/null || true; fi
    rm -rf "$root"
}
trap cleanup EXIT
export GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=bench@example.invalid
export GIT_COMMITTER_NAME=bench GIT_COMMITTER_EMAIL=bench@example.invalid
now() { date +%s.%N; }
stats() { python3 -c '
import statistics, sys
v = sorted(float(x) for x in sys.stdin.read().split())
print("n=%d median=%.3fs worst=%.3fs best=%.3fs" % (len(v), statistics.median(v), v[-1], v[0]))'; }

setup() {  # $1: name; $2: folders; $3: files per folder
    git init -q --bare -b main "$root/$1.git"
    git clone -q "$root/$1.git" "$root/$1" 2>/dev/null
    (cd "$root/$1" && python3 -c '
import os, sys
dirs, files = int(sys.argv[1]), int(sys.argv[2])
for d in range(dirs):
    os.makedirs("d%04d" % d, exist_ok=True)
    for f in range(files):
        with open("d%04d/f%02d.txt" % (d, f), "w") as out:
            out.write("%d %d\n" % (d, f))
open("seed.txt", "w").write("seed\n")' "$2" "$3" && git add -A && git commit -qm seed && git push -q origin main)
}

start_watch() {  # $1: name; the rest: PATH prefix
    mkdir -p "$root/$1-home"
    QEL_HOME="$root/$1-home" PATH="${2:-}$PATH" "$tool" watch --push -C "$root/$1" \
        --every 60s --settle 2s >"$root/$1.out" 2>"$root/$1.err" &
    watch_pid=$!
    while [ ! -s "$root/$1.out" ]; do sleep 0.05; done
}
stop_watch() { kill "$watch_pid"; wait "$watch_pid" || true; watch_pid=; }

echo "== 1. edit to origin (--every 60s --settle 2s), $edits edits"
setup small 1 1
start_watch small
sleep 1
: >"$root/latency"
for i in $(seq "$edits"); do
    start=$(now)
    echo "edit $i" >"$root/small/edit.txt"
    until [ "$(git --git-dir="$root/small.git" show main:edit.txt 2>/dev/null)" = "edit $i" ]; do
        sleep 0.02
    done
    echo "$(now) - $start" | bc >>"$root/latency"
    sleep 1
done
stats <"$root/latency"
stop_watch

echo "== 2. idle minute: 10,000 files in 1,000 folders, --every 60s"
setup big 1000 10
mkdir -p "$root/logging"
cat >"$root/logging/git" <<WRAP
#!/bin/sh
echo "\$*" >>"$root/git.log"
exec "$real_git" "\$@"
WRAP
chmod +x "$root/logging/git"
start_watch big "$root/logging:"
sleep 3  # the first sync's processes are done
: >"$root/git.log"
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$watch_pid/stat"; }
cpu_before=$(cpu)
sleep 60
cpu_after=$(cpu)
echo "git processes in 60 s: $(wc -l <"$root/git.log")"
sed 's/^/  git /' "$root/git.log"
echo "CPU time over the minute: $(echo "scale=3; ($cpu_after - $cpu_before) / $ticks" | bc) s"
grep -E 'VmHWM|VmRSS' "/proc/$watch_pid/status"
stop_watch

echo "== 3. one remote check against a fetch with nothing new (20 interleaved pairs)"
: >"$root/ls"; : >"$root/fetch"
for _ in $(seq 20); do
    s=$(now); git -C "$root/big" ls-remote origin refs/heads/main >/dev/null; echo "$(now) - $s" | bc >>"$root/ls"
    s=$(now); git -C "$root/big" fetch -q origin main; echo "$(now) - $s" | bc >>"$root/fetch"
done
printf 'ls-remote: '; stats <"$root/ls"
printf 'fetch:     '; stats <"$root/fetch"
