#pragma once

// What the fake git needs from the operating system. fake_git_posix.cpp and
// fake_git_win32.cpp implement it; fake_git_main.cpp runs the script on top.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::fake_git {

// argv[1..] as UTF-8 (on Windows read from the wide command line, so that
// arguments outside the ANSI code page survive).
std::vector<std::string> utf8_arguments(int argc, char** argv);

std::filesystem::path own_executable();
std::uint32_t own_pid();

// Raw, unbuffered writes of every byte; a closed stream is ignored.
void write_stdout(std::string_view bytes);
void write_stderr(std::string_view bytes);

// Appends the next chunk of standard input; false at end of input.
bool read_stdin_chunk(std::string& sink);

void sleep_ms(std::uint64_t ms);

// Starts this program in grandchild mode, sleeping `ms`, with standard output
// and error inherited and standard input from the null device; does not wait.
// `detached` puts it outside this process's group (POSIX) or job (Windows).
// Returns its process id, or 0 when it could not be started.
std::uint32_t start_sleeping_copy(std::uint64_t ms, bool detached);

// Runs `program` with `args`, the same standard streams, and returns its exit
// code; on POSIX this process becomes the program and never returns. Returns
// -1 (after a message on stderr) when it cannot be started.
int run_in_place(const std::filesystem::path& program, const std::vector<std::string>& args);

// The descriptors this process has open, ascending; nullopt where the
// system cannot list them (Windows has handles, not descriptors).
std::optional<std::vector<int>> open_descriptors();

// Whether this process has a console window and how many processes share
// its console, as "window=yes|no attached=N" (N is 0 without a console);
// nullopt where the system has no consoles.
std::optional<std::string> describe_console();

// Appends `bytes` to `file` (made if missing) as one piece, even while other
// copies of this program append to the same file: a pull runs its stash and
// its fetch side by side. POSIX appends with O_APPEND; on Windows the C
// runtime's append mode seeks to the end and writes in two steps, so two
// copies could write at the same place and one record would be lost, and
// the append holds a lock on the file instead. False when it failed.
bool append_record(const std::filesystem::path& file, std::string_view bytes);

// Native path from UTF-8 text.
std::filesystem::path path_from_utf8(const std::string& text);

}  // namespace qel::fake_git
