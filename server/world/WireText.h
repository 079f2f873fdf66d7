#pragma once
// Texts inside game messages: a u16 byte length, then the bytes, no
// terminator. A longer text is cut at 65535 bytes, back to the start of the
// UTF-8 sequence the cut would split, so a client never sees half a character.
// Clients send wide texts too: a u16 count of UTF-16 units, then the units.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "raknet/BitStream.h"
#include "raknet/BitStreamView.h"

namespace qor {

inline constexpr std::size_t kMaxWireTextBytes = 0xFFFF;

// The longest prefix of text that fits `limit` bytes without splitting a
// UTF-8 sequence.
inline std::string_view CutUtf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Step back over continuation bytes (10xxxxxx) to the lead byte of the
  // sequence that straddles the limit; that sequence is dropped whole.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// u16 length and the bytes of text, cut as above.
inline void WriteWireText(RakNet::BitStream& out, std::string_view text) {
  const std::string_view cut = CutUtf8(text, kMaxWireTextBytes);
  out.Write(static_cast<std::uint16_t>(cut.size()));
  out.Write(cut.data(), static_cast<unsigned int>(cut.size()));
}

// Reads a u16 length and that many bytes. The text is sized (zero-filled) to
// the length first, so bytes missing at the end of the message arrive as
// zeros; false when the length or the bytes could not be read.
inline bool ReadString(RakNet::BitStreamView& in, std::string& out) {
  std::uint16_t n = 0;
  if (!in.Read(n)) return false;
  out.assign(n, '\0');
  return n == 0 || in.Read(out.data(), n);
}

// Reads a u16 count and that many UTF-16 units (low byte first), sized and
// zero-filled as ReadString does. Reports nothing: a cut text stays zeros.
inline void ReadWideString(RakNet::BitStreamView& in, std::u16string& out) {
  std::uint16_t n = 0;
  if (!in.Read(n)) return;
  out.assign(n, u'\0');
  if (n == 0) return;
  std::string raw(std::size_t{n} * 2, '\0');
  if (!in.Read(raw.data(), static_cast<unsigned int>(raw.size()))) return;
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                   static_cast<unsigned char>(raw[2 * i + 1]) << 8);
}

}  // namespace qor
