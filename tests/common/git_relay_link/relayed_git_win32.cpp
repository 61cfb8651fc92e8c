/*
 * Holds one git run over a fresh relay link. Environment, directory and arguments go out first,
 * then the start frame; after that the calling thread reads frames and hands output to the
 * caller's sinks until an exit or failure frame arrives or the link drops. Input is sent through
 * the same link, possibly from another thread, while this one receives.
 */
#include "relayed_git_win32.hpp"

// Winsock must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include "wine_paths_win32.hpp"

namespace qel::git_standin {
namespace {

bool forwarded(std::wstring_view name) {
    return name.starts_with(L"GIT_") || name == L"HOME" || name == L"XDG_CONFIG_HOME";
}

bool send_environment(RelayLink& link) {
    const LPWCH block = ::GetEnvironmentStringsW();
    if (block == nullptr) {
        // False is kept for a lost link; without a block the run simply goes on with no variables
        // sent.
        return true;
    }
    bool sent = true;
    // Entries lie end to end, each with its own terminator, and an empty entry ends the block. For
    // "GIT_DIR=Z:\r" the name is the first 7 characters and the value starts at index 8.
    for (const wchar_t* entry = block; *entry != L'\0' && sent;
         entry += std::wstring_view(entry).size() + 1) {
        const std::wstring_view text(entry);
        const std::size_t equals = text.find(L'=', 1);  // "=C:=C:\dir" entries start with '='
        if (equals == std::wstring_view::npos || !forwarded(text.substr(0, equals))) {
            continue;
        }
        const LinuxText value = linux_text_of(text.substr(equals + 1));
        sent = link.send(value.is_path ? frame::kPathEnvironment : frame::kEnvironment,
                         linux_text_of(text.substr(0, equals)).text + "=" + value.text);
    }
    ::FreeEnvironmentStringsW(block);
    return sent;
}

bool send_directory(RelayLink& link) {
    const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    std::wstring directory(size, L'\0');
    const DWORD length = ::GetCurrentDirectoryW(size, directory.data());
    // The first call counts the terminator, the second does not, so a length that reaches size
    // means the directory grew longer between the two calls.
    if (size == 0 || length == 0 || length >= size) {
        return true;  // the relay's own directory serves
    }
    directory.resize(length);
    const std::optional<std::string> linux = linux_path_of(directory);
    // A directory with no Linux name is left out and still counts as success.
    return !linux || link.send(frame::kDirectory, *linux);
}

// One of git's output streams on this side; see RelayedGitEnds.
class OutputStream {
  public:
    OutputStream(const std::function<bool(std::string_view)>& sink, char id)
        : sink_(sink), id_(id) {}

    void write(RelayLink& link, std::string_view bytes) {
        // The first refusal closes the stream for good: the relay is told once, and later bytes
        // skip the sink.
        if (open_ && !sink_(bytes)) {
            open_ = false;
            link.send(frame::kStreamClosed, std::string(1, id_));
        }
    }

  private:
    // Only a reference, so the caller's RelayedGitEnds must outlive this object.
    const std::function<bool(std::string_view)>& sink_;
    char id_;
    bool open_ = true;
};

}  // namespace

RelayedGitResult run_relayed_git(const std::filesystem::path& port_file,
                                 const std::vector<std::wstring>& args,
                                 const RelayedGitEnds& ends) {
    std::string error;
    std::shared_ptr<RelayLink> link = RelayLink::connect(port_file, error);
    if (!link) {
        return {std::nullopt, error};
    }
    bool sent = send_environment(*link) && send_directory(*link);
    for (const std::wstring& arg : args) {
        const LinuxText text = linux_text_of(arg);
        // After a failed send the remaining arguments are not sent.
        sent =
            sent && link->send(text.is_path ? frame::kPathArgument : frame::kArgument, text.text);
    }
    if (!sent || !link->send(frame::kStart)) {
        return {std::nullopt, "lost the git relay while starting git"};
    }
    // Shared ownership lets an input thread keep the link alive after this function has returned.
    ends.start_input(link);

    OutputStream out(ends.output, '1');
    OutputStream err(ends.error, '2');
    while (const std::optional<Frame> received = link->receive()) {
        switch (received->kind) {
            case frame::kOutput:
                out.write(*link, received->payload);
                break;
            case frame::kError:
                err.write(*link, received->payload);
                break;
            case frame::kExit:
                // The code travels as four bytes, highest first: 00 00 00 80 is exit code 128.
                return {from_be32(received->payload), {}};
            case frame::kFailed:
                return {std::nullopt, received->payload};
            default:
                break;
        }
    }
    return {std::nullopt, "the git relay closed the connection before git ended"};
}

}  // namespace qel::git_standin
