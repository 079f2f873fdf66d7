#pragma once
// Bit-level reader and writer shared by BitStream (owning, with an inline
// buffer) and BitStreamView (in-place over borrowed bytes).
//
// Bit n of a stream is the bit with mask 0x80 >> (n % 8) of byte n / 8, so the
// first bit written is the most significant bit of the first byte. Values
// wider than a byte are copied from their in-memory (little-endian) form and
// never swapped; an N-byte value takes exactly 8N bits at any bit position.
//
// Reads are a trust boundary: received datagrams are parsed with these
// functions, so every read is bounded by the written length and a failed read
// leaves the read position where it was.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#ifndef BITS_TO_BYTES
#define BITS_TO_BYTES(x) (((x) + 7) >> 3)
#endif
#ifndef BYTES_TO_BITS
#define BYTES_TO_BITS(x) ((x) << 3)
#endif

namespace RakNet {

using BitSize_t = std::uint32_t;

// Plain values that the typed Write/Read forms copy bit for bit.
template <class T>
concept BitStreamValue = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> && !std::is_array_v<T>;

// Derived supplies InlineBuffer() (its fixed buffer, or nullptr) and
// kInlineBytes; everything else is shared.
template <class Derived>
class BitStreamBase {
 public:
  // ---- accessors ----
  unsigned char* GetData() const { return data; }
  BitSize_t GetNumberOfBitsUsed() const { return numberOfBitsUsed; }
  BitSize_t GetWriteOffset() const { return numberOfBitsUsed; }
  BitSize_t GetNumberOfBytesUsed() const { return BITS_TO_BYTES(numberOfBitsUsed); }
  // Zero once the read position has been moved past the end (IgnoreBits).
  BitSize_t GetNumberOfUnreadBits() const {
    return readOffset < numberOfBitsUsed ? numberOfBitsUsed - readOffset : 0;
  }
  BitSize_t GetReadOffset() const { return readOffset; }
  void SetReadOffset(BitSize_t bits) { readOffset = bits; }
  BitSize_t GetNumberOfBitsAllocated() const { return numberOfBitsAllocated; }
  void SetNumberOfBitsAllocated(BitSize_t bits) { numberOfBitsAllocated = bits; }
  // For callers that reserved room with AddBitsAndReallocate and stored bytes
  // through GetData themselves.
  void SetWriteOffset(BitSize_t bits) { numberOfBitsUsed = bits; }

  void Reset() { numberOfBitsUsed = 0; readOffset = 0; }
  void ResetWritePointer() { numberOfBitsUsed = 0; }
  void ResetReadPointer() { readOffset = 0; }
  void AlignWriteToByteBoundary();
  void AlignReadToByteBoundary();
  // No bound test: a position past the end makes every later read fail.
  void IgnoreBits(BitSize_t numberOfBits);
  void IgnoreBytes(unsigned int numberOfBytes);

  // Borrows the bytes; the sizes stay as they are. A heap block the stream
  // owned is released rather than leaked.
  void SetData(unsigned char* bytes) {
    if (bytes != data) FreeOwnedBlock();
    data = bytes;
    copyData = false;
  }
  // A borrowing stream takes a private copy of the bytes its capacity covers.
  void AssertCopyData();

  // Makes room for n more bits after the write position.
  void AddBitsAndReallocate(BitSize_t numberOfBitsToWrite);

  // ---- writing ----
  // Whole bytes at a byte boundary that fit the room already held (a
  // message into its datagram, a payload into a pooled stream) are copied
  // here, inline: every message makes several such writes. The rest takes
  // WriteBitsAnyAlignment.
  void WriteBits(const unsigned char* bytes, BitSize_t numberOfBitsToWrite, bool rightAlignedBits = true) {
    const std::uint64_t end = static_cast<std::uint64_t>(numberOfBitsUsed) + numberOfBitsToWrite;
    if (((numberOfBitsUsed | numberOfBitsToWrite) & 7) == 0 && data != nullptr && end <= numberOfBitsAllocated) {
      std::memmove(data + (numberOfBitsUsed >> 3), bytes, numberOfBitsToWrite >> 3);
      numberOfBitsUsed = static_cast<BitSize_t>(end);
      return;
    }
    WriteBitsAnyAlignment(bytes, numberOfBitsToWrite, rightAlignedBits);
  }
  void WriteBitsAnyAlignment(const unsigned char* bytes, BitSize_t numberOfBitsToWrite, bool rightAlignedBits);
  void Write(const char* bytes, unsigned int numberOfBytes) {
    const std::uint64_t bits = static_cast<std::uint64_t>(numberOfBytes) * 8;
    if (bits > 0xFFFFFFFFu) throw std::bad_alloc();
    WriteBits(reinterpret_cast<const unsigned char*>(bytes), static_cast<BitSize_t>(bits), true);
  }
  void Write(const unsigned char* bytes, unsigned int numberOfBytes) {
    Write(reinterpret_cast<const char*>(bytes), numberOfBytes);
  }
  void Write0();
  void Write1();
  void WriteAlignedBytes(const unsigned char* bytes, unsigned int numberOfBytes);
  void WriteAlignedBytesSafe(const char* bytes, unsigned int inputLength, unsigned int maxBytesToWrite);
  void WriteAlignedVar8(const char* bytes);
  void WriteAlignedVar16(const char* bytes);
  void WriteAlignedVar32(const char* bytes);
  void WriteCompressed(const unsigned char* bytes, BitSize_t size, bool unsignedData);
  void WriteFloat16(float value, float floatMin, float floatMax);
  void PadWithZeroToByteLength(unsigned int bytes);

