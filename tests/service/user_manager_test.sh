#!/bin/bash
# `qel-sync service add` against a real systemd user manager: the tool
# installed by `cmake --install` to a prefix systemd does not read
# ("prefix"), or with the unit template where a package puts it, in the
# user manager's search path ("package"); a clone is added, its service
# comes up as Type=notify after its first round with its STATUS=, an edit in
# the clone reaches the remote, status/pause/resume/sync-now find the
# service by the working copy alone, and remove stops it and leaves the
# record. In the "prefix" mode also: the watchdog, cut to 2 s, is fed, and a
# failed round reaches the journal as a warning.
#
# The test starts a user manager and a journald of its own (this machine
# may run none), in mount and process namespaces of its own so that nothing
# of them is seen outside the test and everything they started ends with
# the namespace. Without the privilege for that (not root, no unshare), or
# where they do not come up, it says why and exits 77, which CTest shows as
# skipped.
#
# In the "package" mode the home is /home/me and the working copy ~/notes,
# and `service add` is the README's service section's example, which must
# print what the README shows.
#
# usage: user_manager_test.sh <build dir> <cmake> <prefix|package> <scratch dir> <README>
set -euo pipefail

build=$1 cmake=$2 mode=$3 scratch=$4 readme=$5

skip() { echo "SKIPPED: $*"; exit 77; }

if [[ ${QEL_IN_NAMESPACE:-} != 1 ]]; then
    systemd_bin=/lib/systemd/systemd
    [[ -x $systemd_bin ]] || skip "$systemd_bin is not installed"
    command -v unshare >/dev/null || skip "unshare is not installed"
    [[ $(id -u) == 0 ]] || skip "a user manager of the test's own needs root for its namespaces"
    unshare -m -p -f --mount-proc true 2>/dev/null ||
        skip "this machine refuses mount and process namespaces"
    rm -rf "$scratch"
    mkdir -p "$scratch"
    # The process namespace ends everything in it when this script's copy
    # inside ends, however it ends.
    exec timeout -k 5 170 unshare -m -p -f --mount-proc --propagation private \
        env QEL_IN_NAMESPACE=1 bash "$0" "$@"
fi

fail() { echo "FAILED: $*"; exit 1; }

# What the manager needs to see to run as a user manager; here only.
mkdir -p "$scratch/run-systemd/system"
mount -t tmpfs tmpfs /run/systemd 2>/dev/null || mount --bind "$scratch/run-systemd" /run/systemd
mkdir -p /run/systemd/system

if [[ $mode == package ]]; then
    # /home/me, as the README's examples have it, seen only in here.
    [[ -d /home ]] && mount -t tmpfs tmpfs /home || skip "no /home to mount a scratch one on"
    home=/home/me
else
    home=$scratch/home
fi
export HOME=$home XDG_RUNTIME_DIR=$scratch/runtime
unset XDG_CONFIG_HOME XDG_STATE_HOME XDG_DATA_HOME XDG_DATA_DIRS QEL_HOME NOTIFY_SOCKET
mkdir -p "$home" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
tool=$prefix/bin/qel-sync
if [[ $mode == package ]]; then
    # The package's place for user units, which the manager reads, with
    # the unit as the package installs it.
    cp -a /usr/lib/systemd/user "$scratch/user-units"
    cp "$prefix/lib/systemd/user/qel-sync@.service" "$scratch/user-units/"
    mount --bind "$scratch/user-units" /usr/lib/systemd/user
fi

git_id=(-c user.name=Test -c user.email=test@example.invalid)
git init -q --bare "$scratch/remote.git"
git clone -q "$scratch/remote.git" "$scratch/seeder" 2>/dev/null
echo seed > "$scratch/seeder/seed.txt"
git -C "$scratch/seeder" add seed.txt
git "${git_id[@]}" -C "$scratch/seeder" commit -q -m seed
git -C "$scratch/seeder" push -q origin HEAD 2>/dev/null
branch=$(git -C "$scratch/seeder" symbolic-ref --short HEAD)
if [[ $mode == package ]]; then
    notes=$home/notes
else
    notes="$scratch/my notes"  # a path systemd-escape and ExecStart= must quote
