#pragma once
// The transport's string: one pointer to a shared, reference-counted record,
// copied by sharing and copied on write. Records are recycled through a
// process-wide free list instead of being freed, so steady use costs no heap
// traffic. Also home of the length-prefixed wire form of a text and of the
// wildcard address match of the security exception list.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "raknet/SpinLock.h"

namespace RakNet {

class RakString {
 public:
  static constexpr std::size_t kSmallStringBytes = 100;

  struct SharedString {
    SpinLock* refCountMutex;  // separate heap object, null for the empty record
    unsigned int refCount;
    std::size_t bytesUsed;  // size of the buffer c_str points at
    char* bigString;        // heap buffer when bytesUsed > kSmallStringBytes
    char* c_str;
    char smallString[kSmallStringBytes];
  };

  RakString();
  // printf-style construction.
  explicit RakString(const char* format, ...) __attribute__((format(printf, 2, 3)));
  RakString(const RakString& other);
  RakString& operator=(const RakString& other);
  RakString& operator=(const char* text);
  ~RakString();

  const char* C_String() const { return sharedString->c_str; }
  operator const char*() const { return sharedString->c_str; }  // NOLINT: implicit on purpose
  std::size_t GetLength() const;
  bool IsEmpty() const { return sharedString->c_str[0] == '\0'; }
  void Clear() { Free(); }

  RakString& operator+=(const RakString& other);
  RakString& operator+=(const char* text);
  RakString& operator+=(char c);

  bool operator==(const RakString& other) const;
  bool operator==(const char* text) const;
  bool operator!=(const RakString& other) const { return !(*this == other); }
  bool operator!=(const char* text) const { return !(*this == text); }
  // Case-insensitive equality.
  bool StrICmp(const RakString& other) const;

  // True when text equals this string, or when at the first difference this
  // string has '*' and text goes on ("192.168.*" matches "192.168.1.5").
  // Texts of 16 or more characters never match.
  bool IPAddressMatch(const char* text) const;

  // Wire form: u16 length (strlen cut to 16 bits), padding to the next byte
  // boundary, then the bytes without terminator.
  template <class Stream>
  static void Serialize(const char* text, Stream* stream) {
    const auto length = static_cast<std::uint16_t>(text != nullptr ? std::strlen(text) : 0);
    stream->Write(length);
    stream->AlignWriteToByteBoundary();
    if (length > 0) stream->Write(text, length);
  }
  template <class Stream>
  void Serialize(Stream* stream) const {
    Serialize(C_String(), stream);
  }
  // Reads the wire form into out (outSize bytes with the terminator). A text
  // that would not fit, or a stream that ends early, leaves out empty and
  // fails; the read position then stays after the length.
  template <class Stream>
  static bool Deserialize(char* out, std::size_t outSize, Stream* stream) {
    if (outSize == 0) return false;
    out[0] = '\0';
    std::uint16_t length;
    if (!stream->Read(length)) return false;
    stream->AlignReadToByteBoundary();
    if (length == 0) return true;
    if (static_cast<std::size_t>(length) + 1 > outSize) return false;
    if (!stream->Read(out, length)) return false;
    out[length] = '\0';
    return true;
  }
  template <class Stream>
  bool Deserialize(Stream* stream) {
    char buffer[65536];
    if (!Deserialize(buffer, sizeof(buffer), stream)) return false;
    *this = buffer;
    return true;
  }

  SharedString* sharedString;

 private:
  void Assign(const char* text, std::size_t length);
  void Free();
  // Gives this string a record of its own before a change.
  void Clone();
  // Makes room for a text of `bytes` bytes (terminator included) in an
  // unshared record, keeping the current text.
  void Reserve(std::size_t bytes);
};

}  // namespace RakNet
