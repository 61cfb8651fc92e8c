"""Writes the manual page qel-sync(1) and the bash completion of qel-sync
from the tool's own --help, so that neither can fall behind a command or an
option the tool has.

    make_help_files.py <qel-sync> <version> <man page out> <completion out>

The help is CLI11's: a description, a usage line, sections ("Options:",
"Positionals:", "Subcommands:") of entries whose first line starts with two
spaces and whose further lines are indented deeper, then the footer."""

import re
import subprocess
import sys

ENTRY = re.compile(r"^  (\S.*?)(?: {2,}(\S.*))?$")
SECTION = re.compile(r"^(Options|Positionals|Subcommands):$")


class Help:
    def __init__(self, text):
        self.description = []
        self.usage = ""
        self.sections = {}   # name -> [(name part, description)]
        self.footer = []     # paragraphs, each a list of lines
        lines = text.rstrip("\n").split("\n")
        i = 0
        while i < len(lines) and not lines[i].startswith("Usage:"):
            if lines[i].strip():
                self.description.append(lines[i].strip())
            i += 1
        if i < len(lines):
            self.usage = lines[i][len("Usage:"):].strip()
            i += 1
        section = None
        paragraph = []
        while i < len(lines):
            line = lines[i]
            i += 1
            heading = SECTION.match(line)
            if heading and not paragraph:
                section = self.sections.setdefault(heading.group(1), [])
                continue
            if section is not None:
                if not line.strip():
                    section = None
                    continue
                entry = ENTRY.match(line)
                if entry and not line.startswith("   "):
                    section.append([entry.group(1).strip(), entry.group(2) or ""])
                elif section:
                    joined = section[-1][1]
                    section[-1][1] = (joined + " " + line.strip()).strip()
                continue
            if not line.strip():
                if paragraph:
                    self.footer.append(paragraph)
                paragraph = []
            else:
                paragraph.append(line)
        if paragraph:
            self.footer.append(paragraph)

    def options(self):
        """The option names (-C, --every...) and whether each takes a value,
        with the value's name (<dir>, <duration>...)."""
        found = []
        for name_part, _ in self.sections.get("Options", []):
            words = name_part.split()
            names = [n for n in words[0].split(",") if n.startswith("-")]
            # A value is named as <name>, or as its choices: a|b|c.
            value = (words[1] if len(words) > 1 and
                     (words[1].startswith("<") or re.fullmatch(r"\w+(\|\w+)+", words[1]))
                     else None)
            for name in names:
                found.append((name, value))
        return found


def help_of(tool, *command):
    return Help(subprocess.run([tool, *command, "--help"], check=True, capture_output=True,
                               text=True).stdout)


