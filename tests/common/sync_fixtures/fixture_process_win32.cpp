/*
 * Starts child programs with CreateProcessW and collects or discards their output. Both runners go
 * through start, which resolves the program against PATH, builds one command line and passes on
 * only the standard handles it is given. A captured run supplies the null device and two pipes,
 * closes its own copies of the child's ends, reads the pipes on two threads and then waits for the
 * exit code. Handles belong to a move-only wrapper, so early returns release them.
 */
#include <windows.h>

#include <array>
#include <thread>
#include <utility>

#include "sync_fixtures/fixture_process.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/windows_command_line.hpp"

namespace qel::testing {
namespace {

// Owns at most one handle. Windows calls signal failure with either null or INVALID_HANDLE_VALUE
// (CreateFileW uses the latter), so both count as empty and neither is passed to CloseHandle.
class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void reset() {
        if (*this) {
            ::CloseHandle(handle_);
        }
        handle_ = nullptr;
    }

  private:
    HANDLE handle_ = nullptr;
};

std::string describe(DWORD code) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the pointer, hence the cast and the LocalFree below. Ignoring inserts leaves
    // placeholders such as %1 in place, as no arguments are supplied for them.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 ? std::wstring(text, length) : std::wstring();
    if (text != nullptr) {
        ::LocalFree(text);
    }
    // System messages tend to end in a period and a line break, which would spoil a longer message
    // built around them. A code without any text yields just "Windows error" and its number.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    return "Windows error " + std::to_string(code) +
           (message.empty() ? "" : ": " + native_to_utf8_lossy(message));
}

SECURITY_ATTRIBUTES inheritable() {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = TRUE;
    return attributes;
}

// The handle is inheritable because the child receives it directly as a standard stream. Failure
// shows as an empty UniqueHandle, with the reason left in GetLastError.
UniqueHandle open_null(DWORD access) {
    SECURITY_ATTRIBUTES attributes = inheritable();
    return UniqueHandle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &attributes, OPEN_EXISTING, 0, nullptr));
}

// A pipe whose write end the child inherits and whose read end stays here.
bool make_output_pipe(UniqueHandle& read_end, UniqueHandle& write_end) {
    SECURITY_ATTRIBUTES attributes = inheritable();
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, &attributes, 0)) {
        return false;
    }
    read_end = UniqueHandle(read);
    write_end = UniqueHandle(write);
    // CreatePipe applies the attributes to both ends, so the read end has to lose its inherit flag
    // afterwards. Both handles already have owners here, so a failure does not leak them.
    return ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0) != 0;
}

// The lookup CreateProcessW would do first searches the test executable's
// directory and the system directories; the fixtures want PATH alone.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& program) {
    // A program given with a directory is used as it stands, without checking that it exists; a
    // missing file then shows up as a CreateProcessW error.
    if (program.has_parent_path()) {
        return program;
    }
    return find_on_path(native_to_utf8_lossy(program.native()));
}

// Holds the process attribute that limits inheritance to the listed handles. The system keeps a
// pointer to the handle array, not a copy, so handles_ must live as long as the list. Copying is
// ruled out because list_ points into storage_.
class AttributeList {
  public:
    explicit AttributeList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        // The first initialisation call has no buffer and is expected to fail; it only reports how
        // many bytes a list with one attribute needs.
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        ok_ = ::InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
              ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                          handles_.data(), handles_.size() * sizeof(HANDLE),
                                          nullptr, nullptr);
    }
    ~AttributeList() {
        if (list_ != nullptr) {
            ::DeleteProcThreadAttributeList(list_);
        }
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    bool ok() const { return ok_; }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

  private:
    std::vector<HANDLE> handles_;
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    bool ok_ = false;
};

struct Started {
    UniqueHandle process;
    std::string error;
};

// Starts the program with exactly these three standard handles inherited and
// no other handle, so that pipes other threads are creating at the same time
// do not leak into this child.
Started start(const std::filesystem::path& program, const std::vector<std::string>& args, HANDLE in,
              HANDLE out, HANDLE err) {
    const std::optional<std::filesystem::path> resolved = resolve(program);
    if (!resolved) {
        return {UniqueHandle(), describe(ERROR_FILE_NOT_FOUND) + " (" +
                                    native_to_utf8_lossy(program.native()) + " not on PATH)"};
    }
    // The child sees the program name as the caller wrote it, for example "git", while the
    // resolved path goes to CreateProcessW separately.
    std::vector<std::wstring> argv{program.native()};
    for (const std::string& arg : args) {
        argv.push_back(utf8_to_native(arg));
    }
    // CreateProcessW may write into the command line, so this has to be a modifiable string and
    // not a constant.
    std::wstring command_line = windows_command_line(argv);

    std::vector<HANDLE> handles{in};
    for (HANDLE handle : {out, err}) {
        // The inheritance list must not name a handle twice. When output and errors share one
        // null-device handle, {in, null, null} is reduced to {in, null}.
        if (handle != handles.front() && (handles.size() < 2 || handle != handles[1])) {
            handles.push_back(handle);
        }
    }
    AttributeList attributes(handles);
    if (!attributes.ok()) {
        return {UniqueHandle(), describe(::GetLastError())};
    }
    STARTUPINFOEXW startup{};
    // The size must cover the extended structure; together with EXTENDED_STARTUPINFO_PRESENT it
    // makes CreateProcessW read the attribute list. The TRUE argument is still needed, as the list
    // only narrows inheritance and does not switch it on.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in;
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = err;
    startup.lpAttributeList = attributes.get();
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(resolved->c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr,
                          nullptr, &startup.StartupInfo, &info)) {
        return {UniqueHandle(), describe(::GetLastError())};
    }
    ::CloseHandle(info.hThread);
    return {UniqueHandle(info.hProcess), {}};
}

