#pragma once
// Reads a fuzzer's input as a little program: bytes, numbers and lengths taken
// in turn, zeros once the input runs out, so every input is a valid program.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return at_ >= size_; }
    std::size_t Left() const { return size_ - at_; }

    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(U16() | (static_cast<std::uint32_t>(U16()) << 16)); }
    bool Bool() { return (Byte() & 1) != 0; }

    // Up to `n` bytes, fewer at the end of the input.
    std::span<const std::uint8_t> Bytes(std::size_t n)
    {
        n = std::min(n, Left());
        std::span<const std::uint8_t> out(data_ + at_, n);
        at_ += n;
        return out;
    }
    // A 16-bit length, then that many bytes.
    std::span<const std::uint8_t> Block() { return Bytes(U16()); }
    std::span<const std::uint8_t> Rest() { return Bytes(Left()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace fuzz