def roff(text):
    """Text for a roff line: backslashes escaped, hyphens as the minus that
    is typed in a command, a leading control character disarmed."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def footer_roff(paragraphs):
    out = []
    for paragraph in paragraphs:
        if any(line.startswith(" ") for line in paragraph):
            # A table such as the exit codes: kept as laid out.
            out.append(".PP")
            out.append(".nf")
            out.extend(roff(line) for line in paragraph)
            out.append(".fi")
        else:
            out.append(".PP")
            out.append(roff(" ".join(line.strip() for line in paragraph)))
    return out


# What the page's EXAMPLES show, each a command line that the tool takes as
# written (tests/package runs every one).
EXAMPLES = [
    ("Pull a working copy once; local changes are put in the stash and the line "
     "says how to get them back:",
     "qel-sync pull -C ~/notes"),
    ("Sync both ways once: commit local changes, merge origin's, push:",
     "qel-sync sync -C ~/notes --message \"notes from the laptop\""),
    ("Keep pulling every 10 minutes, putting local changes back after each pull:",
     "qel-sync watch -C ~/notes --every 10m --restore-local-changes"),
    ("Keep syncing both ways on every save, with a check of origin every 5 minutes:",
     "qel-sync watch -C ~/notes --push --settle 5s --every 5m"),
    ("After each pull that moved HEAD, run a shell script in the working copy:",
     "qel-sync pull -C ~/site --on-change sh \\\n    --on-change-arg=-c --on-change-arg 'make html'"),
    ("A second working copy's watch, with a home of its own:",
     "qel-sync watch -C ~/work --home ~/.local/state/qel-sync/work --push"),
    ("The record as JSON:",
     "qel-sync status --home ~/.local/state/qel-sync/work --json"),
    ("Hold the watch of the default home, then let it go on (it syncs at once):",
     "qel-sync pause\nqel-sync resume"),
    ("Ask the watch to sync now rather than at its next period:",
     "qel-sync sync-now"),
    ("Check that a working copy is set up for a watch service that leaves out files "
     "over 10 MB, here and in the service's environment:",
     "qel-sync doctor -C ~/notes --max-file-size 10M"),
    ("One line for each watched working copy (exit code 1 when one needs a person), "
     "then one that is gone taken off the list:",
     "qel-sync status --all\nqel-sync status --forget ~/old-notes"),
    ("A working copy's watch, last sync and open conflicts, its home found in the "
     "list of watched working copies, as JSON:",
     "qel-sync status -C ~/notes --state-json"),
    ("The open conflicts, then one settled with both sides' lines, the file's first:",
     "qel-sync conflicts -C ~/notes\nqel-sync resolve -C ~/notes journal.md --keep both"),
    ("The versions of a file the syncs committed, and the second newest put back:",
     "qel-sync history -C ~/notes journal.md\nqel-sync restore -C ~/notes journal.md --version 2"),
    ("The files deleted in the last week:",
     "qel-sync history -C ~/notes --deleted --since \"7 days ago\""),
    ("Keep a working copy in step both ways as a service of yours, started again at "
     "each logon, checking origin every 10 minutes; then each service and its state:",
     "qel-sync service add -C ~/notes --every 10m\nqel-sync service list"),
]


def exit_codes(help_text):
    """(code, meaning) of the help's "Exit codes:" table, a meaning's further
    lines joined to it."""
    codes = []
    for paragraph in help_text.footer:
        if paragraph[0] != "Exit codes:":
            continue
        for line in paragraph[1:]:
            row = re.match(r"^  (\d+)  (.*)$", line)
            if row:
                codes.append([row.group(1), row.group(2).strip()])
            elif codes:
                codes[-1][1] += " " + line.strip()
    return codes


def synopsis_commands(names):
    """The commands as "{ a | b | ... }" in bold, a few to a request: .RB
    joins its words without a space, so one request for all of them would
    be one word too long for the line; the text between two requests can
    break."""
    lines = []
    for start in range(0, len(names), 4):
        group = " | ".join(names[start:start + 4])
        first = start == 0
        last = start + 4 >= len(names)
        # .RB starts roman ("{"), .BR bold (a name): names stay bold.
        lines.append("%s %s%s%s" % (".RB" if first else ".BR", "{ " if first else "", group,
                                    " }" if last else " |"))
    return lines


def man_page(tool, version, top, commands):
    out = [
        '.TH QEL\\-SYNC 1 "" "qel\\-sync %s" "User Commands"' % roff(version),
        # Option names must not be split at the line end, nor lines
        # stretched to the right margin around them.
        ".nh",
        ".ad l",
        ".SH NAME",
        "qel\\-sync \\- keep a Git working copy in step with its remote",
        ".SH SYNOPSIS",
        ".B qel\\-sync",
        *synopsis_commands([roff(name) for name, _ in commands]),
        ".RI [ options ]",
        ".br",
        ".B qel\\-sync",
        ".RB [ \\-\\-help | \\-\\-version ]",
        ".SH DESCRIPTION",
        roff(" ".join(top.description)),
        ".PP",
        "Each command takes",
        ".B \\-\\-help",
        "and",
        ".BR \\-\\-version .",
        ".SH COMMANDS",
    ]
    for name, help_text in commands:
        out.append('.SS "%s"' % roff("qel-sync " + name))
        out.append(roff(" ".join(help_text.description)))
        out.append(".PP")
        out.append("Usage: " + roff(help_text.usage))
        for section in ("Positionals", "Options"):
            for name_part, description in help_text.sections.get(section, []):
                if name_part.startswith("-h,--help"):
                    continue
                # CLI11 writes "Needs: --x" or "Excludes: --x" after the
                # option's name.
                name_part, _, excludes = name_part.partition(" Excludes: ")
                name_part, _, needs = name_part.partition(" Needs: ")
                if needs:
                    description += " (needs %s)" % needs
                if excludes:
                    description += " (not with %s)" % excludes
                out.append(".TP")
                out.append(".B " + roff(name_part))
                out.append(roff(description))
        # The exit codes and the common parts once, below.
        out.extend(footer_roff([p for p in help_text.footer if p[0] != "Exit codes:"]))
    out.append(".SH EXIT STATUS")
    out.append("Each command's own:")
    for name, help_text in commands:
        out.append('.SS "%s"' % roff("qel-sync " + name))
        for code, meaning in exit_codes(help_text):
            out.extend([".TP", ".B " + code, roff(meaning)])
    out.extend([
        ".SH ENVIRONMENT",
        ".TP",
        ".B QEL_HOME",
        "The home directory of the record (settings.json), as",
        ".B \\-\\-home",
        "gives it.",
        ".TP",
        ".B NO_COLOR",
        "When set, no colour is used even on a terminal.",
        ".TP",
        ".B GIT_SSH_COMMAND\\fR,\\fP GIT_SSH",
        "An SSH command of your own; without one, SSH runs with",
        ".BR \\-o\\ BatchMode=yes .",
        ".SH FILES",
        "The home directory of the record is",
        ".I ~/.local/share/qel",
        "unless",
        ".B QEL_HOME",
        "or",
        ".B \\-\\-home",
        "names another; it holds:",
        ".TP",
        ".I settings.json",
        "The record of the pulls and syncs: state, failures, the last failure, the next "
        "retry time.",
        ".TP",
        ".I last\\-working\\-copy",
        "The working copy of the home's last pull or sync, which",
        ".B status",
        "shows.",
        ".TP",
        ".I watch.pid",
        "The process id of the home's running watch, which",
        ".BR sync\\-now ,",
        ".B pause",
        "and",
        ".B resume",
        "reach; removed when the watch ends.",
        ".TP",
        ".I watch.lock",
        "Locked by the running watch while it runs.",
        ".TP",
        ".I notified.json",
        "What the watch has told on the desktop, so that each event is told once, and "
        "again once a day while it lasts.",
        ".TP",
        ".I paused",
        "Made by",
        ".B pause",
        "and removed by",
        ".BR resume :",
        "while it exists the watch syncs nothing.",
        ".PP",
        "In the working copy's git directory:",
        ".TP",
        ".I qel\\-sync\\-state.json",
        "The working copy's state: last success, last attempt, next check, open conflicts, "
        "files left out and its watch, which",
        ".B status \\-C",
        "shows.",
        ".TP",
        ".I qel\\-sync\\-watch.lock",
        "Held by the working copy's watch, whatever its home.",
        ".TP",
        ".I qel\\-sync\\-conflicts",
        "The conflicts of the last successful sync.",
        ".TP",
        ".I qel\\-sync\\-resolutions/",
        "The file and the copy as they were before",
        ".BR resolve ,",
        "for",
        ".BR \\-\\-undo .",
        ".PP",
        "Of the user:",
        ".TP",
        ".I ~/.local/state/qel\\-sync/working\\-copies",
        "Each watched working copy with its home (under",
        ".B $XDG_STATE_HOME",
        "when set), so that",
        ".B status \\-C",
        "finds a watch's record without",
        ".BR \\-\\-home .",
        ".TP",
        ".I ~/.local/state/qel\\-sync/<instance>",
        "The home of the service",
        ".BR qel\\-sync@<instance>.service ,",
        "one per working copy, made by systemd (StateDirectory).",
        ".TP",
        ".I /usr/lib/systemd/user/qel\\-sync@.service",
        "A user unit that runs one watch per working copy, each with its own home:",
        ".nf",
        "systemctl \\-\\-user enable \\-\\-now \"qel\\-sync@$(systemd\\-escape \\-\\-path ~/notes).service\"",
        ".fi",
        ".SH EXAMPLES",
    ])
    for purpose, command in EXAMPLES:
        out.extend([".PP", roff(purpose), ".PP", ".RS 4", ".nf"])
        out.extend(roff(line) for line in command.split("\n"))
        out.extend([".fi", ".RE"])
    out.extend([
        ".SH SEE ALSO",
        ".BR git (1),",
        ".BR git\\-pull (1),",
        ".BR systemctl (1),",
        ".BR systemd\\-escape (1)",
    ])
    return "\n".join(out) + "\n"


def completion(top, commands):
    """A bash completion that names the commands, each command's options,
    directories after an option whose value is a <dir>, programs after
    <program>, files for a <file>, and the local branches of the working copy
    for the branch. It uses none of bash-completion's helpers, so that it
    behaves the same whichever version (if any) loaded it."""
    cases = []
    value_options = set()
    dir_options = set()
    program_options = set()
    path_options = set()
    choice_options = {}  # "a|b|c" -> the options that take one of them
    for name, help_text in commands:
        options = help_text.options()
        # The options that go only with --push, and those it refuses, as the
        # help says ("With --push: ...", "... Not with --push").
        described = {}
        for name_part, description in help_text.sections.get("Options", []):
            for option in name_part.split()[0].split(","):
                described[option] = description
        plain = [o for o, _ in options if not described.get(o, "").startswith("With --push")]
        pushing = [o for o, _ in options if "Not with --push" not in described.get(o, "")]
        if "--push" in described:
            cases.append("        %s) options='%s'\n            ((push)) && options='%s' ;;"
                         % (name, " ".join(plain), " ".join(pushing)))
        else:
            cases.append("        %s) options='%s' ;;" % (name, " ".join(o for o, _ in options)))
        for option, value in options:
            if value:
                value_options.add(option)
            if value == "<dir>":
                dir_options.add(option)
            if value == "<program>":
                program_options.add(option)
            if value == "<path>":
                path_options.add(option)
            if value and not value.startswith("<"):
                choice_options.setdefault(value, set()).add(option)
    names = " ".join(name for name, _ in commands)
    top_options = " ".join(o for o, _ in top.options())
    def positional(help_text, value):
        return any(value in name_part for name_part, _ in help_text.sections.get("Positionals", []))

    with_branch = " ".join(name for name, h in commands if positional(h, "<branch>"))
    with_file = " ".join(name for name, h in commands if positional(h, "<file>"))
    chosen = set().union(*choice_options.values()) if choice_options else set()
    others = sorted(value_options - dir_options - program_options - path_options - chosen)
    choices = "".join(
        "    %s)\n        mapfile -t COMPREPLY < <(compgen -W '%s' -- \"$cur\")\n        return ;;\n"
        % ("|".join(sorted(options)), " ".join(value.split("|")))
        for value, options in sorted(choice_options.items()))
    return f"""# bash completion for qel-sync: commands, options, directories for