// A child's zero-length write completes a read with no bytes while the pipe
// is still open, so only a broken pipe (every writer closed) or end of file
// ends the stream; any other failure ends it too, rather than spinning.
void read_all(HANDLE pipe, std::string& sink) {
    std::array<char, 65536> buffer;
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            return;
        }
        sink.append(buffer.data(), got);
    }
}

// Exit codes use all 32 bits on Windows, so the value is returned without masking; 255 stands in
// when the code cannot be queried.
std::uint32_t wait_for(const UniqueHandle& process) {
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) {
        return 255u;
    }
    return code;
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
    const std::optional<std::wstring> path = [] {
        // The sizing call counts the terminating null, while the second call returns the length
        // without it, so the resize drops it: C:\a needs a size of 5 and ends with length 4. A
        // size of 0 is treated as no PATH.
        const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
        if (size == 0) {
            return std::optional<std::wstring>();
        }
        std::wstring value(size, L'\0');
        value.resize(::GetEnvironmentVariableW(L"PATH", value.data(), size));
        return std::optional<std::wstring>(value);
    }();
    if (!path) {
        return std::nullopt;
    }
    std::wstring file = utf8_to_native(name);
    // "git" becomes "git.exe", but anything after a dot counts as an extension, so "tool.v2" is
    // searched for unchanged.
    if (!std::filesystem::path(file).has_extension()) {
        file += L".exe";
    }
    std::wstring_view rest(*path);
    while (true) {
        const std::size_t semicolon = rest.find(L';');
        std::wstring entry(rest.substr(0, semicolon));
        // Quotes around an entry are not part of the directory name, so one surrounding pair is
        // removed.
        if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') {
            entry = entry.substr(1, entry.size() - 2);
        }
        // Empty entries, such as those from a doubled or trailing semicolon, are skipped and not
        // taken as the current directory.
        if (!entry.empty()) {
            const std::filesystem::path candidate = std::filesystem::path(entry) / file;
            std::error_code error;
            if (std::filesystem::is_regular_file(candidate, error)) {
                return candidate;
            }
        }
        if (semicolon == std::wstring_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(semicolon + 1);
    }
}

ChildRun run_captured(const std::filesystem::path& program, const std::vector<std::string>& args) {
    UniqueHandle null_in = open_null(GENERIC_READ);
    UniqueHandle out_read;
    UniqueHandle out_write;
    UniqueHandle err_read;
    UniqueHandle err_write;
    if (!null_in || !make_output_pipe(out_read, out_write) ||
        !make_output_pipe(err_read, err_write)) {
        return {std::nullopt, describe(::GetLastError())};
    }
    Started started = start(program, args, null_in.get(), out_write.get(), err_write.get());
    if (!started.process) {
        return {std::nullopt, started.error};
    }
    // Only the child may hold the write ends now, so end of input on the read
    // ends means the child (and anything it handed them to) closed them.
    out_write.reset();
    err_write.reset();
    null_in.reset();
    ChildOutput output;
    {
        // Reading the pipes one after the other could deadlock: a child blocked on a full error
        // pipe would never close its output. Each thread appends to its own string, and the join
        // comes before either result is used.
        std::thread err_reader([&] { read_all(err_read.get(), output.err); });
        read_all(out_read.get(), output.out);
        err_reader.join();
    }
    output.exit_code = wait_for(started.process);
    return {std::move(output), {}};
}

std::optional<std::uint32_t> run_silenced(const std::filesystem::path& program,
                                          const std::vector<std::string>& args) {
    UniqueHandle null_out = open_null(GENERIC_WRITE);
    if (!null_out) {
        return std::nullopt;
    }
    // The parent's standard input may be missing or not inheritable; the
    // child gets an inheritable duplicate, or the null device.
    UniqueHandle in;
    const HANDLE own_in = ::GetStdHandle(STD_INPUT_HANDLE);
    HANDLE duplicate = nullptr;
    if (own_in != nullptr && own_in != INVALID_HANDLE_VALUE &&
        ::DuplicateHandle(::GetCurrentProcess(), own_in, ::GetCurrentProcess(), &duplicate, 0, TRUE,
                          DUPLICATE_SAME_ACCESS)) {
        in = UniqueHandle(duplicate);
    } else {
        in = open_null(GENERIC_READ);
    }
    // One null-device handle serves both output streams. The input is this function's own handle,
    // so closing it on return leaves the parent's standard input open.
    Started started = start(program, args, in.get(), null_out.get(), null_out.get());
    if (!started.process) {
        return std::nullopt;
    }
    return wait_for(started.process);
}

}  // namespace qel::testing