  // Appends bits taken from another stream's read position, advancing it.
  // Stops early when the other stream runs out of written bits.
  template <class S>
  void Write(BitStreamBase<S>* other, BitSize_t numberOfBits);
  template <class S>
  void Write(BitStreamBase<S>* other) { Write(other, other->GetNumberOfUnreadBits()); }
  template <class S>
  void Write(BitStreamBase<S>& other, BitSize_t numberOfBits) { Write(&other, numberOfBits); }
  template <class S>
  void Write(BitStreamBase<S>& other) { Write(&other); }

  // Plain values are copied bit for bit; types with a wire form of their own
  // (addresses, GUIDs) write that form.
  template <BitStreamValue T>
  void Write(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      value ? Write1() : Write0();
    } else if constexpr (requires { value.WriteToBitStream(*this); }) {
      value.WriteToBitStream(*this);
    } else {
      WriteBits(reinterpret_cast<const unsigned char*>(&value), sizeof(T) * 8, true);
    }
  }
  // Typed compressed writes treat every value as unsigned data.
  template <BitStreamValue T>
  void WriteCompressed(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      Write(value);
    } else {
      WriteCompressed(reinterpret_cast<const unsigned char*>(&value), sizeof(T) * 8, true);
    }
  }

  // ---- reading ----
  bool ReadBits(unsigned char* bytes, BitSize_t numberOfBitsToRead, bool alignBitsToRight = true);
  bool Read(char* bytes, unsigned int numberOfBytes);
  bool Read(unsigned char* bytes, unsigned int numberOfBytes) {
    return Read(reinterpret_cast<char*>(bytes), numberOfBytes);
  }
  // The bit at the read position; false without moving when none is left.
  bool ReadBit();
  bool ReadAlignedBytes(unsigned char* bytes, unsigned int numberOfBytes);
  bool ReadAlignedBytesSafe(char* bytes, int& inputLength, int maxBytesToRead);
  bool ReadAlignedBytesSafe(char* bytes, unsigned int& inputLength, unsigned int maxBytesToRead);
  bool ReadAlignedBytesSafeAlloc(char** bytes, int& inputLength, unsigned int maxBytesToRead);
  bool ReadAlignedBytesSafeAlloc(char** bytes, unsigned int& inputLength, unsigned int maxBytesToRead);
  bool ReadAlignedVar8(char* bytes);
  bool ReadAlignedVar16(char* bytes);
  bool ReadAlignedVar32(char* bytes);
  // Flag bits read before a failure stay consumed.
  bool ReadCompressed(unsigned char* bytes, BitSize_t size, bool unsignedData);
  bool ReadFloat16(float& value, float floatMin, float floatMax);
  bool SerializeFloat16(bool writeToBitstream, float& value, float floatMin, float floatMax) {
    if (writeToBitstream) {
      WriteFloat16(value, floatMin, floatMax);
      return true;
    }
    return ReadFloat16(value, floatMin, floatMax);
  }

  // Moves numberOfBits from this stream into other; false when fewer remain.
  template <class S>
  bool Read(BitStreamBase<S>* other, BitSize_t numberOfBits) {
    if (GetNumberOfUnreadBits() < numberOfBits) return false;
    other->Write(this, numberOfBits);
    return true;
  }
  template <class S>
  bool Read(BitStreamBase<S>* other) { return Read(other, GetNumberOfUnreadBits()); }
  template <class S>
  bool Read(BitStreamBase<S>& other, BitSize_t numberOfBits) { return Read(&other, numberOfBits); }
  template <class S>
  bool Read(BitStreamBase<S>& other) { return Read(&other); }

  template <BitStreamValue T>
  bool Read(T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      if (readOffset >= numberOfBitsUsed) return false;
      value = ReadBit();
      return true;
    } else if constexpr (requires { value.ReadFromBitStream(*this); }) {
      return value.ReadFromBitStream(*this);
    } else {
      return ReadBits(reinterpret_cast<unsigned char*>(&value), sizeof(T) * 8, true);
    }
  }
  template <BitStreamValue T>
  bool ReadCompressed(T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      return Read(value);
    } else {
      return ReadCompressed(reinterpret_cast<unsigned char*>(&value), sizeof(T) * 8, true);
    }
  }

  template <BitStreamValue T>
  bool Serialize(bool writeToBitstream, T& value) {
    if (writeToBitstream) {
      Write(value);
      return true;
    }
    return Read(value);
  }
  template <BitStreamValue T>
  bool SerializeCompressed(bool writeToBitstream, T& value) {
    if (writeToBitstream) {
      WriteCompressed(value);
      return true;
    }
    return ReadCompressed(value);
  }

  // ---- other ----
  // True when the bytes live in a heap block the stream frees itself.
  bool HasOwnHeapBlock() const { return OwnsHeapBlock(); }
  // A new block from rakMalloc_Ex with the used bytes (none for an empty
  // stream); returns the used bit count.
  BitSize_t CopyData(unsigned char** out) const;
  // Bits as '1'/'0' per byte, each byte followed by a space; out must hold
  // 2,048 bytes. "No bits\n" for an empty stream.
  void PrintBits(char* out) const;
  // "%02x " per used byte; out must hold 3 bytes per used byte plus one.
  void PrintHex(char* out) const;

  static void ReverseBytes(const unsigned char* in, unsigned char* out, unsigned int length);
  static void ReverseBytesInPlace(unsigned char* bytes, unsigned int length);
  static int NumberOfLeadingZeroes(std::uint8_t x);
  static int NumberOfLeadingZeroes(std::uint16_t x);
  static int NumberOfLeadingZeroes(std::uint32_t x);
  static int NumberOfLeadingZeroes(std::uint64_t x);
  static int NumberOfLeadingZeroes(std::int8_t x) { return NumberOfLeadingZeroes(static_cast<std::uint8_t>(x)); }
  static int NumberOfLeadingZeroes(std::int16_t x) { return NumberOfLeadingZeroes(static_cast<std::uint16_t>(x)); }
  static int NumberOfLeadingZeroes(std::int32_t x) { return NumberOfLeadingZeroes(static_cast<std::uint32_t>(x)); }
  static int NumberOfLeadingZeroes(std::int64_t x) { return NumberOfLeadingZeroes(static_cast<std::uint64_t>(x)); }
  // Values are never byte-swapped on this little-endian platform.
  static bool DoEndianSwap() { return false; }
  static bool IsNetworkOrder() { return false; }
  static bool IsNetworkOrderInternal() { return false; }
  void EndianSwapBytes(int, int) {}
  void AssertStreamEmpty() {}

 protected:
  BitStreamBase() = default;
  ~BitStreamBase() = default;
  BitStreamBase(const BitStreamBase&) = default;
  BitStreamBase& operator=(const BitStreamBase&) = default;

  // The aligned-var forms store and load whole bytes at position / 8.
  void WriteWholeBytesAtWritePosition(const char* bytes, unsigned int n);
  bool ReadWholeBytesAtReadPosition(char* out, unsigned int n);

  // A block from rakMalloc_Ex; an allocator that fails raises std::bad_alloc
  // after the out-of-memory notification.
  static unsigned char* AllocateBlock(std::size_t bytes);
  // Releases a heap block the stream owns (never the inline buffer).
  void FreeOwnedBlock();
  bool OwnsHeapBlock() const { return copyData && data != nullptr && data != InlineBuffer(); }
  unsigned char* InlineBuffer() const { return static_cast<const Derived*>(this)->InlineBufferPtr(); }

  BitSize_t numberOfBitsUsed = 0;
  BitSize_t numberOfBitsAllocated = 0;
  BitSize_t readOffset = 0;
  unsigned char* data = nullptr;
  bool copyData = true;

  template <class>
  friend class BitStreamBase;
};

