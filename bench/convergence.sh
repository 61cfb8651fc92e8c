#!/bin/bash
# Convergence of `qel-sync watch --push` under three writing machines,
# measured on real git with a local bare origin (a documented script, not a
# test; nothing binds to the network):
#
#   bench/convergence.sh <path to qel-sync> [seconds] [pace]
#
# Three clones of one origin (of a real history when $QEL_BENCH_HISTORY
# names a git repository, else of a small seed), each with `qel-sync watch
# --push --every 2s --json` (the default --settle) and a home of its own.
# A writer per clone (machines a, b, c) edits for <seconds> (default 300)
# at <pace>: "aggressive" (an edit every 0.2-1.4 s per writer, the default)
# or "human" (every 4-12 s). Its edits: lines appended to journal.md,
# lines inserted under a random heading of todo.md and at a random line of
# ideas.md (the three notes all machines share), and files of its own
# created, renamed and deleted under own-<machine>/. Every line written is
# unique ("- a-17") and logged.
#
# After the writers stop: the seconds until the three clones and origin
# are at one commit with clean working copies (given up after 120 s: "not
# settled"). Then one line per figure: conflict copies (`*.conflict-*`) in
# the final trees; the written lines found in their own file, only in a
# conflict copy, elsewhere, or missing; lines doubled; deleted files that
# came back; conflict markers in the trees and in the run's commits; the
# failures recorded (each home's settings.json "sync" member, and the
# watches' JSON objects with "ok":false); origin's branch only moving
# forward; and whether the three trees are identical.
#
# Exits 0 when the run completed, whatever the figures say, except that a
# missing line or a conflict marker exits 1 (and keeps the run's directory
# for a look; QEL_BENCH_KEEP=1 keeps it always).
set -eu -o pipefail

usage() { echo "usage: $0 <path to qel-sync> [seconds] [aggressive|human]" >&2; exit 2; }
[ $# -ge 1 ] && [ $# -le 3 ] || usage
tool=$(realpath "$1")
seconds=${2:-300}
pace=${3:-aggressive}
case "$seconds" in '' | *[!0-9]*) usage ;; esac
case "$pace" in
    aggressive) pause_low=0.2 pause_high=1.4 ;;
    human) pause_low=4 pause_high=12 ;;
    *) usage ;;
esac
[ -x "$tool" ] || { echo "$tool is not a program" >&2; exit 2; }
settle_limit=120
machines="a b c"

root=$(mktemp -d "${TMPDIR:-/tmp}/qel-bench-converge-XXXXXX")
watch_pids=
writer_pids=
keep=${QEL_BENCH_KEEP:-0}

