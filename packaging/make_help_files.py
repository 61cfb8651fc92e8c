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
            value = words[1] if len(words) > 1 and words[1].startswith("<") else None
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
                # CLI11 writes "Needs: --x" after the option's name.
                name_part, _, needs = name_part.partition(" Needs: ")
                if needs:
                    description += " (needs %s)" % needs
                out.append(".TP")
                out.append(".B " + roff(name_part))
                out.append(roff(description))
        # The exit codes and the common parts once, below.
        out.extend(footer_roff([p for p in help_text.footer if p[0] != "Exit codes:"]))
    exit_codes = [p for p in top.footer if p[0] == "Exit codes:"]
    out.append(".SH EXIT STATUS")
    out.extend(footer_roff([p[1:] for p in exit_codes]))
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
        ".TP",
        ".I ~/.local/share/qel/settings.json",
        "The record of the pulls: state, failures, the next retry time.",
        ".TP",
        ".I /usr/lib/systemd/user/qel\\-sync@.service",
        "A user unit that runs one watch per working copy:",
        ".nf",
        "systemctl \\-\\-user enable \\-\\-now \"qel\\-sync@$(systemd\\-escape \\-\\-path ~/notes).service\"",
        ".fi",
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
    for the branch."""
    cases = []
    value_options = set()
    dir_options = set()
    program_options = set()
    for name, help_text in commands:
        options = help_text.options()
        cases.append("        %s) options='%s' ;;" % (name, " ".join(o for o, _ in options)))
        for option, value in options:
            if value:
                value_options.add(option)
            if value == "<dir>":
                dir_options.add(option)
            if value == "<program>":
                program_options.add(option)
    names = " ".join(name for name, _ in commands)
    top_options = " ".join(o for o, _ in top.options())
    def positional(help_text, value):
        return any(value in name_part for name_part, _ in help_text.sections.get("Positionals", []))

    with_branch = " ".join(name for name, h in commands if positional(h, "<branch>"))
    with_file = " ".join(name for name, h in commands if positional(h, "<file>"))
    others = sorted(value_options - dir_options - program_options)
    return f"""# bash completion for qel-sync: commands, options, directories for
# {' and '.join(sorted(dir_options))}, programs for {' and '.join(sorted(program_options))}, and the local branches of the
# working copy (-C, else the current directory) for <branch>.
_qel_sync() {{
    local cur=${{COMP_WORDS[COMP_CWORD]}} prev=
    ((COMP_CWORD > 0)) && prev=${{COMP_WORDS[COMP_CWORD - 1]}}
    local command= directory=. i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${{COMP_WORDS[i]}} in
        {names.replace(" ", "|")}) [[ -z $command ]] && command=${{COMP_WORDS[i]}} ;;
        -C) ((i + 1 < COMP_CWORD)) && directory=${{COMP_WORDS[i + 1]}} ;;
        esac
    done
    COMPREPLY=()
    case $prev in
    {"|".join(sorted(dir_options))})
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return ;;
    {"|".join(sorted(program_options))})
        mapfile -t COMPREPLY < <(compgen -c -- "$cur")
        return ;;
    {"|".join(others)})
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
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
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
