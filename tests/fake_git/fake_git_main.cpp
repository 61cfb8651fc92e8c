// A stand-in for git whose behaviour comes from fake-git-script.txt next to
// the executable; see script.hpp for the commands.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "fake_git/fake_git_platform.hpp"
#include "fake_git/script.hpp"

namespace qel::fake_git {
namespace {

constexpr int kScriptProblem = 99;
constexpr int kRejectedOption = 129;
constexpr std::size_t kChunk = 8192;

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

// Printable, and different from one chunk to the next, so that lost or
// reordered chunks show up in a comparison.
std::string fill_pattern(std::uint64_t offset, std::size_t length) {
    std::string chunk(length, ' ');
    for (std::size_t i = 0; i < length; ++i) {
        chunk[i] = static_cast<char>('a' + (offset + i) % 26);
    }
    return chunk;
}

template <class Write>
void fill(Write write, std::uint64_t total) {
    for (std::uint64_t done = 0; done < total;) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, total - done));
        write(fill_pattern(done, length));
        done += length;
    }
}

// Alternates small chunks so that neither pipe is ever left alone long: a
// reader that drains only one of them leaves the other full and both sides
// wait forever.
void both_fill(std::uint64_t total) {
    for (std::uint64_t done = 0; done < total;) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, total - done));
        const std::string chunk = fill_pattern(done, length);
        write_stdout(chunk);
        write_stderr(chunk);
        done += length;
    }
}

std::filesystem::path beside_executable(const std::filesystem::path& dir, const std::string& name) {
    const std::filesystem::path file = path_from_utf8(name);
    return file.is_absolute() ? file : dir / file;
}

void fail(const std::string& message) {
    write_stderr("fake git: " + message + "\n");
}

// Returns the exit code when the step ends the program.
std::optional<int> run_step(const Step& step, const std::vector<std::string>& args,
                            const std::filesystem::path& dir) {
    switch (step.op) {
        case Op::Stdout:
            write_stdout(step.text);
            break;
        case Op::Stderr:
            write_stderr(step.text);
            break;
        case Op::StdoutFill:
            fill(write_stdout, step.number);
            break;
        case Op::StderrFill:
            fill(write_stderr, step.number);
            break;
        case Op::BothFill:
            both_fill(step.number);
            break;
        case Op::EchoStdin: {
            std::string chunk;
            while (read_stdin_chunk(chunk)) {
                write_stdout(chunk);
                chunk.clear();
            }
            break;
        }
        case Op::Sleep:
            sleep_ms(step.number);
            break;
        case Op::Exit:
            return static_cast<int>(step.number);
        case Op::ArgsTo: {
            std::string recorded;
            for (const std::string& arg : args) {
                recorded += arg;
                recorded += '\0';
            }
            if (!write_file(beside_executable(dir, step.text), recorded)) {
                fail("cannot write " + step.text);
                return kScriptProblem;
            }
            break;
        }
        case Op::ArgsAppendTo: {
            // One record per run: the number of arguments, then each one,
            // every field ended by a NUL, so that empty arguments and line
            // breaks survive.
            std::string record = std::to_string(args.size()) + '\0';
            for (const std::string& arg : args) {
                record += arg;
                record += '\0';
            }
            if (!append_record(beside_executable(dir, step.text), record)) {
                fail("cannot append to " + step.text);
                return kScriptProblem;
            }
            break;
        }
        case Op::RejectOption:
            for (const std::string& arg : args) {
                if (arg.starts_with(step.text)) {
                    const std::size_t name = arg.find_first_not_of('-');
                    write_stderr("error: unknown option `" +
                                 (name == std::string::npos ? std::string() : arg.substr(name)) +
                                 "'\n");
                    return kRejectedOption;
                }
            }
            break;
        // The rest of the script is for one command of several.
        case Op::UnlessArg:
            for (const std::string& arg : args) {
                if (arg == step.text) {
                    return std::nullopt;
                }
            }
            return 0;
        case Op::Grandchild:
        case Op::DetachedGrandchild: {
            const std::uint32_t pid =
                start_sleeping_copy(step.number, step.op == Op::DetachedGrandchild);
            if (pid == 0) {
                fail("cannot start the grandchild");
                return kScriptProblem;
            }
            if (!write_file(dir / std::string(kGrandchildPidFileName), std::to_string(pid))) {
                fail("cannot write the grandchild's pid");
                return kScriptProblem;
            }
            break;
        }
        case Op::ExecRealGit: {
            const int code = run_in_place(path_from_utf8(step.text), args);
            return code < 0 ? kScriptProblem : code;
        }
        case Op::PidTo:
            if (!write_file(beside_executable(dir, step.text), std::to_string(own_pid()))) {
                fail("cannot write " + step.text);
                return kScriptProblem;
            }
            break;
        case Op::Console: {
            const std::optional<std::string> console = describe_console();
            if (!console) {
                fail("has no consoles here");
                return kScriptProblem;
            }
            write_stdout(*console + "\n");
            break;
        }
        case Op::ListFds: {
            const std::optional<std::vector<int>> fds = open_descriptors();
            if (!fds) {
                fail("cannot list open descriptors here");
                return kScriptProblem;
            }
            std::string listed;
            for (const int fd : *fds) {
                listed += listed.empty() ? "" : " ";
                listed += std::to_string(fd);
            }
            write_stdout(listed + "\n");
            break;
        }
    }
    return std::nullopt;
}

int run(int argc, char** argv) {
    const std::vector<std::string> args = utf8_arguments(argc, argv);
    if (args.size() == 2 && args[0] == kGrandchildMode) {
        sleep_ms(std::stoull(args[1]));
        return 0;
    }
    const std::filesystem::path dir = own_executable().parent_path();
    const std::optional<std::string> script = read_file(dir / std::string(kScriptFileName));
    if (!script) {
        fail("no " + std::string(kScriptFileName) + " next to the executable");
        return kScriptProblem;
    }
    const ParsedScript parsed = parse_script(*script);
    if (!parsed.error.empty()) {
        fail(parsed.error);
        return kScriptProblem;
    }
    for (const Step& step : parsed.steps) {
        if (const std::optional<int> code = run_step(step, args, dir)) {
            return *code;
        }
    }
    return 0;
}

}  // namespace
}  // namespace qel::fake_git

int main(int argc, char** argv) {
    return qel::fake_git::run(argc, argv);
}
