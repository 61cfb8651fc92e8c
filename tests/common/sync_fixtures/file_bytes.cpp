#include "sync_fixtures/file_bytes.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "sync_fixtures/fixture_failure.hpp"
#include "sync_fixtures/quoted_form.hpp"

namespace qel::testing {
namespace {

// The streams keep no error of their own; the C library's errno, read right
// after the failing call, holds the operating system's reason (the open,
// read and write underneath set it on POSIX and under the Windows runtime
// alike).
std::string reason_from_errno(int error) {
    return error != 0 ? std::error_code(error, std::generic_category()).message()
                      : std::string("unknown error");
}

// Empty, with errno set, when the file cannot be opened or read.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // A read error (a directory opens fine on POSIX) surfaces as an exception
    // from the stream buffer, whatever the stream's exception mask says.
    try {
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in.bad()) {
            return std::nullopt;
        }
        return bytes;
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
}

}  // namespace

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
    }
    if (!out) {
        fail_test("cannot write " + quote_path(path) + ": " + reason_from_errno(errno));
    }
}

std::string read_bytes(const std::filesystem::path& path) {
    errno = 0;
    std::optional<std::string> bytes = read_whole(path);
    if (!bytes) {
        fail_test("cannot read " + quote_path(path) + ": " + reason_from_errno(errno));
    }
    return *std::move(bytes);
}

std::optional<std::string> try_read_bytes(const std::filesystem::path& path) {
    return read_whole(path);
}

}  // namespace qel::testing
