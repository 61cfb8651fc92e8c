#pragma once

// Pipes between us and a child process whose ends on our side use overlapped
// I/O, so that a read or a write can wait on a cancel event as well and be
// abandoned when the child is terminated.

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <qel_sync/platform/unique_handle_win32.hpp>
#include <qel_sync/result.hpp>

#include "output_clock.hpp"

namespace qel {

enum class PipeDirection { kToUs, kToChild };

struct PipeEnds {
    UniqueHandle ours;    // overlapped, not inheritable
    UniqueHandle childs;  // synchronous, inheritable
};

Result<PipeEnds, std::error_code> create_pipe(PipeDirection direction);

// One pipe read with overlapped I/O into a string. At most one read is in
// flight; the destructor cancels it and waits until the system no longer
// touches the buffer or the OVERLAPPED. Each read that brings output is
// noted in `clock` when one is given, and handed to `echo` when one is.
class PipeReader {
  public:
    PipeReader(HANDLE pipe, std::string& sink, OutputClock* clock = nullptr,
               const std::function<void(std::string_view)>* echo = nullptr);
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader();

    bool at_end() const { return at_end_; }
    HANDLE event() const { return event_.get(); }

    // Makes sure a read is in flight unless the pipe has ended.
    std::error_code start();
    // Collects the read in flight once its event is signalled.
    std::error_code finish();

  private:
    void cancel() noexcept;

    HANDLE pipe_;
    std::string& sink_;
    OutputClock* clock_;
    const std::function<void(std::string_view)>* echo_;
    UniqueHandle event_;
    std::unique_ptr<char[]> buffer_;
    OVERLAPPED overlapped_{};
    bool pending_ = false;
    bool at_end_ = false;
};

// Reads all the pipes to their end concurrently, blocking until one of them
// has data. Once `cancel` is signalled, gives the pipes `grace` more and then
// stops, so that a process that escaped termination but still holds a pipe
// cannot hold us as well.
std::error_code drain_pipes(std::span<PipeReader* const> readers, HANDLE cancel,
                            std::chrono::milliseconds grace);

// Writes all of `data`, giving up on a write error or once `cancel` is
// signalled: a terminated reader, or one that a process outside our reach
// keeps open without reading, would otherwise block us for good.
void write_until_cancelled(HANDLE pipe, std::string_view data, HANDLE cancel);

}  // namespace qel
