#include "integrate_step.hpp"

#include <array>
#include <charconv>
#include <map>

#include "commit_lookup.hpp"
#include "conflict_copy.hpp"
#include "line_merge.hpp"
#include "merge_attributes.hpp"
#include "shown_path.hpp"
#include "timestamp.hpp"
#include "tree_edit.hpp"

namespace qel {

namespace {

namespace fs = std::filesystem;

// Errors other than Nonzero answer false, so callers hand those on unchanged. The match is a
// case-sensitive search for git's own wording anywhere in its stderr.
bool says(const GitError& error, std::string_view text) {
    const auto* nonzero = std::get_if<Nonzero>(&error);
    return nonzero != nullptr && nonzero->stderr_text.find(text) != std::string::npos;
}

// The way out of a rewritten remote, as commands to paste one by one, each
// on a line of its own so that nothing joins them into one command. Each
// names the working copy (git -C, absolute) so that it works from any
// directory; a word with more than letters, digits and ./-_@%+=:, in it is
// quoted for a POSIX shell (and PowerShell, unless it holds a '). The
// branch that keeps the local commits is named by the time to the second;
// a name a branch already holds as a ref file (a second rewrite within the
// second) gets -2, -3...
std::string rewritten_remote_text(const fs::path& worktree, std::string_view branch) {
    const auto shell_word = [](std::string_view word) {
        if (!word.empty() &&
            word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                   "0123456789_@%+=:,./-") == std::string_view::npos) {
            return std::string(word);
        }
        std::string quoted = "'";
        for (const char c : word) {
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return quoted + "'";
    };
    std::error_code error;
    fs::path absolute = fs::absolute(worktree, error);
    if (error) {
        absolute = worktree;
    }
    const std::string git = "git -C " + shell_word(shown_path(absolute.lexically_normal())) + " ";

    const std::string b(branch);
    const std::string stem = b + "-before-rewrite-" + compact_utc_stamp(now_rfc3339());
    std::string kept = stem;
    const RepositoryPlace place = locate_repository(worktree);
    for (int n = 2; place.kind == RepositoryPlace::Kind::WorkingCopy && n < 100 &&
                    entry_exists(place.dirs.common_dir / "refs" / "heads" / path_from_utf8(kept));
         ++n) {
        kept = stem + "-" + std::to_string(n);
    }
    return "fatal: origin's " + b +
           " was rewritten: its history no longer holds the commits this working copy last "
           "fetched, so the sync stops rather than force anything or bring back what origin "
           "dropped. To take origin's history and keep this working copy's commits on a branch "
           "of their own, run these commands one by one:\n  " +
           git + "branch " + shell_word(kept) + " " + shell_word(b) + "\n  " + git +
           "fetch origin " + shell_word("+refs/heads/" + b + ":refs/remotes/origin/" + b) +
           "\n  " + git + "reset --keep " + shell_word("origin/" + b) +
           "\nthen sync again, and take what still matters from " + kept +
           " (git cherry-pick or git merge).\n";
}

// "<mode> <oid> <stage>\t<path>" of `git merge-tree --write-tree -z`.
struct StageRecord {
    TreeEntry entry;
    int stage = 0;
    std::string path;
};

// Splits at the first two spaces and the first tab, so spaces inside the path do no harm. In
// "100644 abc 2\tdir/a b" the spaces are at 6 and 10 and the tab at 12, which is space2 + 2:
// exactly one stage character lies between. A record of another shape gives nullopt.
std::optional<StageRecord> parse_stage(std::string_view record) {
    const std::size_t space1 = record.find(' ');
    const std::size_t space2 = record.find(' ', space1 + 1);
    const std::size_t tab = record.find('\t');
    if (space1 == std::string_view::npos || space2 == std::string_view::npos ||
        tab == std::string_view::npos || tab != space2 + 2) {
        return std::nullopt;
    }
    const char stage = record[space2 + 1];
    // The caller uses the stage as an index into the four slots of Stages, so only 1 to 3 may
    // leave here; slot 0 stays empty.
    if (stage < '1' || stage > '3') {
        return std::nullopt;
    }
    return StageRecord{TreeEntry{std::string(record.substr(0, space1)),
                                 std::string(record.substr(space1 + 1, space2 - space1 - 1))},
                       stage - '0', std::string(record.substr(tab + 1))};
}

using Stages = std::array<std::optional<TreeEntry>, 4>;

// The mode counts as well as the content: one blob that is executable on one side only is still a
// difference.
bool same(const TreeEntry& a, const TreeEntry& b) {
    return a.mode == b.mode && a.oid == b.oid;
}

// One conflicted path settled in `edit`: origin's side (stage 3) in the
// file, the local side (stage 2) in a copy beside it; where only one side
// is left (the other deleted the path), that side.
Result<std::optional<SyncConflict>, GitError> settle(TreeEdit& edit, const std::string& path,
                                                     const Stages& stages,
                                                     const CopyNaming& naming) {
    const std::optional<TreeEntry>& local = stages[2];
    const std::optional<TreeEntry>& origin = stages[3];
    if (!local && !origin) {
        return std::optional<SyncConflict>{};
    }
    if (local && origin && !same(*local, *origin)) {
        std::optional<GitError> failure;
        const std::string copy = conflict_copy_path(path, naming.safe_host, naming.stamp,
                                                    [&](std::string_view candidate) {
                                                        auto found = edit.exists(candidate);
                                                        if (!found) {
                                                            failure = std::move(found).error();
                                                            return false;
                                                        }
                                                        return *found;
                                                    });
        if (failure) {
            return unexpected(*std::move(failure));
        }
        if (auto put = edit.put(path, *origin); !put) {
            return unexpected(std::move(put).error());
        }
        if (auto put = edit.put(copy, *local); !put) {
            return unexpected(std::move(put).error());
        }
        const bool link = local->mode == "120000" || origin->mode == "120000";
        const SyncConflict::Kind kind = link && local->mode != origin->mode
                                            ? SyncConflict::Kind::LinkAndFile
                                        : stages[1] ? SyncConflict::Kind::EditedOnBothSides
                                                    : SyncConflict::Kind::AddedOnBothSides;
        return std::optional<SyncConflict>{SyncConflict{path, copy, kind}};
    }
    if (auto put = edit.put(path, origin ? *origin : *local); !put) {
        return unexpected(std::move(put).error());
    }
    // A path deleted on one side and changed on the other: the change stays.
    if (!local || !origin) {
        return std::optional<SyncConflict>{
            SyncConflict{path, "",
                         local ? SyncConflict::Kind::ChangedHereDeletedThere
                               : SyncConflict::Kind::DeletedHereChangedThere}};
    }
    return std::optional<SyncConflict>{};
}

// The informational part of `git merge-tree -z --messages` holds, per
// message, "<count>\0<path>\0...<type>\0<text>\0". Some conflicts leave a
// side at a path of git's own making, which only the message explains.
struct MergeMessage {
    std::vector<std::string> paths;
    std::string type;
};

std::vector<MergeMessage> merge_messages(std::string_view messages) {
    std::vector<MergeMessage> parsed;
    const auto next = [&]() {
        const std::size_t end = messages.find('\0');
        const std::string_view field = messages.substr(0, end);
        messages = end == std::string_view::npos ? std::string_view{} : messages.substr(end + 1);
        return field;
    };
    while (!messages.empty()) {
        const std::string_view count_text = next();
        std::size_t count = 0;
        const auto [end, error] =
            std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
        if (error != std::errc() || end != count_text.data() + count_text.size()) {
            break;
        }
        MergeMessage message;
        for (std::size_t i = 0; i < count && !messages.empty(); ++i) {
            message.paths.emplace_back(next());
        }
        message.type = std::string(next());
        (void)next();
        parsed.push_back(std::move(message));
    }
    return parsed;
}

// The stage `stage` of `path` wherever git put it: at the path, or at the
// path of its own making beside it.
std::optional<TreeEntry> side_at(const std::map<std::string, Stages>& conflicted,
                                 const std::string& path, const std::string& aside,
                                 std::size_t stage) {
    for (const std::string* at : {&path, &aside}) {
        if (const auto found = conflicted.find(*at); found != conflicted.end() && found->second[stage]) {
            return found->second[stage];
        }
    }
    return std::nullopt;
}

bool is_regular_file_mode(std::string_view mode) {
    return mode == "100644" || mode == "100755";
}

// The mode a merged file gets: where only one side changed it (an
// executable bit), that side's; nothing where both changed it apart.
std::optional<std::string> merged_mode(const Stages& stages) {
    const std::string& base = stages[1]->mode;
    const std::string& local = stages[2]->mode;
    const std::string& origin = stages[3]->mode;
    if (local == origin || base == local) {
        return origin;
    }
    if (base == origin) {
        return local;
    }
    return std::nullopt;
}

// The contents of `oids` from one `git cat-file --batch`, which answers
// "<oid> <type> <size>\n<bytes>\n" for each, in order.
Result<std::vector<std::string>, GitError> read_blobs(const GitRunner& git,
                                                      const std::vector<std::string>& oids) {
    std::string input;
    for (const std::string& oid : oids) {
        input += oid + "\n";
    }
    auto answer = git.bytes({"cat-file", "--batch"}, input);
    if (!answer) {
        return unexpected(std::move(answer).error());
    }
    const std::string& out = *answer;
    std::vector<std::string> blobs;
    std::size_t at = 0;
    for (const std::string& oid : oids) {
        const std::size_t header_end = out.find('\n', at);
        const std::size_t size_at = out.rfind(' ', header_end);
        std::size_t size = 0;
        const char* size_begin = out.data() + size_at + 1;
        const char* size_end = out.data() + header_end;
        if (header_end == std::string::npos || size_at == std::string::npos || size_at < at ||
            std::from_chars(size_begin, size_end, size).ptr != size_end ||
            header_end + 1 + size > out.size()) {
            return unexpected(GitError{Nonzero{"fatal: git cat-file gave no blob for " + oid + "\n"}});
        }
        blobs.push_back(out.substr(header_end + 1, size));
        at = header_end + 1 + size + 1;
    }
    return blobs;
}

// The conflicted text files whose lines merge without a copy: both sides
// only added lines where both touched the file, or the union driver that
// either side's `.gitattributes` asks for. Each merged file is written to
// `edit` and taken out of `conflicted`.
Result<void, GitError> merge_lines_of_text_files(const GitRunner& git, const GitDirs& dirs,
                                                 std::string_view ours, std::string_view theirs,
                                                 std::map<std::string, Stages>& conflicted,
                                                 TreeEdit& edit) {
    struct Candidate {
        std::string path;
        std::string mode;
    };
    std::vector<Candidate> candidates;
    std::vector<std::string> oids;
    for (const auto& [path, stages] : conflicted) {
        if (!stages[1] || !stages[2] || !stages[3] || !is_regular_file_mode(stages[1]->mode) ||
            !is_regular_file_mode(stages[2]->mode) || !is_regular_file_mode(stages[3]->mode)) {
            continue;
        }
        if (auto mode = merged_mode(stages)) {
            candidates.push_back({path, *mode});
            for (std::size_t stage = 1; stage <= 3; ++stage) {
                oids.push_back(stages[stage]->oid);
            }
        }
    }
    if (candidates.empty()) {
        return {};
    }
    auto blobs = read_blobs(git, oids);
    if (!blobs) {
        return unexpected(std::move(blobs).error());
    }
    // Binary files are git's to judge as its own merge does; only text is
    // worth asking the attributes about.
    std::vector<Candidate> text;
    std::vector<std::size_t> text_at;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const bool binary = looks_binary((*blobs)[3 * i]) || looks_binary((*blobs)[3 * i + 1]) ||
                            looks_binary((*blobs)[3 * i + 2]);
        if (!binary) {
            text.push_back(candidates[i]);
            text_at.push_back(i);
        }
    }
    if (text.empty()) {
        return {};
    }
    std::vector<std::string> paths;
    for (const Candidate& c : text) {
        paths.push_back(c.path);
    }
    const std::filesystem::path scratch = dirs.git_dir / "qel-sync-attributes.index";
    auto ours_rules = merge_rules_at(git, scratch, ours, paths);
    if (!ours_rules) {
        return unexpected(std::move(ours_rules).error());
    }
    auto theirs_rules = merge_rules_at(git, scratch, theirs, paths);
    if (!theirs_rules) {
        return unexpected(std::move(theirs_rules).error());
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const MergeRule rule = combined((*ours_rules)[i], (*theirs_rules)[i]);
        if (rule == MergeRule::Whole) {
            continue;
        }
        const std::size_t at = 3 * text_at[i];
        const std::string& base = (*blobs)[at];
        const std::string& local = (*blobs)[at + 1];
        const std::string& origin = (*blobs)[at + 2];
        const std::optional<std::string> merged = rule == MergeRule::Union
                                                      ? merge_union(base, local, origin)
                                                      : merge_added_lines(base, local, origin);
        if (!merged) {
            continue;
        }
        auto oid = git.run({"hash-object", "-w", "--stdin"}, *merged);
        if (!oid) {
            return unexpected(std::move(oid).error());
        }
        if (auto put = edit.put(text[i].path, TreeEntry{text[i].mode, *std::move(oid)}); !put) {
            return unexpected(std::move(put).error());
        }
        conflicted.erase(text[i].path);
    }
    return {};
}

}  // namespace

