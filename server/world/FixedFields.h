#pragma once
// Whole-byte fields of a game message. Fixed-layout heads are gathered into
// a small buffer and appended with one reservation and one copy.

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "raknet/BitStream.h"
#include "zavo/Types.h"

namespace qor {

// Appends n whole bytes: a plain copy at a byte-aligned write position, a
// bit-wise write elsewhere.
inline void AppendBytes(RakNet::BitStream& out, const void* bytes, std::size_t n) {
  if (n == 0) return;
  const RakNet::BitSize_t position = out.GetWriteOffset();
  const auto bits = static_cast<RakNet::BitSize_t>(n * 8);
  if ((position & 7) != 0) {
    out.WriteBits(static_cast<const unsigned char*>(bytes), bits, true);
    return;
  }
  out.AddBitsAndReallocate(bits);
  std::memcpy(out.GetData() + position / 8, bytes, n);
  out.SetWriteOffset(position + bits);
}

// Fixed-layout fields gathered into one small buffer and appended with one
// store, so a message's fixed head costs one reservation.
class FixedFields {
 public:
  template <class T>
  FixedFields& Put(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (size_ + sizeof value > kCapacity) throw std::length_error("message head too long");
    std::memcpy(bytes_ + size_, &value, sizeof value);
    size_ += sizeof value;
    return *this;
  }
  template <class T>
  FixedFields& Put(const zavo::_vector3<T>& v) {
    return Put(v.x).Put(v.y).Put(v.z);
  }
  void AppendTo(RakNet::BitStream& out) const { AppendBytes(out, bytes_, size_); }
  std::size_t Size() const { return size_; }

 private:
  static constexpr std::size_t kCapacity = 48;
  unsigned char bytes_[kCapacity];
  std::size_t size_ = 0;
};

}  // namespace qor
