#!/bin/sh
# `qel-sync sync` with nothing to do against `git pull --rebase --autostash`
# on the same clone (up to date, clean), as commands: 20 interleaved pairs
# (which goes first alternates), both started the same way from this shell.
# Prints the median of each and their ratio.
#
#   bench/sync_command_vs_git_pull.sh build/linux/tools/qel-sync/qel-sync [pairs] [history]
#
# Without [history], origin holds one commit; with it, origin is a bare
# copy of that repository's "main" (a real project's history: many commits,
# packs, a tree of hundreds of files).
set -eu
tool=$(realpath "$1")
pairs=${2:-20}
history=${3:-}
root=$(mktemp -d "${TMPDIR:-/tmp}/qel-sync-vs-pull.XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
if [ -n "$history" ]; then
    git clone -q --bare --single-branch --branch main "$history" "$root/origin.git"
    git clone -q "$root/origin.git" "$root/clone" 2>/dev/null
    git -C "$root/clone" config user.name bench
    git -C "$root/clone" config user.email bench@example.invalid
else
    git init -q --bare --initial-branch=main "$root/origin.git"
    git clone -q "$root/origin.git" "$root/clone" 2>/dev/null
    git -C "$root/clone" config user.name bench
    git -C "$root/clone" config user.email bench@example.invalid
    echo seed >"$root/clone/seed.txt"
    git -C "$root/clone" add seed.txt && git -C "$root/clone" commit -qm seed
    git -C "$root/clone" push -q -u origin main 2>/dev/null
fi
mkdir "$root/home"

ms() { echo $(($(date +%s%N) / 1000000)); }
sync_once() {
    s=$(ms); "$tool" sync -C "$root/clone" --home "$root/home" >/dev/null; echo $(($(ms) - s)) >>"$root/sync"
}
pull_once() {
    s=$(ms); git -C "$root/clone" pull -q --rebase --autostash origin main >/dev/null; echo $(($(ms) - s)) >>"$root/pull"
}
i=0
while [ "$i" -lt "$pairs" ]; do
    if [ $((i % 2)) -eq 0 ]; then sync_once; pull_once; else pull_once; sync_once; fi
    i=$((i + 1))
done
median() { sort -n "$1" | awk '{ d[NR] = $1 } END { print (NR % 2) ? d[(NR + 1) / 2] : (d[NR / 2] + d[NR / 2 + 1]) / 2 }'; }
s=$(median "$root/sync")
p=$(median "$root/pull")
echo "qel-sync sync: median $s ms; git pull --rebase --autostash: median $p ms; ratio $(echo "scale=2; $s / $p" | bc)"