fi
git clone -q "$scratch/remote.git" "$notes" 2>/dev/null
git -C "$notes" config user.name Test
git -C "$notes" config user.email test@example.invalid

# A journal of the test's own, for the service's standard error: its files
# on scratch file systems, seen only in here.
mount -t tmpfs tmpfs /run/log
[[ ! -d /var/log/journal ]] || mount -t tmpfs tmpfs /var/log/journal
/lib/systemd/systemd-journald >"$scratch/journald.log" 2>&1 &
for _ in $(seq 50); do
    [[ -S /run/systemd/journal/stdout ]] && break
    sleep 0.1
done
[[ -S /run/systemd/journal/stdout ]] ||
    skip "no journald came up: $(cat "$scratch/journald.log")"

/lib/systemd/systemd --user >"$scratch/manager.log" 2>&1 &
for _ in $(seq 100); do
    state=$(systemctl --user is-system-running 2>/dev/null || true)
    [[ $state == running || $state == degraded ]] && break
    sleep 0.1
done
# A manager that cannot come up here (no cgroups it may use, say) is the
# machine's limit, not the tool's.
[[ $state == running || $state == degraded ]] ||
    skip "no user manager came up: ${state:-no answer}; $(cat "$scratch/manager.log")"

unit="qel-sync@$(systemd-escape --path "$notes").service"
if [[ $mode == package ]]; then
    # The README's own command line, the installed tool first on PATH.
    add=$(awk '/^## /{inside = ($0 == "## Running qel-sync as a service")} \
        inside && /^    \$ qel-sync service add/{print substr($0, 7); exit}' "$readme")
    [[ -n $add ]] || fail "no \$ qel-sync service add in the README's service section"
else
    add='qel-sync service add -C "$notes" --every 1h --settle 1s'
fi
echo "+ $add"
(cd "$scratch" && PATH=$prefix/bin:$PATH && eval "$add" 2>&1) | tee "$scratch/add.out" ||
    fail "service add: $(systemctl --user status --no-pager "$unit" 2>&1)"
if [[ $mode == package ]]; then
    # The README's example: the lines after its "$ qel-sync service add".
    expected=$(awk '/^## /{inside = ($0 == "## Running qel-sync as a service")} \
        inside && /^    \$ qel-sync service add/{taking = 1; next} \
        taking && !/^    /{exit} taking{print substr($0, 5)}' "$readme")
    got=$(cat "$scratch/add.out")
    [[ -n $expected && $got == "$expected" ]] ||
        fail "service add printed"$'\n'"$got"$'\n'"where the README shows"$'\n'"$expected"
fi
# The hint for the journal, pasted as it is, names the unit.
hint=$(sed -n 's/.*`\(journalctl [^`]*\)` shows its lines.*/\1/p' "$scratch/add.out")
[[ $(eval "printf '%s\n' $hint" | tail -1) == "$unit" ]] || fail "the journal hint names no unit: $hint"
[[ ! -e $home/.config/qel-sync ]] || fail "the template's StateDirectory was made"

if [[ $mode == prefix ]]; then
    [[ -f $home/.config/systemd/user/qel-sync@.service ]] ||
        fail "no unit template written for a prefix systemd does not read"
else
    [[ ! -e $home/.config/systemd/user/qel-sync@.service ]] ||
        fail "a unit template written though the package's is found"
fi

show() { systemctl --user show -p "$1" --value "$unit"; }
[[ $(show ActiveState)/$(show SubState) == active/running ]] ||
    fail "not running: $(systemctl --user status --no-pager "$unit" 2>&1)"
[[ $(show Type) == notify ]] || fail "Type is $(show Type)"
[[ $(show WatchdogUSec) == 30min ]] || fail "watchdog $(show WatchdogUSec)"
[[ $(show StatusText) == "in step, synced "*"; next check "* ]] ||
    fail "status text: $(show StatusText)"
[[ $(show ExecMainPID) == $(cat "$home/.local/state/qel-sync/$(systemd-escape --path "$notes")/watch.pid" 2>/dev/null || echo none) ]] ||
    fail "the service's watch is not the one of its home"
systemctl --user status --no-pager --lines=0 "$unit" | sed -n '1,7p' || true

