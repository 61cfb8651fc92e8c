#!/bin/sh
# The git commands of the sync_no_upstream test, run by the shell: the
# baseline that the test executable is measured against.
set -e
root=$(mktemp -d "${TMPDIR:-/tmp}/qel-bench-sh-XXXXXX")
trap 'rm -rf "$root"' EXIT
export QEL_HOME="$root"
email=qel-test@example.invalid

git --version >/dev/null
git init --bare --initial-branch=main "$root/fake-remote.git" >/dev/null 2>&1
git clone "$root/fake-remote.git" "$root/seeder" >/dev/null 2>&1
git -C "$root/seeder" config user.email "$email"
git -C "$root/seeder" config user.name qel-test
branch=$(git -C "$root/seeder" symbolic-ref --short HEAD)

commit() {
    printf '%s' "$2" >"$1/seed.txt"
    git -C "$1" add seed.txt
    git -C "$1" -c "user.email=$email" -c user.name=qel-test commit -m "$3" >/dev/null 2>&1
    git -C "$1" rev-parse --short HEAD >/dev/null
}

commit "$root/seeder" 'seed
' 'seed commit'
git -C "$root/seeder" push origin "$branch" >/dev/null 2>&1
git clone "$root/fake-remote.git" "$root/worktree" >/dev/null 2>&1
git -C "$root/worktree" config user.email "$email"
git -C "$root/worktree" config user.name qel-test
git -C "$root/worktree" branch --unset-upstream >/dev/null 2>&1 || true
if git -C "$root/worktree" rev-parse --abbrev-ref '@{upstream}' >/dev/null 2>&1; then
    echo "upstream still set" >&2
    exit 1
fi
commit "$root/seeder" 'seed v2
' 'seed commit v2'
git -C "$root/seeder" push origin "$branch" >/dev/null 2>&1

git -C "$root/worktree" stash --include-untracked >/dev/null 2>&1 || true
git -C "$root/worktree" fetch origin "$branch" >/dev/null 2>&1
git -C "$root/worktree" rebase -X theirs "origin/$branch" >/dev/null 2>&1
test "$(cat "$root/worktree/seed.txt")" = "seed v2"
