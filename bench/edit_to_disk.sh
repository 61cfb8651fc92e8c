#!/bin/sh
# Edit on one machine to the other machine's disk: two clones of one bare
# remote, each with `qel-sync watch --push --every 2s` (each with a home of
# its own), and 20 edits made on the first, one at a time; for each, the
# time from the write until the second clone's file holds it. Prints every
# delay, then the median and the worst, in seconds.
#
#   bench/edit_to_disk.sh build/linux/tools/qel-sync/qel-sync [edits] [every]
set -eu
tool=$(realpath "$1")
edits=${2:-20}
every=${3:-2s}
root=$(mktemp -d "${TMPDIR:-/tmp}/qel-edit-to-disk.XXXXXX")
a_pid=
b_pid=
cleanup() {
    [ -n "$a_pid" ] && kill "$a_pid" 2>/dev/null || :
    [ -n "$b_pid" ] && kill "$b_pid" 2>/dev/null || :
    wait 2>/dev/null || :
    rm -rf "$root"
}
trap cleanup EXIT INT TERM

git init -q --bare --initial-branch=main "$root/origin.git"
for c in a b; do
    git clone -q "$root/origin.git" "$root/$c" 2>/dev/null
    git -C "$root/$c" config user.name bench
    git -C "$root/$c" config user.email bench@example.invalid
    mkdir "$root/home-$c"
done
echo seed >"$root/a/edit.txt"
git -C "$root/a" add edit.txt && git -C "$root/a" commit -qm seed && git -C "$root/a" push -q origin main
git -C "$root/b" pull -q origin main

"$tool" watch --push -C "$root/a" --every "$every" --home "$root/home-a" >/dev/null 2>&1 &
a_pid=$!
"$tool" watch --push -C "$root/b" --every "$every" --home "$root/home-b" >/dev/null 2>&1 &
b_pid=$!
sleep 3

now() { date +%s.%N; }
delays=
i=1
while [ "$i" -le "$edits" ]; do
    text="edit $i $(now)"
    start=$(now)
    printf '%s\n' "$text" >"$root/a/edit.txt"
    until [ "$(cat "$root/b/edit.txt" 2>/dev/null)" = "$text" ]; do
        sleep 0.02
        if [ "$(echo "$(now) - $start > 60" | bc)" = 1 ]; then
            echo "edit $i did not arrive within 60 s" >&2
            exit 1
        fi
    done
    delay=$(echo "$(now) - $start" | bc)
    echo "edit $i: $delay s"
    delays="$delays$delay
"
    i=$((i + 1))
    sleep 0.5
done
printf '%s' "$delays" | sort -n | awk '{ d[NR] = $1 } END {
    m = (NR % 2) ? d[(NR + 1) / 2] : (d[NR / 2] + d[NR / 2 + 1]) / 2
    printf "median %.2f s, worst %.2f s over %d edits\n", m, d[NR], NR }'
