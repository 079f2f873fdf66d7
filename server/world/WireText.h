#pragma once
// Texts inside game messages: a u16 byte length, then the bytes, no
// terminator. A longer text is cut at 65535 bytes, back to the start of the
// UTF-8 sequence the cut would split, so a client never sees half a character.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "raknet/BitStream.h"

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

}  // namespace qor
