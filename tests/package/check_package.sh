#!/usr/bin/env bash
# Builds the Debian packages from a finished build tree, unpacks them into a
# scratch root as dpkg would install them (dpkg-deb -x: nothing is
# installed on this system), and checks what a user of the packages meets:
# lintian has nothing to say, each package holds exactly its files (the tool
# in qel-sync, the library in libqel-sync-dev with the archives in the
# multiarch directory), the control fields, the tool built hardened, a
# consumer of the CMake package that sets no C++ standard itself, the manual
# page (rendered by man without a warning, indexed by lexgrog, naming every
# command and option the tool's help names), the bash completion (sourced,
# asked for a few prefixes), and the systemd user unit (verified by
# systemd-analyze with ExecStart pointing at the installed tool).
#
#   check_package.sh <build dir> <work dir> <version> <consumer source dir>
set -euo pipefail

build=$1 work=$2 version=$3 consumer=$4
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
context= # what the checks run under, when they run under more than one way
expect_eq() { # what, got, wanted
    [[ $2 == "$3" ]] || fail "$context$1: got [$2], wanted [$3]"
}

rm -rf "$work"
mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; exit 1; }
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
debian_version=$version-1
tool_deb=$work/out/qel-sync_${debian_version}_$arch.deb
dev_deb=$work/out/libqel-sync-dev_${debian_version}_$arch.deb
expect_eq "the packages cpack made" "$(cd "$work/out" && ls -- *.deb | paste -sd ' ')" \
    "$(basename "$dev_deb") $(basename "$tool_deb")"
[[ -f $tool_deb && -f $dev_deb ]] || { echo "no packages to check" >&2; exit 1; }

# lintian, with every tag it knows (pedantic and info included): any tag
# fails. The one override the packages carry is for a Debian upload's ITP.
command -v lintian >/dev/null || { echo "lintian is not installed (scripts/setup.sh)" >&2; exit 1; }
tags=$(lintian --info --pedantic "$tool_deb" "$dev_deb" 2>&1 | grep -E '^[EWIPX]: ' || true)
[[ -z $tags ]] || fail "lintian: $tags"

expect_eq "qel-sync Package" "$(dpkg-deb -f "$tool_deb" Package)" qel-sync
expect_eq "qel-sync Version" "$(dpkg-deb -f "$tool_deb" Version)" "$debian_version"
expect_eq "libqel-sync-dev Version" "$(dpkg-deb -f "$dev_deb" Version)" "$debian_version"
[[ $(dpkg-deb -f "$tool_deb" Depends) =~ (^|, )'git (>= 1:2.38)'($|,) ]] ||
    fail "qel-sync's Depends does not ask for git 2.38: $(dpkg-deb -f "$tool_deb" Depends)"
expect_eq "qel-sync Recommends" "$(dpkg-deb -f "$tool_deb" Recommends)" bash-completion
expect_eq "libqel-sync-dev Section" "$(dpkg-deb -f "$dev_deb" Section)" libdevel
# Each line of a description within 80 columns, as dpkg -s shows it.
for deb in "$tool_deb" "$dev_deb"; do
    long=$(dpkg-deb -f "$deb" Description | awk 'length($0) > 79')
    [[ -z $long ]] || fail "$(basename "$deb"): description lines over 80 columns: $long"