alive() { kill -0 "$1" 2>/dev/null; }
# Waits at most $2 seconds for process $1 to end.
wait_gone() {
    local left=$(($2 * 10))
    while alive "$1" && [ "$left" -gt 0 ]; do sleep 0.1; left=$((left - 1)); done
    ! alive "$1"
}
# A watch asked to stop during a sync ends when the sync is done, so it gets
# time; one that does not end is killed with its process group (each watch
# leads its own, see start_watch), so that no git of it stays behind.
stop_watches() {
    local pid
    for pid in $watch_pids; do kill -TERM "$pid" 2>/dev/null || :; done
    for pid in $watch_pids; do
        if ! wait_gone "$pid" 60; then
            echo "watch $pid did not stop within 60 s; killed" >&2
            kill -KILL -- "-$pid" 2>/dev/null || :
        fi
        wait "$pid" 2>/dev/null || :
    done
    watch_pids=
}
stop_writers() {
    local pid
    for pid in $writer_pids; do kill -TERM "$pid" 2>/dev/null || :; done
    for pid in $writer_pids; do
        wait_gone "$pid" 10 || kill -KILL "$pid" 2>/dev/null || :
        wait "$pid" 2>/dev/null || :
    done
    writer_pids=
}
cleanup() {
    stop_writers
    stop_watches
    if [ "$keep" = 1 ]; then
        echo "the run's files are kept in $root" >&2
    else
        rm -rf "$root"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# No system or user git configuration: what runs is what this script sets.
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL="$root/gitconfig"
: >"$GIT_CONFIG_GLOBAL"
now() { date +%s.%N; }

# ---- the writer: one per clone, edits until its time is up ----------------
cat >"$root/writer.py" <<'PY'
import os, random, sys, time

clone, machine, low, high, until, log_path, scratch = sys.argv[1:8]
low, high, until = float(low), float(high), float(until)
rng = random.Random("qel-bench-" + machine)
log = open(log_path, "a", buffering=1)
own = {}          # own file's path (relative) -> its line
counter = 0
os.makedirs(scratch, exist_ok=True)


def next_line():
    global counter
    counter += 1
    return "- %s-%d" % (machine, counter)


def record(*fields):
    log.write("\t".join(fields) + "\n")


def append(note, line):
    with open(os.path.join(clone, note), "a") as out:
        out.write(line + "\n")
    record("add", note, line)


def insert(note, line, where):
    # As an editor does it: read, change, save under a new name and rename
    # it into place. A sync that changed the file in the meantime is seen
    # (the file is read again just before the rename) and the edit made
    # again on the new text, as an editor reloading a changed file would;
    # what remains is the microseconds between that read and the rename.
    path = os.path.join(clone, note)
    scratch_file = os.path.join(scratch, "save")
    for _ in range(50):
        try:
            with open(path, "rb") as f:
                before = f.read()
        except FileNotFoundError:
            time.sleep(0.05)
            continue
        lines = before.decode("utf-8", "surrogateescape").splitlines(keepends=True)
        if lines and not lines[-1].endswith("\n"):
            lines[-1] += "\n"
        at = where(lines)
        lines[at:at] = [line + "\n"]
        with open(scratch_file, "wb") as out:
            out.write("".join(lines).encode("utf-8", "surrogateescape"))
        with open(path, "rb") as f:
            if f.read() != before:
                record("reread", note, line)
                continue
        os.rename(scratch_file, path)
        record("add", note, line)
        return
    record("gave-up", note, line)


def under_a_heading(lines):
    headings = [i for i, text in enumerate(lines) if text.startswith("## ")]
    if not headings:
        return rng.randint(0, len(lines))
    h = rng.choice(headings)
    end = next((i for i in headings if i > h), len(lines))
    while end > h + 1 and not lines[end - 1].strip():
        end -= 1
    return rng.randint(h + 1, end)


def anywhere_after_title(lines):
    return rng.randint(min(1, len(lines)), len(lines))


def own_file(line):
    folder = os.path.join(clone, "own-" + machine)
    os.makedirs(folder, exist_ok=True)
    name = "own-%s/%s.md" % (machine, line[2:])
    with open(os.path.join(clone, name), "w") as out:
        out.write(line + " (own file)\n")
    own[name] = line + " (own file)"
    record("create", name, own[name])


def rename_own():
    old = rng.choice(sorted(own))
    new = old[:-3] + "-renamed-%d.md" % counter
    try:
        os.rename(os.path.join(clone, old), os.path.join(clone, new))
    except OSError as error:
        record("rename-failed", old, str(error))
        return
    own[new] = own.pop(old)
    record("rename", old, new)


def delete_own():
    name = rng.choice(sorted(own))
    try:
        os.remove(os.path.join(clone, name))
    except OSError as error:
        record("delete-failed", name, str(error))
        return
    del own[name]
    record("delete", name)


while time.time() < until:
    choice = rng.random()
    if choice < 0.30:
        append("journal.md", next_line())
    elif choice < 0.55:
        insert("todo.md", next_line(), under_a_heading)
    elif choice < 0.75:
        insert("ideas.md", next_line(), anywhere_after_title)
    elif choice < 0.87 or len(own) < 2:
        own_file(next_line())
    elif choice < 0.94:
        rename_own()
    else:
        delete_own()
    time.sleep(max(0.0, min(rng.uniform(low, high), until - time.time())))
PY

# ---- the figures: read the trees, the writers' logs and the homes ---------
cat >"$root/figures.py" <<'PY'
import hashlib, json, os, re, sys

MARKER = re.compile(r"^(<<<<<<<|>>>>>>>)( |$)|^=======$")


def tree(top):
    files = {}
    for folder, dirs, names in os.walk(top):
        if folder == top and ".git" in dirs:
            dirs.remove(".git")
        for name in names:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, top)
            if os.path.islink(path):
                files[rel] = ("link:" + os.readlink(path)).encode()
            else:
                with open(path, "rb") as f:
                    files[rel] = f.read()
    return files