Result<std::optional<std::string>, GitError> fetch_forward(const GitRunner& git,
                                                           const GitDirs& dirs,
                                                           std::string_view branch) {
    const std::string remote_ref = "refs/remotes/origin/" + std::string(branch);
    // Not --quiet: it would silence the rejection of a rewritten branch too.
    auto fetched = git({"fetch", "--no-tags", "origin",
                            "refs/heads/" + std::string(branch) + ":" + remote_ref});
    if (!fetched) {
        if (says(fetched.error(), "couldn't find remote ref")) {
            return std::optional<std::string>{};
        }
        if (says(fetched.error(), "non-fast-forward") || says(fetched.error(), "[rejected]")) {
            return unexpected(GitError{Nonzero{rewritten_remote_text(git.worktree(), branch)}});
        }
        return unexpected(std::move(fetched).error());
    }
    // Read from the ref files where git keeps them so: a sync with nothing
    // to do costs the status and the fetch alone.
    std::optional<std::string> commit = commit_of(git, dirs, remote_ref);
    if (!commit) {
        return unexpected(GitError{Nonzero{"fatal: the fetch left no " + remote_ref + "\n"}});
    }
    return commit;
}

Result<bool, GitError> is_ancestor(const GitRunner& git, std::string_view ancestor,
                                   std::string_view descendant) {
    if (ancestor == descendant) {
        return true;
    }
    auto answer = git({"merge-base", "--is-ancestor", ancestor, descendant});
    if (answer) {
        return true;
    }
    // Exit code 1 with nothing said is git's "no"; anything else is an error.
    const auto* nonzero = std::get_if<Nonzero>(&answer.error());
    if (nonzero != nullptr && nonzero->stderr_text.empty()) {
        return false;
    }
    return unexpected(std::move(answer).error());
}

