#pragma once
// What the tests of the world's smaller kinds (blips, checkpoints, markers,
// colshapes, labels, dummies, objects, pickups, peds) share: the sends one
// operation queued, and an expected-bits builder for messages and records
// that do not end on a byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include "WorldTestSupport.h"
#include "raknet/BitStream.h"

namespace kindtest {

using Bytes = worldtest::Bytes;
using V = zavo::_vector3<float>;

// Bytes and the exact bit count of a message or record.
struct Bits {
  Bytes bytes;
  std::uint32_t bits = 0;

  bool operator==(const Bits&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Bits& b) {
    os << b.bits << " bits:";
    for (std::uint8_t byte : b.bytes) os << ' ' << std::hex << static_cast<int>(byte) << std::dec;
    return os;
  }
};

// Expected content, little-endian fields packed most significant bit first,
// written independently of the bit stream under test.
class BitBuilder {
 public:
  BitBuilder& Bit(bool bit) {
    if (bits_.bits % 8 == 0) bits_.bytes.push_back(0);
    if (bit) bits_.bytes.back() |= static_cast<std::uint8_t>(0x80 >> (bits_.bits % 8));
    ++bits_.bits;
    return *this;
  }
  BitBuilder& Byte(std::uint8_t byte) {
    for (int i = 7; i >= 0; --i) Bit(((byte >> i) & 1) != 0);
    return *this;
  }
  template <class T>
  BitBuilder& Put(T value) {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    for (unsigned char byte : raw) Byte(byte);
    return *this;
  }
  BitBuilder& Put(const V& v) { return Put(v.x).Put(v.y).Put(v.z); }
  BitBuilder& Text(const std::string& text) {
    Put(static_cast<std::uint16_t>(text.size()));
    for (char c : text) Byte(static_cast<std::uint8_t>(c));
    return *this;
  }
  BitBuilder& Append(const Bits& more) {
    for (std::uint32_t i = 0; i < more.bits; ++i) Bit(((more.bytes[i / 8] >> (7 - i % 8)) & 1) != 0);
    return *this;
  }
  // The variables block of an entity without variables.
  BitBuilder& NoVariables() { return Put<std::uint32_t>(0); }
  operator Bits() const { return bits_; }

 private:
  Bits bits_;
};

// A game message: the header, then what the caller adds.
inline BitBuilder Message(qor::GameMessageId id) {
  BitBuilder b;
  b.Put<std::uint8_t>(0xD2).Put(static_cast<std::uint16_t>(id));
  return b;
}

inline Bits BitsOf(const nettest::Sent& s) { return {s.bytes, s.bits}; }

template <class Write>
Bits Written(Write&& write) {
  RakNet::BitStream out;
  write(out);
  return {Bytes(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed()),
          static_cast<std::uint32_t>(out.GetNumberOfBitsUsed())};
}

// The send path, with nothing left over from an earlier test; the entities of
// the kinds under test are destroyed when each test ends.
class KindTest : public ::testing::Test {
 protected:
  explicit KindTest(std::initializer_list<qor::entity_t> kinds) : kinds_(kinds) {}
  void SetUp() override { worldtest::SendPath::Get().Flush(); }
  void TearDown() override {
    for (qor::entity_t kind : kinds_) worldtest::DestroyAll(kind);
    worldtest::SendPath::Get().Flush();
  }

  // What one operation sent.
  static std::vector<nettest::Sent> SendsOf(const std::function<void()>& op) {
    worldtest::SendPath::Get().Flush();
    op();
    return worldtest::SendPath::Get().FlushSends();
  }
  static nettest::Sent OnlySend(const std::function<void()>& op) {
    auto sends = SendsOf(op);
    EXPECT_EQ(sends.size(), 1u);
    return sends.empty() ? nettest::Sent{} : sends[0];
  }

 private:
  std::vector<qor::entity_t> kinds_;
};

}  // namespace kindtest
