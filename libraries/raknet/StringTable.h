#pragma once
// Well-known texts sent as a one-byte index instead of their characters.
// Only the first 256 entries (in sort order) are addressable; any other text
// goes through the string compressor.

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "raknet/BitStream.h"
#include "raknet/ReferenceCountedSingleton.h"
#include "raknet/StringCompressor.h"

namespace RakNet {

class StringTable : public ReferenceCountedSingleton<StringTable> {
 public:
  StringTable();
  virtual ~StringTable();

  // Inserted in strcmp order, copied when asked; a text already present is
  // not added again.
  void AddString(const char* input, bool copyString);

  // 1 bit and the 8-bit index for a table text; otherwise 0 bit and the
  // compressed text (language 0).
  void EncodeString(const char* input, int maxCharsToWrite, BitStream* output);

  // False for a non-positive size, an index beyond the table or a stream that
  // ends early. A table text is cut to maxCharsToWrite - 1 characters.
  template <class Stream>
  bool DecodeString(char* output, int maxCharsToWrite, Stream* input) {
    if (maxCharsToWrite <= 0) return false;
    bool inTable;
    if (!input->Read(inTable)) return false;
    if (!inTable) return StringCompressor::Instance()->DecodeString(output, maxCharsToWrite, input, 0);
    std::uint8_t index;
    if (!input->Read(index)) return false;
    if (index >= orderedStringList.size()) return false;
    const char* text = orderedStringList[index].first;
    const std::size_t n = strnlen(text, static_cast<std::size_t>(maxCharsToWrite) - 1);
    std::memcpy(output, text, n);
    output[n] = '\0';
    return true;
  }

  std::size_t Size() const { return orderedStringList.size(); }

 protected:
  // Called for texts that were not in the table; does nothing here.
  virtual void LogStringNotFound(const char* /*text*/) {}

 private:
  // (text, owned) sorted by strcmp.
  std::vector<std::pair<const char*, bool>> orderedStringList;
};

}  // namespace RakNet