def lines_of(data):
    return data.decode("utf-8", "surrogateescape").splitlines()


def shown_reason(text):
    # One kind of failure, one text: commit ids and the run's directory out.
    text = re.sub(r"\b[0-9a-f]{40}\b", "<id>", text.replace(sys.argv[2], "<run>"))
    return " | ".join(l.strip() for l in text.splitlines() if l.strip())[:240]


def is_copy(rel):
    return ".conflict-" in os.path.basename(rel)


def markers(files):
    return {rel: sum(1 for l in lines_of(data) if MARKER.match(l)) for rel, data in files.items()}


if sys.argv[1] == "baseline":
    files = tree(sys.argv[2])
    json.dump({"markers": markers(files), "copies": sorted(r for r in files if is_copy(r))},
              open(sys.argv[3], "w"))
    sys.exit(0)

root, machines = sys.argv[2], sys.argv[3].split()
baseline = json.load(open(os.path.join(root, "baseline.json")))

# What must be where: every line added to a note, every own file alive.
expected = []          # (path, line)
gone = set()           # own files deleted or renamed away
edits = {}
rereads = gave_up = 0
for m in machines:
    own = {}
    edits[m] = 0
    for entry in open(os.path.join(root, "written-%s.log" % m)):
        op, *rest = entry.rstrip("\n").split("\t")
        if op in ("add", "create", "rename", "delete"):
            edits[m] += 1
        if op == "add":
            expected.append((rest[0], rest[1]))
        elif op == "create":
            own[rest[0]] = rest[1]
        elif op == "rename":
            own[rest[1]] = own.pop(rest[0])
            gone.add(rest[0])
        elif op == "delete":
            del own[rest[0]]
            gone.add(rest[0])
        elif op == "reread":
            rereads += 1
        elif op == "gave-up":
            gave_up += 1
    expected += sorted(own.items())

bad = False
digests = {}
present = []
print("edits: %s (%d lines that must stay; %d saves made again on a file a sync had changed, %d given up)"
      % (", ".join("%s %d" % (m, edits[m]) for m in machines), len(expected), rereads, gave_up))
for m in machines:
    files = tree(os.path.join(root, m))
    digests[m] = hashlib.sha256(repr(sorted(files.items())).encode()).hexdigest()
    by_file = {rel: lines_of(data) for rel, data in files.items()}
    sets = {rel: set(ls) for rel, ls in by_file.items()}
    copies = sorted(r for r in files if is_copy(r) and r not in baseline["copies"])
    in_file = in_copy = elsewhere = missing = doubled = 0
    missing_examples = []
    for path, line in expected:
        if line in sets.get(path, ()):
            in_file += 1
            doubled += by_file[path].count(line) > 1
        elif any(line in sets[c] for c in copies):
            in_copy += 1
        elif any(line in s for s in sets.values()):
            elsewhere += 1
        else:
            missing += 1
            missing_examples.append("%s in %s" % (line, path))
    back = sorted(p for p in gone if p in files)
    found = {rel: n for rel, n in markers(files).items() if n > baseline["markers"].get(rel, 0)}
    print("clone %s: conflict copies %d%s" % (m, len(copies), (" (" + ", ".join(copies[:6]) + (", ..." if len(copies) > 6 else "") + ")") if copies else ""))
    print("clone %s: lines in their file %d, only in a conflict copy %d, elsewhere %d, missing %d%s"
          % (m, in_file, in_copy, elsewhere, missing,
             (" (" + "; ".join(missing_examples[:5]) + ")") if missing else ""))
    print("clone %s: lines doubled %d, deleted files back %d, conflict markers %d%s"
          % (m, doubled, len(back), sum(found.values()),
             (" (in " + ", ".join(sorted(found)) + ")") if found else ""))
    bad = bad or missing > 0 or bool(found)
    present.append(set().union(*sets.values()) if sets else set())

