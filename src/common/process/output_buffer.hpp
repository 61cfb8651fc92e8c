#pragma once

// Everything read from one of git's output pipes. A small output lives in one
// string; a large one in blocks that are filled in place and never moved, so
// that growing never copies what was already read. The blocks are joined
// into one string once, at the end, and each block goes back to the system
// as soon as it has been copied, so that the join does not double the peak.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

namespace detail {

// Memory that goes back to the system when released (not into a heap that
// keeps it), so that releasing a block lowers the resident size at once.
// nullptr when the system has none. Implemented per platform.
char* allocate_output_block(std::size_t size) noexcept;
void release_output_block(char* data, std::size_t size) noexcept;
// A hint that [data, data + size) is about to be written front to back.
void advise_sequential_fill(char* data, std::size_t size) noexcept;

}  // namespace detail

class OutputBuffer {
  public:
    // Beyond this the output goes into blocks instead of the string.
    static constexpr std::size_t kSmallLimit = std::size_t{1} << 20;
    static constexpr std::size_t kBlockSize = std::size_t{8} << 20;

    OutputBuffer() = default;
    explicit OutputBuffer(std::string bytes) : small_(std::move(bytes)) {}
    OutputBuffer(OutputBuffer&& other) noexcept;
    OutputBuffer& operator=(OutputBuffer&& other) noexcept;
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    ~OutputBuffer() { clear(); }

    // While the output is small it grows by append(); after that, reads go
    // straight into free_space() and are committed.
    bool is_small() const { return blocks_.empty() && small_.size() < kSmallLimit; }
    void append(std::string_view bytes) { small_.append(bytes); }
    // Room at the end of the last block, allocating one when it is full;
    // empty when no memory could be had.
    std::span<char> free_space();
    void commit(std::size_t count) { blocks_.back().used += count; }

    std::size_t size() const;
    // Gives all memory back; the buffer is empty afterwards.
    void clear() noexcept;

    // The bytes as one string; the buffer is empty afterwards.
    std::string take();
    // The bytes decoded as UTF-8 with replacement; the buffer is empty
    // afterwards. Valid text is joined as it is; the peak stays near the size
    // of the result in either case.
    std::string take_decoded();

  private:
    struct Block {
        char* data = nullptr;
        std::size_t used = 0;
    };

    // Appends every piece through `sink`, releasing each piece once done.
    template <class Sink>
    void drain_into(Sink sink);

    std::string small_;
    std::vector<Block> blocks_;
};

}  // namespace qel