template <class Derived>
template <class S>
void BitStreamBase<Derived>::Write(BitStreamBase<S>* other, BitSize_t numberOfBits) {
  // Never take more than the other stream holds, whatever the caller asked.
  const BitSize_t available = other->GetNumberOfUnreadBits();
  if (numberOfBits > available) numberOfBits = available;
  if (numberOfBits == 0) return;
  AddBitsAndReallocate(numberOfBits);

  if ((other->readOffset & 7) == 0 && (numberOfBitsUsed & 7) == 0) {
    const BitSize_t bytes = numberOfBits >> 3;
    if (bytes > 0) {
      __builtin_memcpy(data + (numberOfBitsUsed >> 3), other->data + (other->readOffset >> 3), bytes);
      numberOfBits -= bytes << 3;
      other->readOffset += bytes << 3;
      numberOfBitsUsed += bytes << 3;
    }
  }
  while (numberOfBits-- > 0 && other->readOffset < other->numberOfBitsUsed) {
    const BitSize_t bitIndex = numberOfBitsUsed & 7;
    const bool bit = (other->data[other->readOffset >> 3] & (0x80 >> (other->readOffset & 7))) != 0;
    if (bitIndex == 0) {
      data[numberOfBitsUsed >> 3] = bit ? 0x80 : 0x00;
    } else if (bit) {
      data[numberOfBitsUsed >> 3] |= static_cast<unsigned char>(0x80 >> bitIndex);
    }
    ++other->readOffset;
    ++numberOfBitsUsed;
  }
}

}  // namespace RakNet