# A line missing from one clone may still be on its way when the run did not
# settle; one in no clone at all is lost.
lost = [(p, l) for p, l in expected if not any(l in s for s in present)]
print("lines in no clone at all: %d%s" % (len(lost), (" (" + "; ".join("%s in %s" % (l, p) for p, l in lost[:5]) + ")") if lost else ""))

for m in machines:
    try:
        record = json.load(open(os.path.join(root, "home-" + m, "settings.json"))).get("sync", {})
    except (OSError, ValueError) as error:
        record = {"consecutive_failures": "unreadable (%s)" % error}
    rounds = failed = conflicts = 0
    reasons = {}
    for text in open(os.path.join(root, "watch-%s.out" % m)):
        try:
            obj = json.loads(text)
        except ValueError:
            continue
        rounds += 1
        conflicts += len(obj.get("conflicts") or [])
        if obj.get("ok") is False:
            failed += 1
            reason = shown_reason(obj.get("reason") or obj.get("message") or "?")
            reasons[reason] = reasons.get(reason, 0) + 1
    errors = sum(1 for _ in open(os.path.join(root, "watch-%s.err" % m)))
    print("watch %s: %d syncs, %d with \"ok\":false, %d conflicts named, %d lines on stderr"
          % (m, rounds, failed, conflicts, errors))
    for reason, n in sorted(reasons.items(), key=lambda item: -item[1]):
        print("watch %s:   %dx %s" % (m, n, reason))
    last = record.get("last_failure_reason")
    print("watch %s: record: consecutive_failures %s, last_failure_reason %s%s"
          % (m, record.get("consecutive_failures"),
             json.dumps(shown_reason(last)) if last else "null",
             ", next_retry_after_ts %s" % record["next_retry_after_ts"] if record.get("next_retry_after_ts") else ""))

same = len(set(digests.values())) == 1
print("trees identical: %s" % ("yes" if same else "no (" + ", ".join("%s %s" % (m, d[:12]) for m, d in digests.items()) + ")"))
sys.exit(1 if bad else 0)
PY

# ---- origin and the three clones -------------------------------------------
if [ -n "${QEL_BENCH_HISTORY:-}" ]; then
    git clone -q --bare "$QEL_BENCH_HISTORY" "$root/origin.git"
    branch=$(git -C "$root/origin.git" symbolic-ref --short HEAD)
    history="the history of $QEL_BENCH_HISTORY ($(git -C "$root/origin.git" rev-list --count "$branch") commits, $(git -C "$root/origin.git" ls-tree -r --name-only "$branch" | wc -l) files)"
else
    git init -q --bare -b main "$root/origin.git"
    branch=main
    history="a small seed"
fi
git -C "$root/origin.git" config core.logAllRefUpdates true
for m in $machines; do
    git clone -q "$root/origin.git" "$root/$m" 2>/dev/null
    git -C "$root/$m" config user.name "machine $m"
    git -C "$root/$m" config user.email "$m@example.invalid"
    mkdir "$root/home-$m"
done
git -C "$root/a" checkout -q -B "$branch"
printf '# journal\n' >"$root/a/journal.md"
printf '# todo\n\n## Today\n- seed today\n\n## This week\n- seed week\n\n## Later\n- seed later\n' >"$root/a/todo.md"
printf '# ideas\n- seed idea\n' >"$root/a/ideas.md"
git -C "$root/a" add journal.md todo.md ideas.md
git -C "$root/a" commit -qm "bench seed"
git -C "$root/a" push -q origin "$branch"
seed=$(git -C "$root/a" rev-parse HEAD)
for m in b c; do
    git -C "$root/$m" fetch -q origin
    git -C "$root/$m" checkout -q -B "$branch" "origin/$branch"
done
python3 "$root/figures.py" baseline "$root/a" "$root/baseline.json"

echo "== convergence of watch --push: 3 clones, $pace pace ($pause_low-$pause_high s between edits per writer), $seconds s of writing, origin holds $history"
echo "tool: $tool ($("$tool" --version 2>/dev/null | head -1)), $(git --version), $(nproc) cores"