Result<Merged, GitError> merge_in_object_store(const GitRunner& git, const GitDirs& dirs,
                                               std::string_view ours,
                                               std::string_view theirs, std::string_view message,
                                               const CopyNaming& naming) {
    // Exit code 1 means "merged, with conflicts": the tree is written and
    // the conflicted paths follow it.
    auto merged =
        git.run({"merge-tree", "--write-tree", "-z", "--messages", ours, theirs}, std::nullopt, 1);
    if (!merged) {
        return unexpected(std::move(merged).error());
    }
    std::string_view rest = *merged;
    const std::size_t tree_end = rest.find('\0');
    const std::string tree(rest.substr(0, tree_end));
    rest = tree_end == std::string_view::npos ? std::string_view{} : rest.substr(tree_end + 1);
    std::map<std::string, Stages> conflicted;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        const std::string_view record = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (record.empty()) {
            break;  // the informational messages follow
        }
        if (auto stage = parse_stage(record)) {
            conflicted[stage->path][static_cast<std::size_t>(stage->stage)] = stage->entry;
        }
    }

    const std::vector<MergeMessage> messages = merge_messages(rest);

    Merged result;
    std::string settled_tree = tree;
    if (!conflicted.empty()) {
        TreeEdit edit(git, tree);
        const auto copy_of = [&](const std::string& original) {
            return conflict_copy_path(original, naming.safe_host, naming.stamp,
                                      [&](std::string_view candidate) {
                                          auto found = edit.exists(candidate);
                                          return !found || *found;
                                      });
        };
        for (const MergeMessage& message : messages) {
            if (message.type == "CONFLICT (file/directory)" && message.paths.size() == 2) {
                // git kept the directory and moved the file to
                // "<path>~<label>": the file goes to a conflict copy of the
                // path, named as every other copy.
                const std::string& from = message.paths[0];
                const std::string& original = message.paths[1];
                conflicted.erase(from);
                auto entry = edit.entry(from);
                if (!entry) {
                    return unexpected(std::move(entry).error());
                }
                if (!*entry) {
                    continue;
                }
                const std::string copy = copy_of(original);
                if (auto removed = edit.remove(from); !removed) {
                    return unexpected(std::move(removed).error());
                }
                if (auto put = edit.put(copy, **entry); !put) {
                    return unexpected(std::move(put).error());
                }
                result.conflicts.push_back(
                    SyncConflict{original, copy, SyncConflict::Kind::FileAndFolder});
            } else if (message.type == "CONFLICT (distinct modes)" && message.paths.size() == 2) {
                // A link (or another type) against a file: git keeps one side
                // at the path and moves the other to "<path>~<label>",
                // whichever it chose. The path gets origin's side and the
                // copy this machine's, as for every other conflict.
                const std::string& original = message.paths[0];
                const std::string& aside = message.paths[1];
                const std::optional<TreeEntry> local = side_at(conflicted, original, aside, 2);
                const std::optional<TreeEntry> origin = side_at(conflicted, original, aside, 3);
                if (!local || !origin) {
                    continue;  // settled below, path by path
                }
                conflicted.erase(original);
                conflicted.erase(aside);
                if (auto removed = edit.remove(aside); !removed) {
                    return unexpected(std::move(removed).error());
                }
                if (auto put = edit.put(original, *origin); !put) {
                    return unexpected(std::move(put).error());
                }
                const std::string copy = copy_of(original);
                if (auto put = edit.put(copy, *local); !put) {
                    return unexpected(std::move(put).error());
                }
                const bool link = local->mode == "120000" || origin->mode == "120000";
                result.conflicts.push_back(SyncConflict{
                    original, copy,
                    link ? SyncConflict::Kind::LinkAndFile : SyncConflict::Kind::EditedOnBothSides});
            } else if (message.type == "CONFLICT (rename/rename)" && message.paths.size() == 3) {
                // One file renamed to two names: each name keeps its side,
                // and nothing was deleted.
                const std::string& ours_name = message.paths[1];
                const std::string& theirs_name = message.paths[2];
                const std::optional<TreeEntry> local = side_at(conflicted, ours_name, ours_name, 2);
                const std::optional<TreeEntry> origin =
                    side_at(conflicted, theirs_name, theirs_name, 3);
                if (!local || !origin) {
                    continue;
                }
                for (const std::string& path : message.paths) {
                    conflicted.erase(path);
                }
                if (auto put = edit.put(ours_name, *local); !put) {
                    return unexpected(std::move(put).error());
                }
                if (auto put = edit.put(theirs_name, *origin); !put) {
                    return unexpected(std::move(put).error());
                }
                result.conflicts.push_back(
                    SyncConflict{theirs_name, ours_name, SyncConflict::Kind::RenamedToTwoNames});
            } else if (message.type == "CONFLICT (directory rename suggested)" &&
                       message.paths.size() == 2) {
                // Added inside a folder the other side renamed: git suggests
                // the new place, which is where the file is kept.
                const std::string& moved_to = message.paths[0];
                const auto found = conflicted.find(moved_to);
                if (found == conflicted.end()) {
                    continue;
                }
                const std::optional<TreeEntry> entry =
                    found->second[2] ? found->second[2] : found->second[3];
                conflicted.erase(found);
                if (!entry) {
                    continue;
                }
                if (auto put = edit.put(moved_to, *entry); !put) {
                    return unexpected(std::move(put).error());
                }
                result.conflicts.push_back(
                    SyncConflict{moved_to, "", SyncConflict::Kind::MovedWithRenamedFolder});
            }
        }
        if (auto lines = merge_lines_of_text_files(git, dirs, ours, theirs, conflicted, edit);
            !lines) {
            return unexpected(std::move(lines).error());
        }
        for (const auto& [path, stages] : conflicted) {
            auto settled = settle(edit, path, stages, naming);
            if (!settled) {
                return unexpected(std::move(settled).error());
            }
            if (*settled) {
                result.conflicts.push_back(**settled);
            }
        }
        auto written = edit.write();
        if (!written) {
            return unexpected(std::move(written).error());
        }
        settled_tree = *std::move(written);
    }
    // useConfigOnly: as for the sync's own commit, git never makes up an
    // identity.
    auto commit = git({"-c", "user.useConfigOnly=true", "commit-tree",
                           settled_tree, "-p", ours, "-p", theirs, "-m", message});
    if (!commit) {
        return unexpected(std::move(commit).error());
    }
    result.commit = *std::move(commit);
    return result;
}

Result<bool, GitError> move_working_copy(const GitRunner& git, std::string_view target) {
    auto moved =
        git({"reset", "--quiet", "--keep", target});
    if (moved) {
        return true;
    }
    // git checks every file before it writes any: these refusals change
    // nothing.
    if (says(moved.error(), "not uptodate") || says(moved.error(), "would be overwritten")) {
        return false;
    }
    return unexpected(std::move(moved).error());
}

}  // namespace qel