done
# Exactly these files, package by package. The CMake package names the
# build type in one file's name.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
list() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort; }
expect_eq "files of qel-sync" "$(list "$tool_deb")" "$(sort <<EOF_FILES
/usr/bin/qel-sync
/usr/lib/systemd/user/qel-sync@.service
/usr/share/bash-completion/completions/qel-sync
/usr/share/doc/qel-sync/changelog.Debian.gz
/usr/share/doc/qel-sync/copyright
/usr/share/lintian/overrides/qel-sync
/usr/share/man/man1/qel-sync.1.gz
EOF_FILES
)"
expect_eq "files of libqel-sync-dev" "$(list "$dev_deb")" "$(sort <<EOF_FILES
/usr/include/qel_sync/git/git_error.hpp
/usr/include/qel_sync/git/git_words.hpp
/usr/include/qel_sync/git/run_git.hpp
/usr/include/qel_sync/platform/file_lock.hpp
/usr/include/qel_sync/platform/unique_fd.hpp
/usr/include/qel_sync/process/environment_change.hpp
/usr/include/qel_sync/process/process_arg.hpp
/usr/include/qel_sync/process/run_program.hpp
/usr/include/qel_sync/result.hpp
/usr/include/qel_sync/sync/branch_name.hpp
/usr/include/qel_sync/sync/checked_out_branch.hpp
/usr/include/qel_sync/sync/conflicts.hpp
/usr/include/qel_sync/sync/editor_files.hpp
/usr/include/qel_sync/sync/failure_kind.hpp
/usr/include/qel_sync/sync/history.hpp
/usr/include/qel_sync/sync/pull.hpp
/usr/include/qel_sync/sync/record.hpp
/usr/include/qel_sync/sync/sync_branch.hpp
/usr/include/qel_sync/sync/working_copy_state.hpp
/usr/include/qel_sync/tamber/home_dir.hpp
/usr/include/qel_sync/tamber/settings_error.hpp
/usr/include/qel_sync/tamber/settings_store.hpp
/usr/include/qel_sync/tamber/sync_settings.hpp
/usr/include/qel_sync/text/utf16.hpp
/usr/include/qel_sync/text/utf8.hpp
/usr/lib/$multiarch/cmake/qel_sync/qel_syncConfig.cmake
/usr/lib/$multiarch/cmake/qel_sync/qel_syncConfigVersion.cmake
/usr/lib/$multiarch/cmake/qel_sync/qel_sync_targets-$build_type.cmake
/usr/lib/$multiarch/cmake/qel_sync/qel_sync_targets.cmake
/usr/lib/$multiarch/libqel_branch_sync.a
/usr/lib/$multiarch/libqel_git.a
/usr/lib/$multiarch/libqel_platform.a
/usr/lib/$multiarch/libqel_process.a
/usr/lib/$multiarch/libqel_tamber.a
/usr/lib/$multiarch/libqel_text.a
/usr/share/doc/libqel-sync-dev/changelog.Debian.gz
/usr/share/doc/libqel-sync-dev/copyright
/usr/share/lintian/overrides/libqel-sync-dev
EOF_FILES
)"

root=$work/root
dpkg-deb -x "$tool_deb" "$root"
dpkg-deb -x "$dev_deb" "$root"
for package in qel-sync libqel-sync-dev; do
    expect_eq "$package changelog version" \
        "$(zcat "$root/usr/share/doc/$package/changelog.Debian.gz" | sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p')" \
        "$debian_version"
    head -1 "$root/usr/share/doc/$package/copyright" |
        grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "$package: the copyright file is not in the machine-readable format"
done

# Hardened as dpkg-buildflags asks: PIE, full RELRO (relro and bind now),
# fortified functions, the stack protector.
elf=$root/usr/bin/qel-sync
header=$(readelf -hW "$elf") segments=$(readelf -lW "$elf") dynamic=$(readelf -dW "$elf")
symbols=$(readelf -sW --dyn-syms "$elf")
grep -q 'Type: *DYN' <<<"$header" || fail "qel-sync is not a position-independent executable"
grep -q GNU_RELRO <<<"$segments" || fail "qel-sync is linked without -z relro"
grep -qE 'FLAGS.*(BIND_NOW|NOW)' <<<"$dynamic" || fail "qel-sync is linked without -z now"
grep -qE ' __[a-z]+_chk@' <<<"$symbols" || fail "qel-sync calls no fortified function (_FORTIFY_SOURCE)"
grep -q ' __stack_chk_fail@' <<<"$symbols" || fail "qel-sync is built without the stack protector"