# Each watch leads a process group of its own, so that a watch that will
# not stop can be ended with every git it started.
start_watch() {  # $1: machine
    setsid "$tool" watch --push --json -C "$root/$1" --every 2s --home "$root/home-$1" \
        >"$root/watch-$1.out" 2>"$root/watch-$1.err" </dev/null &
    watch_pids="$watch_pids $!"
}
for m in $machines; do start_watch "$m"; done
for m in $machines; do  # each watch's first sync is done
    waited=0
    until [ -s "$root/watch-$m.out" ]; do
        sleep 0.1; waited=$((waited + 1))
        [ "$waited" -lt 300 ] || { echo "watch $m printed nothing in 30 s" >&2; cat "$root/watch-$m.err" >&2; exit 1; }
    done
done

until=$(echo "$(now) + $seconds" | bc)
for m in $machines; do
    python3 "$root/writer.py" "$root/$m" "$m" "$pause_low" "$pause_high" "$until" \
        "$root/written-$m.log" "$root/scratch-$m" &
    writer_pids="$writer_pids $!"
done
for pid in $writer_pids; do
    wait_gone "$pid" $((seconds + 30)) || echo "writer $pid ran past its time; stopped" >&2
done
stop_writers
stopped=$(now)

# ---- settling: one commit everywhere, nothing left to commit --------------
# Optional locks off: a `git status` of this script taking the index lock
# would make a watch's git fail, which is no fault of the watch.
export GIT_OPTIONAL_LOCKS=0
settled() {
    local tip m
    tip=$(git -C "$root/origin.git" rev-parse "refs/heads/$branch")
    for m in $machines; do
        [ "$(git -C "$root/$m" rev-parse HEAD)" = "$tip" ] || return 1
    done
    for m in $machines; do
        [ -z "$(git -C "$root/$m" status --porcelain --untracked-files=all)" ] || return 1
    done
}
settle_time=
while [ "$(echo "$(now) - $stopped < $settle_limit" | bc)" = 1 ]; do
    if settled; then settle_time=$(echo "$(now) - $stopped" | bc); break; fi
    sleep 0.2
done
stop_watches
if [ -n "$settle_time" ]; then
    printf 'settled: %.1f s after the writers stopped\n' "$settle_time"
else
    echo "settled: not settled within $settle_limit s"
    for m in $machines; do
        echo "  clone $m: at $(git -C "$root/$m" rev-parse --short HEAD), $(git -C "$root/$m" status --porcelain --untracked-files=all | wc -l) paths changed"
    done
    echo "  origin:  at $(git -C "$root/origin.git" rev-parse --short "refs/heads/$branch")"
fi

# ---- origin's history of the run ------------------------------------------
tip=$(git -C "$root/origin.git" rev-parse "refs/heads/$branch")
commits=$(git -C "$root/origin.git" rev-list --count "$seed..$tip")
merges=$(git -C "$root/origin.git" rev-list --count --merges "$seed..$tip")
backward=0
updates=0
previous=
while read -r value; do
    updates=$((updates + 1))
    if [ -n "$previous" ] && ! git -C "$root/origin.git" merge-base --is-ancestor "$value" "$previous"; then
        backward=$((backward + 1))
    fi
    previous=$value
done < <(git -C "$root/origin.git" reflog show --format=%H "refs/heads/$branch")
# Every diff of every commit of the run against each of its parents: a
# marker line committed anywhere is added in one of them.
committed_markers=$(git -C "$root/origin.git" log -m -p --format= "$seed..$tip" |
    grep -cE '^\+(<<<<<<<|>>>>>>>)( |$)|^\+=======$' || :)
origin_copies=$(git -C "$root/origin.git" ls-tree -r --name-only "$tip" | grep -c '\.conflict-' || :)
echo "origin: $commits commits in the run ($merges merges), $updates updates of $branch, $backward not forward; conflict copies at the tip $origin_copies; conflict markers committed $committed_markers"

status=0
python3 "$root/figures.py" figures "$root" "$machines" || status=1
[ "$committed_markers" = 0 ] || status=1
if [ "$status" != 0 ]; then
    echo "lines are missing or conflict markers were found" >&2
    keep=1
fi
exit "$status"
