#pragma once

// The Windows end of the connection to the git relay (git_relay.py): the
// stand-in git.exe runs git through it, and the tests ask it about the
// processes it started. The wire format is described in git_relay.py.

#include <winsock2.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qel::git_standin {

// The relay writes "<port> <token> <pid>" here, beside the stand-in.
inline constexpr std::wstring_view kPortFileName = L"git-relay.port";

// Frame kinds, one byte each.
namespace frame {
inline constexpr char kToken = 'T';
inline constexpr char kArgument = 'A';
inline constexpr char kPathArgument = 'a';
inline constexpr char kEnvironment = 'E';
inline constexpr char kPathEnvironment = 'e';
inline constexpr char kDirectory = 'D';
inline constexpr char kStart = 'S';
inline constexpr char kInput = 'I';
inline constexpr char kInputEnd = 'C';
inline constexpr char kStreamClosed = 'P';
inline constexpr char kQuery = 'Q';
inline constexpr char kOutput = 'O';
inline constexpr char kError = 'R';
inline constexpr char kExit = 'X';
inline constexpr char kFailed = 'F';
inline constexpr char kCount = 'N';
}  // namespace frame

struct Frame {
    char kind = 0;
    std::string payload;
};

std::string be32(std::uint32_t value);
std::uint32_t from_be32(std::string_view bytes);

class RelayLink {
  public:
    // Connects to the relay named by `port_file` and presents its token;
    // empty with `error` set when that fails.
    static std::unique_ptr<RelayLink> connect(const std::filesystem::path& port_file,
                                              std::string& error);

    ~RelayLink();
    RelayLink(const RelayLink&) = delete;
    RelayLink& operator=(const RelayLink&) = delete;

    // Safe from several threads; each frame goes out whole.
    bool send(char kind, std::string_view payload = {});
    // One thread at a time; empty when the relay closed the connection.
    std::optional<Frame> receive();

  private:
    explicit RelayLink(SOCKET socket) : socket_(socket) {}

    SOCKET socket_;
    std::mutex send_mutex_;
};

}  // namespace qel::git_standin