# The library as the -dev package serves it: a consumer that names no C++
# standard of its own finds it with find_package(qel_sync) in the unpacked
# /usr, builds and runs.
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

# Every example the manual page and the helps give is taken by the tool as
# written: run in a scratch home on working copies that do not exist, each
# gets past the parser (exit code 0 or 1, no usage line), a watch included,
# which stops at once without its working copy. An example without -C works
# on the current directory: a scratch one, with git kept from finding the
# repository this build tree is in.
examples_home=$work/examples-home examples_cwd=$work/examples-cwd
mkdir -p "$examples_home" "$examples_cwd"
examples=$(MANWIDTH=1000 man -l "$page" 2>/dev/null | sed -n '/^EXAMPLES/,/^SEE ALSO/p' |
    sed -n 's/^ *\(qel-sync .*\)$/\1/p; s/^ \{6,\}\(--.*\)$/+\1/p' |
    sed -e ':a' -e '$!N; s/ \\\n+/ /; ta' -e 'P; D')
helps=$({ "$tool" --help; for command in $commands; do "$tool" "$command" --help; done; } |
    tr '\n' ' ' | tr -s ' ')
examples+=$'\n'$(grep -oE '`qel-sync [^`]*`' <<<"$helps" | tr -d '`' | sort -u)
examples+=$'\n'$(grep -oE 'give --on-change [^)]*' <<<"$helps" | sed 's/^give /qel-sync pull -C <dir> /')
examples=$(sed -e 's/<dir>/~\/notes/g' -e 's/<script>/true/g' -e 's/<file>/journal.md/g' \
    -e 's/<n>/2/g' <<<"$examples" | sed '/^$/d')
[[ $(grep -c '^qel-sync ' <<<"$examples") -ge 20 ]] || fail "too few examples found: $examples"
# Each command is shown at least once.
for command in $commands; do
    grep -q "^qel-sync $command\( \|\$\)" <<<"$examples" || fail "no example of $command"
done
[[ $examples == *"--on-change-arg=-c"* ]] || fail "the on-change example is missing: $examples"
while IFS= read -r example; do
    [[ $example != *'<'* ]] || { fail "a placeholder left in the example: $example"; continue; }
    (
        export HOME=$examples_home GIT_CEILING_DIRECTORIES=$work
        unset QEL_HOME XDG_STATE_HOME
        cd "$examples_cwd"
        eval "words=($example)"
        words[0]=$tool
        timeout 20 "${words[@]}" </dev/null >"$work/example.out" 2>"$work/example.err"
    ) && code=0 || code=$?
    if ((code > 1)) || grep -q 'usage:' "$work/example.err"; then
        fail "the example '$example' is refused (exit code $code): $(cat "$work/example.err")"
    fi
done <<<"$examples"

