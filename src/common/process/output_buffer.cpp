#include "output_buffer.hpp"

#include <utility>

#include <qel_sync/text/utf8.hpp>

namespace qel {

OutputBuffer::OutputBuffer(OutputBuffer&& other) noexcept
    : small_(std::move(other.small_)), blocks_(std::move(other.blocks_)) {
    other.small_.clear();
    other.blocks_.clear();
}

OutputBuffer& OutputBuffer::operator=(OutputBuffer&& other) noexcept {
    if (this != &other) {
        clear();
        small_ = std::move(other.small_);
        blocks_ = std::move(other.blocks_);
        other.small_.clear();
        other.blocks_.clear();
    }
    return *this;
}

std::span<char> OutputBuffer::free_space() {
    if (blocks_.empty() || blocks_.back().used == kBlockSize) {
        char* data = detail::allocate_output_block(kBlockSize);
        if (data == nullptr) {
            return {};
        }
        blocks_.push_back(Block{data, 0});
    }
    Block& last = blocks_.back();
    return {last.data + last.used, kBlockSize - last.used};
}

std::size_t OutputBuffer::size() const {
    std::size_t total = small_.size();
    for (const Block& block : blocks_) {
        total += block.used;
    }
    return total;
}

void OutputBuffer::clear() noexcept {
    std::string().swap(small_);
    for (Block& block : blocks_) {
        detail::release_output_block(block.data, kBlockSize);
    }
    blocks_.clear();
}

template <class Sink>
void OutputBuffer::drain_into(Sink sink) {
    sink(std::string_view(small_));
    std::string().swap(small_);
    for (Block& block : blocks_) {
        sink(std::string_view(block.data, block.used));
        detail::release_output_block(std::exchange(block.data, nullptr), kBlockSize);
    }
    blocks_.clear();
}

std::string OutputBuffer::take() {
    if (blocks_.empty()) {
        return std::exchange(small_, std::string());
    }
    std::string all;
    all.reserve(size());
    detail::advise_sequential_fill(all.data(), all.capacity());
    drain_into([&all](std::string_view piece) { all.append(piece); });
    return all;
}

std::string OutputBuffer::take_decoded() {
    if (blocks_.empty()) {
        std::string all = std::exchange(small_, std::string());
        if (!is_valid_utf8(all)) {
            all = decode_utf8_lossy(all);
        }
        return all;
    }
    // Measured first, so that the result is allocated once at its final
    // size; a string that grew while decoding would copy itself each time.
    Utf8LossyDecoder measure;
    std::size_t decoded = measure.measure(small_);
    for (const Block& block : blocks_) {
        decoded += measure.measure(std::string_view(block.data, block.used));
    }
    decoded += measure.measure_finish();
    if (!measure.replaced_any()) {
        return take();
    }
    std::string all;
    all.reserve(decoded);
    detail::advise_sequential_fill(all.data(), all.capacity());
    Utf8LossyDecoder decoder;
    drain_into([&](std::string_view piece) { decoder.decode(piece, all); });
    decoder.finish(all);
    return all;
}

}  // namespace qel
