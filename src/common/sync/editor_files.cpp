#include <qel_sync/sync/editor_files.hpp>

#include <array>

namespace qel {

namespace {

// A pattern is matched against one name, never across a '/': '*' is any
// run of characters, '?' one character, "[a-p]" one of a range; ASCII
// letters in either case. A folder pattern is matched against the folders
// of a path, a file pattern against its last name only, so that "old~/x.md"
// is a note in a folder, not a backup.
struct Pattern {
    std::string_view glob;
    bool folder;
};

// The one list. Each name is what the program itself writes beside the file
// being edited (or into the folder being shown), by its documentation; a
// name that people also give their own files is left off, as is anything a
// person saves on purpose.
constexpr std::array kPatterns{
    // vim and neovim: the swap file of "notes.md" is ".notes.md.swp"; when
    // taken, the last letter counts down (".swo", ".swn", ...), so a second
    // vim of the same file on another machine leaves ".notes.md.swo". Vim
    // prepends the dot on Unix only: on Windows it is "notes.md.swp".
    // https://vimhelp.org/recover.txt.html#swap-file,
    // https://neovim.io/doc/user/recover.html. Without the dot only ".swp"
    // and ".swo" are taken: "*.sw[a-p]" would swallow Flash's ".swf".
    // nano's lock file has vim's name, ".notes.md.swp" (nano's `locking`
    // option, nanorc(5)).
    Pattern{".*.sw[a-p]", false},
    Pattern{"*.swp", false},
    Pattern{"*.swo", false},
    // Backups: vim's 'backupext' "~" ("notes.md~") and its undo files
    // ('undodir' "." gives ".notes.md.un~"); emacs's "notes.md~" and
    // numbered "notes.md.~1~" (emacs manual, "Backup Names"); gedit's
    // "notes.md~".
    Pattern{"*~", false},
    // emacs: the auto-save file "#notes.md#" (emacs manual, "Auto Save
    // Files") and the lock ".#notes.md", a symbolic link to
    // "user@host.pid:boot" (elisp manual, "File Locks":
    // https://www.gnu.org/software/emacs/manual/html_node/elisp/File-Locks.html).
    // Synced, the lock makes emacs on the other machine say the note is
    // locked by a process that does not run there.
    Pattern{"#*#", false},
    Pattern{".#*", false},
    // nano: the emergency save of a buffer on SIGHUP or SIGTERM is
    // "notes.md.save", or "notes.md.save.1" when that is taken (nano(1),
    // "Notes").
    Pattern{"*.save", false},
    Pattern{"*.save.[0-9]*", false},
    // Kate and KWrite: ".notes.md.kate-swp"; Kate before 4.x wrote
    // ".swp.notes.md" (KTextEditor's swap file, kateswapfile.cpp).
    Pattern{"*.kate-swp", false},
    Pattern{".swp.*", false},
    // gedit and every GIO program: g_file_replace writes a temporary file
    // ".goutputstream-XXXXXX" in the folder and renames it over the file
    // (https://docs.gtk.org/gio/method.File.replace.html); a crash leaves
    // it behind.
    Pattern{".goutputstream-*", false},
    // JetBrains IDEs' "safe write": the new text goes to
    // "notes.md___jb_tmp___", the old file to "notes.md___jb_old___" (or
    // "___jb_bak___"), then a rename (Settings | System Settings | Use "safe
    // write").
    Pattern{"*___jb_tmp___", false},
    Pattern{"*___jb_old___", false},
    Pattern{"*___jb_bak___", false},
    // LibreOffice: the lock file ".~lock.report.odt#" beside an open
    // document, naming who holds it.
    Pattern{".~lock.*#", false},
    // Microsoft Office: the owner file "~$report.docx" beside an open
    // document, naming who holds it, and Word's temporary files
    // "~WRL0001.tmp", "~WRD0001.tmp" in the document's folder (Microsoft,
    // "Description of how Word creates temporary files", KB 211632).
    Pattern{"~$*", false},
    Pattern{"~WRL*.tmp", false},
    Pattern{"~WRD*.tmp", false},
    // macOS Finder: ".DS_Store" holds a folder's view settings for one
    // Finder; "._notes.md" is an AppleDouble file, the extended attributes
    // and resource fork of "notes.md" that macOS writes on a file system
    // that cannot hold them (FAT, exFAT, SMB shares): metadata of one
    // machine's copy, meaningless as a file on another.
    // https://developer.apple.com/forums/thread/690457
    Pattern{".DS_Store", false},
    Pattern{"._*", false},
    // Windows Explorer: the thumbnail caches "Thumbs.db" (and Media Center's
    // "ehthumbs.db") and "desktop.ini", the folder's icon and view settings
    // that Explorer (or OneDrive) writes.
    Pattern{"Thumbs.db", false},
    Pattern{"ehthumbs.db", false},
    Pattern{"desktop.ini", false},
    // Trash folders on a volume without a home trash: ".Trash-1000", the
    // "$topdir/.Trash-$uid" of freedesktop.org's trash layout that Linux
    // desktops write, ".Trashes" on macOS. What is in them was deleted.
    Pattern{".Trash-*", true},
    Pattern{".Trashes", true},
    // Left off on purpose:
    //   ".directory": KDE Dolphin's per-folder view settings, written only
    //     when the person sets a view for that folder; a setting they chose,
    //     which their other KDE machine shows the same way.
    //   "*.sublime-workspace": Sublime Text's session of a saved project
    //     (open files, unsaved edits). Sublime's docs keep it out of a shared
    //     repository (https://www.sublimetext.com/docs/projects.html), but
    //     here the repository is one person's, who saved the project and
    //     may well want the session on the other machine. Sublime's own
    //     atomic save renames its temporary file at once; no name of it is
    //     documented to stay.
    //   ".vscode/", ".obsidian/", ".idea/": folders of settings that people
    //     sync on purpose.
};

char folded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// One character of a "[...]" class at `at`; `at` is moved past the class.
bool class_matches(std::string_view glob, std::size_t& at, char c) {
    bool matched = false;
    ++at;  // '['
    while (at < glob.size() && glob[at] != ']') {
        const char low = folded(glob[at]);
        char high = low;
        if (at + 2 < glob.size() && glob[at + 1] == '-' && glob[at + 2] != ']') {
            high = folded(glob[at + 2]);
            at += 2;
        }
        matched = matched || (folded(c) >= low && folded(c) <= high);
        ++at;
    }
    ++at;  // ']'
    return matched;
}

bool glob_matches(std::string_view glob, std::string_view name) {
    std::size_t g = 0;
    std::size_t n = 0;
    // Where the last '*' was, and how much of the name it had taken: on a
    // mismatch the star takes one character more.
    std::size_t star = std::string_view::npos;
    std::size_t star_name = 0;
    while (n < name.size()) {
        if (g < glob.size() && glob[g] == '*') {
            star = g++;
            star_name = n;
            continue;
        }
        if (g < glob.size()) {
            std::size_t next = g + 1;
            bool one = false;
            if (glob[g] == '?') {
                one = true;
            } else if (glob[g] == '[') {
                next = g;
                one = class_matches(glob, next, name[n]);
            } else {
                one = folded(glob[g]) == folded(name[n]);
            }
            if (one) {
                g = next;
                ++n;
                continue;
            }
        }
        if (star == std::string_view::npos) {
            return false;
        }
        g = star + 1;
        n = ++star_name;
    }
    while (g < glob.size() && glob[g] == '*') {
        ++g;
    }
    return g == glob.size();
}

}  // namespace

bool is_editor_or_system_file(std::string_view path) {
    while (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::string_view folders =
        slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    for (const Pattern& pattern : kPatterns) {
        if (!pattern.folder) {
            if (glob_matches(pattern.glob, name)) {
                return true;
            }
            continue;
        }
        std::string_view rest = folders;
        while (!rest.empty()) {
            const std::size_t end = rest.find('/');
            if (glob_matches(pattern.glob, rest.substr(0, end))) {
                return true;
            }
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        }
    }
    return false;
}

std::vector<std::string> editor_file_exclude_pathspecs() {
    // glob: '*' stops at '/', and "**/" is any depth, the top included, so
    // each pattern meets a name as is_editor_or_system_file does.
    std::vector<std::string> pathspecs;
    pathspecs.reserve(kPatterns.size());
    for (const Pattern& pattern : kPatterns) {
        pathspecs.push_back(":(top,exclude,glob,icase)**/" + std::string(pattern.glob) +
                            (pattern.folder ? "/**" : ""));
    }
    return pathspecs;
}

}  // namespace qel