# Completion, as bash-completion would load it for the command qel-sync.
completion=$root/usr/share/bash-completion/completions/qel-sync
mkdir -p "$work/dirs/alpha" "$work/dirs/beta"
: >"$work/dirs/afile"
git init -q -b main "$work/repo"
git -C "$work/repo" -c user.name=t -c user.email=t@example.org commit -q --allow-empty -m one
git -C "$work/repo" branch mirror
git clone -q "$work/repo" "$work/home/notes"
git -C "$work/home/notes" branch mine
mkdir "$work/home/notes/journal"
: >"$work/home/notes/journal.md"
git clone -q "$work/repo" "$work/dirs/my notes"
git -C "$work/dirs/my notes" branch mild
# The completion function driven as readline drives it, COMP_WORDS and
# COMP_CWORD set, the replies sorted: in a bash without startup files
# (bash-completion's helpers absent, as where it is not installed), and in
# one where bash-completion loaded it on demand from the scratch root. HOME
# is a scratch home, for ~. compopt only works while readline completes: it
# is recorded instead, so that the options the function asks for are seen.
home=$work/home
mkdir -p "$home"
helpers=/usr/share/bash-completion/bash_completion
[[ -f $helpers ]] || { echo "bash-completion is not installed (scripts/setup.sh)" >&2; exit 1; }
loaded_by= # empty: sourced by hand; else bash-completion's script
complete_words() { # the words of the command line; the last is completed
    HOME=$home XDG_DATA_DIRS=$root/usr/share BASH_COMPLETION_USER_DIR=$work/no-such-dir \
        bash --norc -c 'compopt() { printf "%s\n" "$*" >>"$HOME/compopt.log"; }
             if [[ -n $2 ]]; then
                 source "$2" && __load_completion qel-sync || exit 1
             else
                 source "$1"
             fi
             shift 2; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _qel_sync
             printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd "|"' _ "$completion" "$loaded_by" "$@"
}
compopt_of() { # the compopt options asked for while completing the words
    rm -f "$home/compopt.log"
    complete_words "$@" >/dev/null
    cat "$home/compopt.log" 2>/dev/null || true
}
expect_eq "complete -p" "$(bash -c 'source "$1"; complete -p qel-sync' _ "$completion")" \
    "complete -F _qel_sync qel-sync"
expect_eq "complete -p, loaded by bash-completion" \
    "$(XDG_DATA_DIRS=$root/usr/share BASH_COMPLETION_USER_DIR=$work/no-such-dir bash --norc -c \
        'source "$1"; __load_completion qel-sync && complete -p qel-sync' _ "$helpers")" \
    "complete -F _qel_sync qel-sync"
