#!/bin/sh
# Lost edits: an editor saving in a loop against pulls in a loop.
#
#     bench/editor_vs_pull.sh <qel-sync program> [seconds=60] [rounds=3]
#
# Three clones of one remote, side by side on the same run: one pulled in a
# loop by `qel-sync pull --restore-local-changes`, one by plain `qel-sync
# pull` (the changes stay in the stash), the third by
# `git pull --rebase --autostash`. In each clone an "editor" saves every
# 0.1-0.25 s: it reads notes.txt as it is on disk, adds a numbered line and
# writes the file back, as an editor that reloads changed files does; every
# third save also creates a new file, new-<n>.txt (a file git does not track
# yet), which counts as a save of its own. A seeder pushes a commit (to another file) every
# 2 s, so that some pulls bring commits and rebase. A save made while a pull
# had the file stashed away, or a new file cleaned away, is lost. At the end
# each clone gets one last pull, and the lines that are in neither the files
# on disk nor any stash entry (its untracked files included) are counted.
#
# Prints, per round and per tool, "<tool> lost L of S saves (P per 1000; N of
# them new files)",
# then the medians over the rounds. Nothing is timed: the figure is a count.
set -eu
tool=${1:?usage: editor_vs_pull.sh <qel-sync> [seconds] [rounds]}
seconds=${2:-60}
rounds=${3:-3}
python3 - "$tool" "$seconds" "$rounds" <<'PY'
import os, random, shutil, statistics, subprocess, sys, tempfile, threading, time

tool, seconds, rounds = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
env = dict(os.environ, GIT_AUTHOR_NAME="bench", GIT_AUTHOR_EMAIL="bench@example.invalid",
           GIT_COMMITTER_NAME="bench", GIT_COMMITTER_EMAIL="bench@example.invalid",
           GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1")

def git(*args, cwd=None, check=True):
    return subprocess.run(["git", *args], cwd=cwd, env=env, check=check,
                          capture_output=True, text=True).stdout

def editor(path, tag, stop, saves):
    n = 0
    while not stop.is_set():
        time.sleep(random.uniform(0.1, 0.25))
        try:
            with open(path) as f:
                text = f.read()
        except FileNotFoundError:
            text = ""
        n += 1
        line = f"{tag} {n}\n"
        with open(path, "w") as f:
            f.write(text + line)
        saves.append(line.strip())
        if n % 3 == 0:
            with open(os.path.join(os.path.dirname(path), f"new-{n}.txt"), "w") as f:
                f.write(f"{tag} {n} new file\n")
            saves.append(f"{tag} {n} new file")

def seeder_loop(seeder, stop):
    i = 0
    while not stop.is_set():
        time.sleep(2)
        i += 1
        with open(os.path.join(seeder, "remote.txt"), "a") as f:
            f.write(f"remote {i}\n")
        git("commit", "-qam", f"remote {i}", cwd=seeder)
        git("push", "-q", "origin", "main", cwd=seeder, check=False)

def pull_loop(command, stop):
    while not stop.is_set():
        subprocess.run(command, env=env, capture_output=True)

def kept(clone):
    text = open(os.path.join(clone, "notes.txt")).read()
    for name in os.listdir(clone):
        if name.startswith("new-"):
            text += open(os.path.join(clone, name)).read()
    for entry in git("stash", "list", "--format=%H", cwd=clone).split():
        text += git("show", f"{entry}:notes.txt", cwd=clone, check=False)
        for name in git("ls-tree", "--name-only", f"{entry}^3", cwd=clone, check=False).split():
            text += git("show", f"{entry}^3:{name}", cwd=clone, check=False)
    return set(line.strip() for line in text.splitlines())

def one_round(root):
    home = os.path.join(root, "home"); os.makedirs(home)
    env["QEL_HOME"] = home
    # One watch per home: the two qel-sync clones keep records apart.
    os.makedirs(os.path.join(root, "home-plain"))
    remote = os.path.join(root, "remote.git")
    git("init", "-q", "--bare", "-b", "main", remote)
    seeder = os.path.join(root, "seeder")
    git("clone", "-q", remote, seeder)
    for name in ("notes.txt", "remote.txt"):
        open(os.path.join(seeder, name), "w").write("start\n")
    git("add", ".", cwd=seeder); git("commit", "-qm", "start", cwd=seeder)
    git("push", "-q", "origin", "main", cwd=seeder)
    clones = {"qel-sync --restore-local-changes": os.path.join(root, "qel"),
              "qel-sync": os.path.join(root, "qel-plain"), "git": os.path.join(root, "git")}
    for clone in clones.values():
        git("clone", "-q", remote, clone)
    commands = {
        "qel-sync --restore-local-changes":
            [tool, "pull", "-C", clones["qel-sync --restore-local-changes"], "main",
             "--restore-local-changes"],
        "qel-sync": [tool, "pull", "-C", clones["qel-sync"], "main", "--home",
                     os.path.join(root, "home-plain")],
        "git": ["git", "-C", clones["git"], "pull", "-q", "--rebase", "--autostash", "origin", "main"],
    }
    stop = threading.Event()
    saves = {name: [] for name in clones}
    threads = [threading.Thread(target=seeder_loop, args=(seeder, stop))]
    for name, clone in clones.items():
        threads.append(threading.Thread(target=editor, args=(os.path.join(clone, "notes.txt"), name, stop, saves[name])))
        threads.append(threading.Thread(target=pull_loop, args=(commands[name], stop)))
    for t in threads: t.start()
    time.sleep(seconds)
    stop.set()
    for t in threads: t.join()
    result = {}
    for name, clone in clones.items():
        subprocess.run(commands[name], env=env, capture_output=True)
        present = kept(clone)
        lost = [line for line in saves[name] if line not in present]
        result[name] = (len(lost), len(saves[name]),
                        sum(1 for line in lost if line.endswith(" new file")))
    return result

per_tool = {"qel-sync --restore-local-changes": [], "qel-sync": [], "git": []}
for r in range(rounds):
    root = tempfile.mkdtemp(prefix="qel-editor-bench-")
    try:
        result = one_round(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for name, (lost, total, new_files) in result.items():
        rate = 1000.0 * lost / total if total else 0.0
        per_tool[name].append(rate)
        print(f"round {r + 1}: {name} lost {lost} of {total} saves ({rate:.1f} per 1000; "
              f"{new_files} of them new files)", flush=True)
for name, rates in per_tool.items():
    print(f"median: {name} {statistics.median(rates):.1f} lost per 1000 saves")
PY
