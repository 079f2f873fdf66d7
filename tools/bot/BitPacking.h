#pragma once
// The bot's own bit packing, kept apart from the server's bit streams so that
// a fault in either shows up as a disagreement on the wire. Bits fill each
// byte from its most significant bit down; multi-byte integers go low byte
// first.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zavo_bot {

class BitWriter {
 public:
  void Bit(bool value) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (value) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (bits_ % 8));
    ++bits_;
  }
  void Byte(std::uint8_t value) {
    for (int i = 7; i >= 0; --i) Bit(((value >> i) & 1) != 0);
  }
  void Bytes(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) Byte(b);
  }
  void Bytes(std::string_view text) {
    for (char c : text) Byte(static_cast<std::uint8_t>(c));
  }
  template <typename T>
  void Le(T value) {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    // The machine is little-endian; memory order is the wire order.
    for (unsigned char b : raw) Byte(b);
  }
  void AlignToByte() { bits_ = (bits_ + 7) / 8 * 8; }
  // u16 length and the bytes.
  void Text(std::string_view text) {
    Le(static_cast<std::uint16_t>(text.size()));
    Bytes(text);
  }
  // u16 length in code units and the units.
  void WideText(std::u16string_view text) {
    Le(static_cast<std::uint16_t>(text.size()));
    for (char16_t unit : text) Le(static_cast<std::uint16_t>(unit));
  }

  std::size_t BitCount() const { return bits_; }
  const std::vector<std::uint8_t>& Data() const { return bytes_; }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t bits_ = 0;
};

// Every read reports whether the bits were there; a failed read leaves its
// output untouched and the position where it was.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes, std::size_t startBit = 0)
      : bytes_(bytes), bit_(startBit) {}

  std::size_t BitsLeft() const { return bytes_.size() * 8 > bit_ ? bytes_.size() * 8 - bit_ : 0; }
  std::size_t BitPosition() const { return bit_; }
  bool AtEnd() const { return BitsLeft() == 0; }

  bool Bit(bool& out) {
    if (BitsLeft() < 1) return false;
    out = (bytes_[bit_ / 8] & (0x80u >> (bit_ % 8))) != 0;
    ++bit_;
    return true;
  }
  bool Byte(std::uint8_t& out) {
    if (BitsLeft() < 8) return false;
    std::uint8_t value = 0;
    for (int i = 0; i < 8; ++i) {
      value = static_cast<std::uint8_t>(value << 1 | ((bytes_[bit_ / 8] >> (7 - bit_ % 8)) & 1));
      ++bit_;
    }
    out = value;
    return true;
  }
  template <typename T>
  bool Le(T& out) {
    if (BitsLeft() < sizeof(T) * 8) return false;
    unsigned char raw[sizeof(T)];
    for (unsigned char& b : raw) Byte(b);
    std::memcpy(&out, raw, sizeof(T));
    return true;
  }
  bool Bytes(std::size_t n, std::string& out) {
    if (BitsLeft() < n * 8) return false;
    out.resize(n);
    for (char& c : out) {
      std::uint8_t b = 0;
      Byte(b);
      c = static_cast<char>(b);
    }
    return true;
  }
  bool Text(std::string& out) {
    const std::size_t start = bit_;
    std::uint16_t n = 0;
    if (!Le(n) || !Bytes(n, out)) {
      bit_ = start;
      return false;
    }
    return true;
  }
  void AlignToByte() { bit_ = (bit_ + 7) / 8 * 8; }
  // What is left, from the next byte boundary.
  std::vector<std::uint8_t> RestFromByteBoundary() const {
    const std::size_t from = (bit_ + 7) / 8;
    if (from >= bytes_.size()) return {};
    return {bytes_.begin() + static_cast<std::ptrdiff_t>(from), bytes_.end()};
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t bit_;
};

}  // namespace zavo_bot