completion_table() {
    expect_eq "qel-sync p" "$(complete_words qel-sync p)" "pause|pull"
    expect_eq "qel-sync s" "$(complete_words qel-sync s)" "service|status|sync|sync-now"
    expect_eq "qel-sync --v" "$(complete_words qel-sync --v)" "--version"
    expect_eq "qel-sync pull --re" "$(complete_words qel-sync pull --re)" "--restore-local-changes"
    expect_eq "qel-sync watch --max-f" "$(complete_words qel-sync watch --max-f)" \
        "--max-failures|--max-file-size"
    expect_eq "qel-sync pull --on-change-t" "$(complete_words qel-sync pull --on-change-t)" \
        "--on-change-timeout"
    expect_eq "qel-sync watch --on-ev" "$(complete_words qel-sync watch --on-ev)" \
        "--on-event|--on-event-arg|--on-event-timeout"
    expect_eq "qel-sync watch --no-n" "$(complete_words qel-sync watch --no-n)" "--no-notify"
    # --notify-pending-after goes with --push only.
    expect_eq "qel-sync watch --noti" "$(complete_words qel-sync watch --noti)" "--notify"
    expect_eq "qel-sync watch --push --noti" "$(complete_words qel-sync watch --push --noti)" \
        "--notify|--notify-pending-after"
    expect_eq "qel-sync status --j" "$(complete_words qel-sync status --j)" "--json"
    expect_eq "qel-sync sync --r" "$(complete_words qel-sync sync --r)" ""
    expect_eq "qel-sync pull -C dirs/" "$(complete_words qel-sync pull -C "$work/dirs/")" \
        "$work/dirs/alpha|$work/dirs/beta|$work/dirs/my notes"
    expect_eq "qel-sync watch --home dirs/a" "$(complete_words qel-sync watch --home "$work/dirs/a")" \
        "$work/dirs/alpha"
    expect_eq "qel-sync pull -C repo m" "$(complete_words qel-sync pull -C "$work/repo" m)" \
        "main|mirror"
    expect_eq "qel-sync watch --every 5" "$(complete_words qel-sync watch --every 5)" ""
    # A <file> is a file or a folder (ending in /), never a branch; with -C,
    # in that folder, as the command reads it.
    expect_eq "qel-sync resolve dirs/a" "$(complete_words qel-sync resolve "$work/dirs/a")" \
        "$work/dirs/afile|$work/dirs/alpha/"
    expect_eq "qel-sync resolve -C dirs a" "$(complete_words qel-sync resolve -C "$work/dirs" a)" \
        "afile|alpha/"
    expect_eq "qel-sync history -C ~/notes/ j" "$(complete_words qel-sync history -C '~/notes/' j)" \
        "journal.md|journal/"
    expect_eq "qel-sync restore -C dirs a --to al" \
        "$(complete_words qel-sync restore -C "$work/dirs" afile --to al)" "alpha/"
    expect_eq "compopt for one folder" "$(compopt_of qel-sync restore -C "$work/dirs" x --to al)" \
        "-o filenames"$'\n'"-o nospace"
    expect_eq "qel-sync resolve --k" "$(complete_words qel-sync resolve --k)" "--keep"
    # A value named by its choices (file|copy|both) offers them.
    expect_eq "qel-sync resolve --keep" "$(complete_words qel-sync resolve --keep '')" \
        "both|copy|file"
    expect_eq "qel-sync resolve --keep c" "$(complete_words qel-sync resolve --keep c)" "copy"
    expect_eq "qel-sync restore --at 2" "$(complete_words qel-sync restore --at 2)" ""

    expect_eq "compopt for a <file>" "$(compopt_of qel-sync resolve "$work/dirs/a")" "-o filenames"

    # The README's own form, -C ~/notes: bash passes the word with its tilde,
    # which git -C does not expand.
    expect_eq "qel-sync pull -C ~/notes m" "$(complete_words qel-sync pull -C '~/notes' m)" \
        "main|mine"
    expect_eq "qel-sync sync -C ~/notes/ m" "$(complete_words qel-sync sync -C '~/notes/' m)" \
        "main|mine"
    # A folder with a space: one reply, which readline quotes and ends with /
    # as a file name (compopt -o filenames); branches of it, however quoted.
    expect_eq "qel-sync pull -C dirs/my" "$(complete_words qel-sync pull -C "$work/dirs/my")" \
        "$work/dirs/my notes"
    expect_eq "compopt for -C" "$(compopt_of qel-sync pull -C "$work/dirs/my")" "-o filenames"
    expect_eq "compopt for --home" "$(compopt_of qel-sync watch --home "$work/dirs/a")" \
        "-o filenames"
    expect_eq "compopt for a branch" "$(compopt_of qel-sync pull -C "$work/repo" m)" ""
    expect_eq "compopt for a command" "$(compopt_of qel-sync p)" ""
    for written in "'$work/dirs/my notes'" "\"$work/dirs/my notes\"" "${work// /\\ }/dirs/my\\ notes"; do
        expect_eq "qel-sync pull -C $written m" "$(complete_words qel-sync pull -C "$written" m)" \
            "main|mild"
    done
    # watch --push refuses --restore-local-changes and alone refuses --settle
    # and --no-file-events.
    expect_eq "qel-sync watch --push --re" "$(complete_words qel-sync watch --push --re)" ""
    expect_eq "qel-sync watch --re" "$(complete_words qel-sync watch --re)" "--restore-local-changes"
    expect_eq "qel-sync watch --push -C . --se" "$(complete_words qel-sync watch --push -C . --se)" \
        "--settle"
    expect_eq "qel-sync watch --se" "$(complete_words qel-sync watch --se)" ""
    expect_eq "qel-sync watch --no-f" "$(complete_words qel-sync watch --no-f)" ""
    expect_eq "qel-sync watch --push --no-f" "$(complete_words qel-sync watch --push --no-f)" \
        "--no-file-events"
}
completion_table
context="loaded by bash-completion: " loaded_by=$helpers
completion_table
context=

if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "package checks passed: $deb"
