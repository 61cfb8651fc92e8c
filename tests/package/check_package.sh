#!/usr/bin/env bash
# Builds the Debian package from a finished build tree, unpacks it into a
# scratch root as dpkg would install it, and checks what a user of the
# package meets: the tool in /usr/bin, the library with its headers and CMake
# package, the manual page (rendered by man without a warning, indexed by
# lexgrog, naming every command and option the tool's help names), the bash
# completion (sourced, asked for a few prefixes), and the systemd user unit
# (verified by systemd-analyze with ExecStart pointing at the installed tool).
#
#   check_package.sh <build dir> <work dir> <version> <consumer source dir>
set -euo pipefail

build=$1 work=$2 version=$3 consumer=$4
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
expect_eq() { # what, got, wanted
    [[ $2 == "$3" ]] || fail "$1: got [$2], wanted [$3]"
}

rm -rf "$work"
mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; exit 1; }
deb=$(find "$work/out" -maxdepth 1 -name '*.deb')
[[ $(wc -l <<<"$deb") == 1 && -f $deb ]] || { echo "not one .deb: $deb" >&2; exit 1; }

expect_eq "package name" "$(dpkg-deb -f "$deb" Package)" qel-sync
expect_eq "package version" "$(dpkg-deb -f "$deb" Version)" "$version"
[[ $(dpkg-deb -f "$deb" Depends) =~ (^|, )git($|,| ) ]] ||
    fail "Depends does not name git: $(dpkg-deb -f "$deb" Depends)"

root=$work/root
dpkg-deb -x "$deb" "$root"
multiarch=$(find "$root/usr/lib" -path '*/cmake/qel_sync' -type d)
for path in \
    usr/bin/qel-sync \
    usr/include/qel_sync/sync/pull.hpp \
    usr/include/qel_sync/result.hpp \
    usr/share/man/man1/qel-sync.1.gz \
    usr/share/bash-completion/completions/qel-sync \
    usr/lib/systemd/user/qel-sync@.service; do
    [[ -f $root/$path ]] || fail "the package does not install /$path"
done
[[ -n $multiarch && -f $multiarch/qel_syncConfig.cmake ]] ||
    fail "the package does not install the CMake package qel_syncConfig.cmake"
# Nothing under /usr/local, nothing outside /usr.
extra=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[[ -z $extra ]] || fail "the package installs outside /usr: $extra"
[[ ! -e $root/usr/local ]] || fail "the package installs under /usr/local"

# The library as a -dev package serves it: a consumer finds it with
# find_package(qel_sync) in the unpacked /usr, builds and runs.
if ! cmake -S "$consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
    >"$work/consumer.log" 2>&1 || ! cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
    ! "$work/consumer/consumer" >>"$work/consumer.log" 2>&1; then
    fail "a consumer of the packaged library: $(cat "$work/consumer.log")"
fi

tool=$root/usr/bin/qel-sync
expect_eq "qel-sync --version" "$("$tool" --version)" "qel-sync $version"

# The unit, as installed, names the installed tool.
unit=$root/usr/lib/systemd/user/qel-sync@.service
grep -qx 'ExecStart=/usr/bin/qel-sync watch -C %f --every 5m' "$unit" ||
    fail "the unit's ExecStart is not /usr/bin/qel-sync watch -C %f --every 5m: $(grep ExecStart "$unit")"
# systemd-analyze checks that ExecStart's program exists and runs, on this
# system's paths (its --root does not reach unit files): the unit is
# verified with /usr/bin replaced by the scratch root's, so that the program
# it checks is the tool the package installs. Any message (it reports
# unknown keys and bad values as warnings, with exit code 0) fails.
mkdir -p "$work/unit"
sed "s|/usr/bin/qel-sync|$root/usr/bin/qel-sync|" "$unit" >"$work/unit/qel-sync@.service"
if ! out=$(systemd-analyze verify "$work/unit/qel-sync@home-me-my\\x20notes.service" 2>&1) ||
    [[ -n $out ]]; then
    fail "systemd-analyze verify: $out"
fi

# The manual page: no warning from man or groff at 80 columns, a NAME line
# lexgrog can index, and every command and option of the help named.
page=$root/usr/share/man/man1/qel-sync.1.gz
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "man --warnings: $warnings"
expect_eq "lexgrog" "$(lexgrog "$page")" \
    "$page: \"qel-sync - keep a Git working copy in step with its remote\""
rendered=$(MANWIDTH=200 man -l "$page" 2>/dev/null)
commands=$("$tool" --help | sed -n '/^Subcommands:/,/^$/p' | awk '/^  [^ ]/ { print $1 }')
[[ -n $commands ]] || fail "no commands in qel-sync --help"
for command in $commands; do
    grep -q "^ *qel-sync $command\$" <<<"$rendered" || fail "the manual page has no section for $command"
    for option in $("$tool" "$command" --help | grep -oE '(^|[ ,])--?[A-Za-z][-A-Za-z]*' | tr -d ' ,' | sort -u); do
        grep -qe "$option" <<<"$rendered" || fail "the manual page does not name $command $option"
    done
done

# Completion, as bash-completion would load it for the command qel-sync.
completion=$root/usr/share/bash-completion/completions/qel-sync
mkdir -p "$work/dirs/alpha" "$work/dirs/beta"
: >"$work/dirs/afile"
git init -q -b main "$work/repo"
git -C "$work/repo" -c user.name=t -c user.email=t@example.org commit -q --allow-empty -m one
git -C "$work/repo" branch mirror
complete_words() { # the words of the command line; the last is completed
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _qel_sync
             printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " "' _ "$completion" "$@"
}
expect_eq "complete -p" "$(bash -c 'source "$1"; complete -p qel-sync' _ "$completion")" \
    "complete -F _qel_sync qel-sync"
expect_eq "qel-sync p" "$(complete_words qel-sync p)" "pause pull"
expect_eq "qel-sync s" "$(complete_words qel-sync s)" "service status sync sync-now"
expect_eq "qel-sync --v" "$(complete_words qel-sync --v)" "--version"
expect_eq "qel-sync pull --re" "$(complete_words qel-sync pull --re)" "--restore-local-changes"
expect_eq "qel-sync watch --max-f" "$(complete_words qel-sync watch --max-f)" \
    "--max-failures --max-file-size"
expect_eq "qel-sync pull --on-change-t" "$(complete_words qel-sync pull --on-change-t)" \
    "--on-change-timeout"
expect_eq "qel-sync status --j" "$(complete_words qel-sync status --j)" "--json"
expect_eq "qel-sync sync --r" "$(complete_words qel-sync sync --r)" ""
expect_eq "qel-sync pull -C dirs/" "$(complete_words qel-sync pull -C "$work/dirs/")" \
    "$work/dirs/alpha $work/dirs/beta"
expect_eq "qel-sync watch --home dirs/a" "$(complete_words qel-sync watch --home "$work/dirs/a")" \
    "$work/dirs/alpha"
expect_eq "qel-sync pull -C repo m" "$(complete_words qel-sync pull -C "$work/repo" m)" \
    "main mirror"
expect_eq "qel-sync watch --every 5" "$(complete_words qel-sync watch --every 5)" ""
# A <file> is a file or a folder, never a branch.
expect_eq "qel-sync resolve dirs/a" "$(complete_words qel-sync resolve "$work/dirs/a")" \
    "$work/dirs/afile $work/dirs/alpha"
expect_eq "qel-sync resolve --k" "$(complete_words qel-sync resolve --k)" "--keep"
expect_eq "qel-sync restore --at 2" "$(complete_words qel-sync restore --at 2)" ""

if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "package checks passed: $deb"