echo "+ echo 'written here' > \"$notes/note.txt\""
echo "written here" > "$notes/note.txt"
for _ in $(seq 300); do
    git -C "$scratch/remote.git" cat-file -e "$branch:note.txt" 2>/dev/null && break
    sleep 0.1
done
git -C "$scratch/remote.git" cat-file -e "$branch:note.txt" 2>/dev/null ||
    fail "the edit did not reach the remote: $(systemctl --user status --no-pager -n 20 "$unit" 2>&1)"
echo "remote has note.txt: $(git -C "$scratch/remote.git" log -1 --format=%s "$branch")"

# Every working copy at a glance: the service's among them.
echo "+ qel-sync status --all"
(cd / && "$tool" status --all) | tee "$scratch/all.out"
grep -F "$notes" "$scratch/all.out" | grep -F "in step" >/dev/null ||
    fail "status --all does not show the service's working copy in step"

# By the working copy alone, from a folder inside it.
mkdir -p "$notes/sub"
echo "+ cd \"$notes/sub\" && qel-sync status"
(cd "$notes/sub" && "$tool" status) | tee "$scratch/status.out"
grep -F "$home/.local/state/qel-sync/" "$scratch/status.out" >/dev/null ||
    fail "status in the working copy does not show the service's record"
(cd "$notes/sub" && "$tool" pause) >/dev/null
[[ -e $home/.local/state/qel-sync/$(systemd-escape --path "$notes")/paused ]] ||
    fail "pause did not reach the service's home"
"$tool" resume -C "$notes" >/dev/null
"$tool" sync-now -C "$notes" | grep -F "process $(show ExecMainPID)" >/dev/null ||
    fail "sync-now did not reach the service's watch"

if [[ $mode == prefix ]]; then
    # The watchdog, short for the test in a drop-in of its own: an idle
    # watch that did not ping would be killed within 2 s and restarted.
    mkdir -p "$home/.config/systemd/user/$unit.d"
    printf '[Service]\nWatchdogSec=2s\n' > "$home/.config/systemd/user/$unit.d/zz-test.conf"
    systemctl --user daemon-reload
    systemctl --user restart "$unit"
    pid=$(show ExecMainPID)
    sleep 5
    [[ $(show ActiveState) == active && $(show ExecMainPID) == "$pid" && $(show NRestarts) == 0 ]] ||
        fail "the watchdog ended the watch: $(systemctl --user status --no-pager "$unit" 2>&1)"
    echo "watchdog 2s: the same watch (process $pid) after 5 s"
    rm "$home/.config/systemd/user/$unit.d/zz-test.conf"

    # A failed round is a warning in the journal, the watch's other lines
    # information: journald read the priority off each line.
    # The unit is a user unit where the manager runs as user@.service, a
    # unit of its own here.
    journal() {
        journalctl --no-pager -o cat "$@" "_SYSTEMD_USER_UNIT=$unit" + "_SYSTEMD_UNIT=$unit" 2>/dev/null
    }
    mv "$scratch/remote.git" "$scratch/remote.away"
    "$tool" sync-now -C "$notes" >/dev/null
    for _ in $(seq 100); do
        [[ -n $(journal -p warning..warning) ]] && break
        sleep 0.1
    done
    mv "$scratch/remote.away" "$scratch/remote.git"
    warned=$(journal -p warning..warning)
    [[ $warned == *"not synced"* && $warned != *"<4>"* ]] ||
        fail "no failed round as a warning: $(journal -o verbose | grep -E 'PRIORITY|MESSAGE=')"
    [[ -n $(journal -p info..info) && -z $(journal -p emerg..err) ]] ||
        fail "the watch's other lines: $(journal -o verbose | grep -E 'PRIORITY|MESSAGE=')"
    echo "journal, warnings: $warned"
fi

"$tool" service list | grep -F "$unit" | grep -F active >/dev/null ||
    fail "service list: $("$tool" service list 2>&1)"

echo "+ qel-sync service remove -C \"$notes\""
"$tool" service remove -C "$notes"
[[ $(show ActiveState) == inactive ]] || fail "still $(show ActiveState) after remove"
[[ -f $home/.local/state/qel-sync/$(systemd-escape --path "$notes")/settings.json ]] ||
    fail "the record went with the service"

systemctl --user exit 2>/dev/null || true
echo "PASSED ($mode)"