# {' and '.join(sorted(dir_options))}, programs for {' and '.join(sorted(program_options))}, files of the working copy
# for <file> and {' and '.join(sorted(path_options))}, and the local branches of the working copy (-C, else the current
# directory) for <branch>.

# A directory word as the shell would pass it: the quotes around it or the
# backslashes in it removed, and unquoted, a leading ~ or ~user made that
# home directory (git -C takes the word as it is).
_qel_sync_directory() {{
    local word=$1
    case $word in
    \\'*\\' | \\"*\\")
        printf '%s' "${{word:1:${{#word}}-2}}"
        return ;;
    esac
    word=${{word//\\\\/}}
    if [[ $word =~ ^~([A-Za-z0-9._-]*)(/.*)?$ ]]; then
        local user=${{BASH_REMATCH[1]}} rest=${{BASH_REMATCH[2]}} home=
        if [[ -z $user ]]; then
            home=$HOME
        else
            home=$(getent passwd "$user" 2>/dev/null | cut -d: -f6)
        fi
        [[ -n $home ]] && word=$home$rest
    fi
    printf '%s' "$word"
}}

# The names in the directory $1 that start with $2, as a file name given to
# a command with -C $1 is read: relative to that directory. A folder ends in
# /, which readline, testing the name from the current directory, could not
# add; then no space follows it, so that the next level can.
_qel_sync_files() {{
    local name path
    while IFS= read -r name; do
        path=$name
        [[ $name == "~"* ]] && path=$(_qel_sync_directory "$name")
        [[ $path == /* ]] || path=$1/$path
        [[ -d $path ]] && name+=/
        COMPREPLY+=("$name")
    done < <(cd -- "$1" 2>/dev/null && compgen -f -- "$2")
    compopt -o filenames 2>/dev/null
    if [[ ${{#COMPREPLY[@]}} == 1 && ${{COMPREPLY[0]}} == */ ]]; then
        compopt -o nospace 2>/dev/null
    fi
}}

_qel_sync() {{
    local cur=${{COMP_WORDS[COMP_CWORD]}} prev=
    ((COMP_CWORD > 0)) && prev=${{COMP_WORDS[COMP_CWORD - 1]}}
    local command= directory=. push=0 i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${{COMP_WORDS[i]}} in
        {names.replace(" ", "|")}) [[ -z $command ]] && command=${{COMP_WORDS[i]}} ;;
        -C) ((i + 1 < COMP_CWORD)) && directory=$(_qel_sync_directory "${{COMP_WORDS[i + 1]}}") ;;
        --push) push=1 ;;
        esac
    done
    COMPREPLY=()
    case $prev in
    {"|".join(sorted(dir_options))})
        # Names as readline treats files: quoted where the shell would split
        # them, a directory ending in / so that the next level follows.
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return ;;
    {"|".join(sorted(program_options))})
        mapfile -t COMPREPLY < <(compgen -c -- "$cur")
        return ;;
    {"|".join(sorted(path_options))})
        _qel_sync_files "$directory" "$cur"
        return ;;
{choices}    {"|".join(others)})
        return ;;
    esac
    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W '{top_options}' -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W '{names}' -- "$cur")
        fi
        return
    fi
    local options=
    case $command in
{chr(10).join(cases)}
    esac
    local with_branch=' {with_branch} ' with_file=' {with_file} '
    if [[ $cur != -* && $with_file == *" $command "* ]]; then
        _qel_sync_files "$directory" "$cur"
    elif [[ $cur == -* || $with_branch != *" $command "* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -W "$(git -C "$directory" for-each-ref \\
            --format='%(refname:short)' refs/heads 2>/dev/null)" -- "$cur")
    fi
}}
complete -F _qel_sync qel-sync
"""


def main(tool, version, man_out, completion_out):
    top = help_of(tool)
    commands = [(name_part.split()[0], help_of(tool, name_part.split()[0]))
                for name_part, _ in top.sections.get("Subcommands", [])]
    if not commands:
        sys.exit("no commands in `qel-sync --help`")
    with open(man_out, "w", encoding="utf-8") as file:
        file.write(man_page(tool, version, top, commands))
    with open(completion_out, "w", encoding="utf-8") as file:
        file.write(completion(top, commands))


if __name__ == "__main__":
    main(*sys.argv[1:])
