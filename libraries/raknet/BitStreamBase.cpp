/*
 * Moves bits between caller memory and a stream's buffer at any bit position, growing the buffer
 * on demand. Writes get room from AddBitsAndReallocate, store at numberOfBitsUsed and advance it;
 * reads check their length against numberOfBitsUsed, then copy from readOffset and advance that.
 * The compressed, length-prefixed and float forms are layered on these primitives, and their
 * readers mirror the writers' bit layout. Growth turns a borrowing stream into an owning one.
 */
#include "raknet/BitStreamBase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "raknet/BitStream.h"
#include "raknet/BitStreamView.h"
#include "raknet/RakMemoryOverride.h"

namespace RakNet {

namespace {

// Equals 131,072 bytes: a need up to here is doubled, a larger one gets this much extra, so big
// streams do not double their memory at each step.
constexpr std::uint64_t kDoublingLimitBits = 1048576;
constexpr unsigned int kAllocLine = __LINE__;

unsigned char* ReallocBlock(unsigned char* block, std::size_t bytes) {
  void* p = rakRealloc_Ex(block, bytes, "", kAllocLine);
  if (p == nullptr) {
    notifyOutOfMemory("", kAllocLine);
    throw std::bad_alloc();
  }
  return static_cast<unsigned char*>(p);
}

// Saturating, so a huge skip cannot wrap the position back into the data.
BitSize_t AddSaturated(BitSize_t a, std::uint64_t b) {
  const std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
  return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<BitSize_t>(sum);
}

}  // namespace

template <class D>
unsigned char* BitStreamBase<D>::AllocateBlock(std::size_t bytes) {
  void* p = rakMalloc_Ex(bytes, "", kAllocLine);
  if (p == nullptr) {
    notifyOutOfMemory("", kAllocLine);
    throw std::bad_alloc();
  }
  return static_cast<unsigned char*>(p);
}

// data still holds the freed address afterwards, so the caller must replace it at once or be
// ending the stream's life.
template <class D>
void BitStreamBase<D>::FreeOwnedBlock() {
  if (OwnsHeapBlock()) rakFree_Ex(data, "", kAllocLine);
}

template <class D>
void BitStreamBase<D>::AlignWriteToByteBoundary() {
  // With 11 bits used, partial is 3: the mask's low byte, 0xE0, keeps the top three bits of byte
  // 1, and the count moves on by 5 to 16. The partial byte already exists, so no room is
  // requested.
  const BitSize_t partial = numberOfBitsUsed & 7;
  if (partial == 0) return;
  // Skipped bits are zero on the wire, whatever an earlier unaligned write left.
  data[numberOfBitsUsed >> 3] &= static_cast<unsigned char>(0xFF00 >> partial);
  numberOfBitsUsed = AddSaturated(numberOfBitsUsed, 8 - partial);
}

template <class D>
void BitStreamBase<D>::AlignReadToByteBoundary() {
  const BitSize_t partial = readOffset & 7;
  if (partial != 0) readOffset = AddSaturated(readOffset, 8 - partial);
}

template <class D>
void BitStreamBase<D>::IgnoreBits(BitSize_t numberOfBits) {
  readOffset = AddSaturated(readOffset, numberOfBits);
}

template <class D>
void BitStreamBase<D>::IgnoreBytes(unsigned int numberOfBytes) {
  readOffset = AddSaturated(readOffset, static_cast<std::uint64_t>(numberOfBytes) * 8);
}

template <class D>
void BitStreamBase<D>::AssertCopyData() {
  if (copyData) return;
  copyData = true;
  // With no capacity there is nothing to copy, and a borrowed pointer left in data would now pass
  // for an owned block and be freed.
  if (numberOfBitsAllocated == 0) {
    data = nullptr;
    return;
  }
  const std::size_t bytes = BITS_TO_BYTES(static_cast<std::size_t>(numberOfBitsAllocated));
  unsigned char* block = AllocateBlock(bytes);
  if (data != nullptr) std::memcpy(block, data, bytes);
  data = block;
}

template <class D>
void BitStreamBase<D>::AddBitsAndReallocate(BitSize_t numberOfBitsToWrite) {
  // Summed in 64 bits, because two 32-bit counts can wrap. Zero is turned away first, as the byte
  // comparison below subtracts one from it.
  const std::uint64_t needed = static_cast<std::uint64_t>(numberOfBitsUsed) + numberOfBitsToWrite;
  if (needed == 0) return;

  // Compared in bytes, since the last byte is there in full: 12 allocated bits and 15 needed both
  // end in byte 1, so the capacity is merely raised to 15.
  const bool fits = numberOfBitsAllocated > 0 && data != nullptr &&
                    (numberOfBitsAllocated - 1) / 8 >= (needed - 1) / 8;
  if (fits) {
    numberOfBitsAllocated = static_cast<BitSize_t>(std::max<std::uint64_t>(numberOfBitsAllocated, needed));
    return;
  }

  // A stream filled to 2,048 bits that needs one more gets 4,098 bits, held in 513 bytes;
  // 2,000,000 needed bits get 3,048,576. A result past 32 bits cannot be recorded in
  // numberOfBitsAllocated, hence the exception.
  const std::uint64_t newCapacity = needed <= kDoublingLimitBits ? needed * 2 : needed + kDoublingLimitBits;
  if (newCapacity > 0xFFFFFFFFu) {
    notifyOutOfMemory("", kAllocLine);
    throw std::bad_alloc();
  }
  const std::size_t newBytes = BITS_TO_BYTES(static_cast<std::size_t>(newCapacity));
  const std::size_t oldBytes = BITS_TO_BYTES(static_cast<std::size_t>(numberOfBitsAllocated));
  unsigned char* const inlineBuffer = InlineBuffer();

  // The inline buffer did not come from the allocator, so it must not reach ReallocBlock: its
  // bytes are copied into a new block, or stay put when the new size still fits.
  if (data != nullptr && data == inlineBuffer) {
    if (newBytes > D::kInlineBytes) {
      unsigned char* block = AllocateBlock(newBytes);
      std::memcpy(block, inlineBuffer, std::min(oldBytes, D::kInlineBytes));
      data = block;
    }
  } else if (!copyData || data == nullptr) {
    // Borrowed bytes (or none): the stream must own what it grows, so it
    // carries the borrowed bytes over into memory of its own.
    const std::size_t keep = data != nullptr ? std::min(oldBytes, newBytes) : 0;
    unsigned char* target;
    if (inlineBuffer != nullptr && newBytes <= D::kInlineBytes) {
      target = inlineBuffer;
    } else {
      target = AllocateBlock(newBytes);
    }
    if (keep > 0) std::memmove(target, data, keep);
    data = target;
    copyData = true;
  } else {
    data = ReallocBlock(data, newBytes);
  }

  std::uint64_t capacity = std::max<std::uint64_t>(numberOfBitsAllocated, newCapacity);
  if (data == inlineBuffer) capacity = std::max<std::uint64_t>(capacity, D::kInlineBytes * 8);
  numberOfBitsAllocated = static_cast<BitSize_t>(capacity);
}

template <class D>
void BitStreamBase<D>::WriteBitsAnyAlignment(const unsigned char* in, BitSize_t count, bool rightAlignedBits) {
  if (count == 0) return;
  // This may move the block, so in must not point into the stream's own buffer.
  AddBitsAndReallocate(count);

  const BitSize_t shift = numberOfBitsUsed & 7;
  if (shift == 0 && (count & 7) == 0) {
    std::memcpy(data + (numberOfBitsUsed >> 3), in, count >> 3);
    numberOfBitsUsed += count;
    return;
  }
  // shift holds for the whole loop, because only the last pass can add fewer than 8 bits.
  // Appending the 3 right-aligned bits of the value 5 at position 6: the byte becomes 0xA0, its
  // top two bits go in as 0x02, and the third spills into the next byte as 0x80.
  while (count > 0) {
    unsigned char byte = *in++;
    if (count < 8 && rightAlignedBits) byte = static_cast<unsigned char>(byte << (8 - count));
    const BitSize_t bitsOfThisByte = count < 8 ? count : 8;
    if (shift == 0) {
      data[numberOfBitsUsed >> 3] = byte;
    } else {
      // ORing keeps the bits already in this byte and needs those after them to be zero. A new
      // byte is begun by assignment instead, so old buffer contents do not show through.
      data[numberOfBitsUsed >> 3] |= static_cast<unsigned char>(byte >> shift);
      // Without this test, a write that ends inside the current byte would touch the one after it,
      // which may lie past the room asked for.
      if (bitsOfThisByte > 8 - shift) {
        data[(numberOfBitsUsed >> 3) + 1] = static_cast<unsigned char>(byte << (8 - shift));
      }
    }
    numberOfBitsUsed += bitsOfThisByte;
    count -= bitsOfThisByte;
  }
}

template <class D>
void BitStreamBase<D>::Write0() {
  AddBitsAndReallocate(1);
  if ((numberOfBitsUsed & 7) == 0) data[numberOfBitsUsed >> 3] = 0;
  ++numberOfBitsUsed;
}

template <class D>
void BitStreamBase<D>::Write1() {
  AddBitsAndReallocate(1);
  const BitSize_t bitIndex = numberOfBitsUsed & 7;
  if (bitIndex == 0) {
    data[numberOfBitsUsed >> 3] = 0x80;
  } else {
    data[numberOfBitsUsed >> 3] |= static_cast<unsigned char>(0x80 >> bitIndex);
  }
  ++numberOfBitsUsed;
}

template <class D>
void BitStreamBase<D>::WriteAlignedBytes(const unsigned char* bytes, unsigned int numberOfBytes) {
  AlignWriteToByteBoundary();
  Write(reinterpret_cast<const char*>(bytes), numberOfBytes);
}

// The prefix carries the full inputLength even when only maxBytesToWrite bytes follow, so the
// reader has to clamp with the same limit to stay in step. An empty input is a bare zero length
// without alignment, which ReadAlignedBytesSafe matches by returning before it aligns.
template <class D>
void BitStreamBase<D>::WriteAlignedBytesSafe(const char* bytes, unsigned int inputLength,
                                             unsigned int maxBytesToWrite) {
  if (bytes == nullptr || inputLength == 0) {
    WriteCompressed(static_cast<std::uint32_t>(0));
    return;
  }
  WriteCompressed(static_cast<std::uint32_t>(inputLength));
  WriteAlignedBytes(reinterpret_cast<const unsigned char*>(bytes), std::min(inputLength, maxBytesToWrite));
}

// The position must be byte-aligned beforehand: at 3 used bits and n = 1 the copy starts at byte
// 0, over those bits, and the count goes to 11.
template <class D>
void BitStreamBase<D>::WriteWholeBytesAtWritePosition(const char* bytes, unsigned int n) {
  AddBitsAndReallocate(n * 8);
  std::memcpy(data + (numberOfBitsUsed >> 3), bytes, n);
  numberOfBitsUsed += n * 8;
}

template <class D>
void BitStreamBase<D>::WriteAlignedVar8(const char* bytes) { WriteWholeBytesAtWritePosition(bytes, 1); }

template <class D>
void BitStreamBase<D>::WriteAlignedVar16(const char* bytes) { WriteWholeBytesAtWritePosition(bytes, 2); }

template <class D>
void BitStreamBase<D>::WriteAlignedVar32(const char* bytes) { WriteWholeBytesAtWritePosition(bytes, 4); }

// Drops high-order filler bytes, starting from the last in memory, the most significant on a
// little-endian machine. Each dropped byte costs a 1 bit; the first other byte costs a 0 bit and
// is sent whole with all below it. As 32-bit unsigned values, 5 takes four 1 bits and a nibble, 8
// bits in all, and 300 takes 1, 1, 0 and two bytes, 19 bits.
template <class D>
void BitStreamBase<D>::WriteCompressed(const unsigned char* in, BitSize_t size, bool unsignedData) {
  const unsigned char byteMatch = unsignedData ? 0x00 : 0xFF;
  int currentByte = static_cast<int>(BITS_TO_BYTES(size)) - 1;
  if (currentByte < 0) return;
  for (; currentByte > 0; --currentByte) {
    if (in[currentByte] == byteMatch) {
      Write1();
    } else {
      Write0();
      WriteBits(in, static_cast<BitSize_t>(currentByte + 1) * 8, true);
      return;
    }
  }
  const bool nibbleOnly = unsignedData ? (in[0] & 0xF0) == 0x00 : (in[0] & 0xF0) == 0xF0;
  if (nibbleOnly) {
    Write1();
    WriteBits(in, 4, true);
  } else {
    Write0();
    WriteBits(in, 8, true);
  }
}

// Maps the range onto 0 to 65535 and truncates: 0.5 in the range 0 to 1 gives 32767.5, stored as
// 32767. The clamps come before the cast because converting an out-of-range float to an integer is
// undefined.
template <class D>
void BitStreamBase<D>::WriteFloat16(float value, float floatMin, float floatMax) {
  float percentile = 65535.0f * (value - floatMin) / (floatMax - floatMin);
  if (!(percentile >= 0.0f)) percentile = 0.0f;  // also catches NaN
  if (percentile > 65535.0f) percentile = 65535.0f;
  Write(static_cast<std::uint16_t>(percentile));
}

// At 10 used bits and a target of 4, alignment brings the count to 16 and two zero bytes bring it
// to 32. A target of 2 is already met, so the count stays at 10.
template <class D>
void BitStreamBase<D>::PadWithZeroToByteLength(unsigned int bytes) {
  if (GetNumberOfBytesUsed() >= bytes) return;
  AlignWriteToByteBoundary();
  const unsigned int missing = bytes - GetNumberOfBytesUsed();
  AddBitsAndReallocate(missing * 8);
  std::memset(data + (numberOfBitsUsed >> 3), 0, missing);
  numberOfBitsUsed += missing * 8;
}

template <class D>
bool BitStreamBase<D>::ReadBits(unsigned char* out, BitSize_t count, bool alignBitsToRight) {
  if (count == 0) return false;
  // Tested in 64 bits and before anything moves, so a huge count cannot wrap under the limit, and
  // a refused read changes neither out nor readOffset.
  if (static_cast<std::uint64_t>(readOffset) + count > numberOfBitsUsed) return false;

  const BitSize_t shift = readOffset & 7;
  if (shift == 0 && (count & 7) == 0) {
    std::memcpy(out, data + (readOffset >> 3), count >> 3);
    readOffset += count;
    return true;
  }
  std::memset(out, 0, BITS_TO_BYTES(count));
  // Undoes the write loop: with 0x02, 0x80 in the data and 3 bits wanted at position 6, the two
  // parts join to 0xA0, the mask 0xE0 keeps three bits, and the shift by 5 gives 5 again.
  for (BitSize_t i = 0; count > 0; ++i) {
    const BitSize_t byteIndex = readOffset >> 3;
    out[i] = static_cast<unsigned char>(data[byteIndex] << shift);
    if (shift > 0 && count > 8 - shift) out[i] |= static_cast<unsigned char>(data[byteIndex + 1] >> (8 - shift));
    if (count >= 8) {
      count -= 8;
      readOffset += 8;
    } else {
      // Only the wanted bits: high-order, or shifted down to the low ones.
      out[i] &= static_cast<unsigned char>(0xFF00 >> count);
      if (alignBitsToRight) out[i] = static_cast<unsigned char>(out[i] >> (8 - count));
      readOffset += count;
      count = 0;
    }
  }
  return true;
}

template <class D>
bool BitStreamBase<D>::Read(char* bytes, unsigned int numberOfBytes) {
  const std::uint64_t bits = static_cast<std::uint64_t>(numberOfBytes) * 8;
  if ((readOffset & 7) != 0) {
    if (bits > 0xFFFFFFFFu) return false;
    return ReadBits(reinterpret_cast<unsigned char*>(bytes), static_cast<BitSize_t>(bits), true);
  }
  if (static_cast<std::uint64_t>(readOffset) + bits > numberOfBitsUsed) return false;
  if (numberOfBytes > 0) std::memcpy(bytes, data + (readOffset >> 3), numberOfBytes);
  readOffset += static_cast<BitSize_t>(bits);
  return true;
}

template <class D>
bool BitStreamBase<D>::ReadBit() {
  if (readOffset >= numberOfBitsUsed) return false;
  const bool bit = (data[readOffset >> 3] & (0x80 >> (readOffset & 7))) != 0;
  ++readOffset;
  return bit;
}

template <class D>
bool BitStreamBase<D>::ReadAlignedBytes(unsigned char* bytes, unsigned int numberOfBytes) {
  if (numberOfBytes == 0) return false;
  AlignReadToByteBoundary();
  const std::uint64_t bits = static_cast<std::uint64_t>(numberOfBytes) * 8;
  if (static_cast<std::uint64_t>(readOffset) + bits > numberOfBitsUsed) return false;
  std::memcpy(bytes, data + (readOffset >> 3), numberOfBytes);
  readOffset += static_cast<BitSize_t>(bits);
  return true;
}

template <class D>
bool BitStreamBase<D>::ReadAlignedBytesSafe(char* bytes, unsigned int& inputLength, unsigned int maxBytesToRead) {
  if (!ReadCompressed(inputLength)) return false;
  if (inputLength > maxBytesToRead) inputLength = maxBytesToRead;
  if (inputLength == 0) return true;
  return ReadAlignedBytes(reinterpret_cast<unsigned char*>(bytes), inputLength);
}

template <class D>
bool BitStreamBase<D>::ReadAlignedBytesSafe(char* bytes, int& inputLength, int maxBytesToRead) {
  if (!ReadCompressed(inputLength)) return false;
  // The prefix is decoded as unsigned data, so one with its top bit set arrives here as a negative
  // number and passes under this clamp.
  if (inputLength > maxBytesToRead) inputLength = maxBytesToRead;
  if (inputLength == 0) return true;
  if (inputLength < 0) return false;  // a negative length is never a byte count
  return ReadAlignedBytes(reinterpret_cast<unsigned char*>(bytes), static_cast<unsigned int>(inputLength));
}

// *bytes goes to rakFree_Ex on entry, so it must be initialised. On success with a nonzero length
// the caller owns the new block; a zero length returns true with *bytes null.
template <class D>
bool BitStreamBase<D>::ReadAlignedBytesSafeAlloc(char** bytes, unsigned int& inputLength,
                                                 unsigned int maxBytesToRead) {
  rakFree_Ex(*bytes, "", kAllocLine);
  *bytes = nullptr;
  if (!ReadCompressed(inputLength)) return false;
  if (inputLength > maxBytesToRead) inputLength = maxBytesToRead;
  if (inputLength == 0) return true;
  // Refuse a length the stream cannot hold before allocating for it.
  const BitSize_t alignedOffset = (readOffset & 7) ? AddSaturated(readOffset, 8 - (readOffset & 7)) : readOffset;
  if (static_cast<std::uint64_t>(alignedOffset) + static_cast<std::uint64_t>(inputLength) * 8 > numberOfBitsUsed) {
    readOffset = alignedOffset;  // the alignment step stays, as in ReadAlignedBytes
    return false;
  }
  *bytes = reinterpret_cast<char*>(AllocateBlock(inputLength));
  return ReadAlignedBytes(reinterpret_cast<unsigned char*>(*bytes), inputLength);
}

template <class D>
bool BitStreamBase<D>::ReadAlignedBytesSafeAlloc(char** bytes, int& inputLength, unsigned int maxBytesToRead) {
  unsigned int length = 0;
  const bool ok = ReadAlignedBytesSafeAlloc(bytes, length, maxBytesToRead);
  inputLength = static_cast<int>(length);
  return ok;
}

// Copying starts at the byte that holds the read position, so callers align first: at offset 3
// with n = 2 it takes bytes 0 and 1 and moves to 19.
template <class D>
bool BitStreamBase<D>::ReadWholeBytesAtReadPosition(char* out, unsigned int n) {
  const std::uint64_t firstByte = readOffset >> 3;
  if ((firstByte + n) * 8 > numberOfBitsUsed) return false;
  std::memcpy(out, data + firstByte, n);
  readOffset = AddSaturated(readOffset, n * 8);
  return true;
}

template <class D>
bool BitStreamBase<D>::ReadAlignedVar8(char* bytes) { return ReadWholeBytesAtReadPosition(bytes, 1); }

template <class D>
bool BitStreamBase<D>::ReadAlignedVar16(char* bytes) { return ReadWholeBytesAtReadPosition(bytes, 2); }

template <class D>
bool BitStreamBase<D>::ReadAlignedVar32(char* bytes) { return ReadWholeBytesAtReadPosition(bytes, 4); }

template <class D>
bool BitStreamBase<D>::ReadCompressed(unsigned char* out, BitSize_t size, bool unsignedData) {
  const unsigned char byteMatch = unsignedData ? 0x00 : 0xFF;
  const unsigned char halfByteMatch = unsignedData ? 0x00 : 0xF0;
  int currentByte = static_cast<int>(BITS_TO_BYTES(size)) - 1;
  if (currentByte < 0) return false;
  // Follows WriteCompressed flag by flag: a 1 restores a filler byte, a 0 means this byte and all
  // below it follow in full. Bytes are filled from the top, so a failure midway can leave out
  // partly written.
  for (; currentByte > 0; --currentByte) {
    bool flag;
    if (!Read(flag)) return false;
    if (flag) {
      out[currentByte] = byteMatch;
    } else {
      return ReadBits(out, static_cast<BitSize_t>(currentByte + 1) * 8, true);
    }
  }
  bool flag;
  if (!Read(flag)) return false;
  if (flag) {
    if (!ReadBits(out, 4, true)) return false;
    out[0] |= halfByteMatch;
    return true;
  }
  return ReadBits(out, 8, true);
}

template <class D>
bool BitStreamBase<D>::ReadFloat16(float& value, float floatMin, float floatMax) {
  std::uint16_t quantised;
  if (!Read(quantised)) return false;
  value = floatMin + (static_cast<float>(quantised) / 65535.0f) * (floatMax - floatMin);
  if (value < floatMin) value = floatMin;
  if (value > floatMax) value = floatMax;
  return true;
}

template <class D>
BitSize_t BitStreamBase<D>::CopyData(unsigned char** out) const {
  if (numberOfBitsUsed == 0) {
    *out = nullptr;
    return 0;
  }
  const std::size_t bytes = BITS_TO_BYTES(numberOfBitsUsed);
  *out = AllocateBlock(bytes);
  std::memcpy(*out, data, bytes);
  return numberOfBitsUsed;
}

template <class D>
void BitStreamBase<D>::PrintBits(char* out) const {
  if (numberOfBitsUsed == 0) {
    std::strcpy(out, "No bits\n");
    return;
  }
  std::size_t pos = 0;
  const BitSize_t usedBytes = BITS_TO_BYTES(numberOfBitsUsed);
  // Each pass adds at most 9 characters, so a long stream is cut after 223 bytes, at 2,007
  // characters, which leaves room for the newline and terminator.
  for (BitSize_t byte = 0; byte < usedBytes && pos < 2000; ++byte) {
    const int stop = byte == usedBytes - 1 ? 8 - static_cast<int>(((numberOfBitsUsed - 1) & 7) + 1) : 0;
    for (int bit = 7; bit >= stop; --bit) out[pos++] = (data[byte] >> bit) & 1 ? '1' : '0';
    out[pos++] = ' ';
  }
  out[pos++] = '\n';
  out[pos] = '\0';
}

template <class D>
void BitStreamBase<D>::PrintHex(char* out) const {
  std::size_t pos = 0;
  const BitSize_t usedBytes = BITS_TO_BYTES(numberOfBitsUsed);
  for (BitSize_t byte = 0; byte < usedBytes; ++byte) {
    std::snprintf(out + pos, 4, "%02x ", data[byte]);
    pos += 3;
  }
  out[pos] = '\0';
}

template <class D>
void BitStreamBase<D>::ReverseBytes(const unsigned char* in, unsigned char* out, unsigned int length) {
  for (unsigned int i = 0; i < length; ++i) out[i] = in[length - i - 1];
}

template <class D>
void BitStreamBase<D>::ReverseBytesInPlace(unsigned char* bytes, unsigned int length) {
  std::reverse(bytes, bytes + length);
}

// __builtin_clz is undefined for 0, so that case is answered apart. The argument is widened to 32
// bits and 24 takes off the added zeros: 1 gives 31 - 24 = 7.
template <class D>
int BitStreamBase<D>::NumberOfLeadingZeroes(std::uint8_t x) {
  return x == 0 ? 8 : __builtin_clz(x) - 24;
}

template <class D>
int BitStreamBase<D>::NumberOfLeadingZeroes(std::uint16_t x) {
  return x == 0 ? 16 : __builtin_clz(x) - 16;
}

template <class D>
int BitStreamBase<D>::NumberOfLeadingZeroes(std::uint32_t x) {
  return x == 0 ? 32 : __builtin_clz(x);
}

template <class D>
int BitStreamBase<D>::NumberOfLeadingZeroes(std::uint64_t x) {
  return x == 0 ? 64 : __builtin_clzll(x);
}

// The member bodies are defined in this source file, so other files can link to them only through
// these instantiations; another class built on the base needs its own line.
template class BitStreamBase<BitStream>;
template class BitStreamBase<BitStreamView>;

}  // namespace RakNet
