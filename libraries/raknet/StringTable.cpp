/*
 * Replaces known texts by their position in a sorted list and hands the others to the shared
 * string compressor. AddString fills the list, and EncodeString finds a text in it by binary
 * search. The position itself is what travels, so both ends must have added the same texts before
 * they exchange any.
 */
#include "raknet/StringTable.h"

#include <algorithm>
#include <cstring>

namespace RakNet {

namespace {
bool TextLess(const std::pair<const char*, bool>& entry, const char* text) { return std::strcmp(entry.first, text) < 0; }
}  // namespace

// The table falls back to the compressor, so it keeps it alive.
StringTable::StringTable() { StringCompressor::AddReference(); }

StringTable::~StringTable() {
  for (auto& [text, owned] : orderedStringList) {
    if (owned) delete[] text;
  }
  StringCompressor::RemoveReference();
}

void StringTable::AddString(const char* input, bool copyString) {
  if (input == nullptr) return;
  auto it = std::lower_bound(orderedStringList.begin(), orderedStringList.end(), input, TextLess);
  // The entry already present stays, with its own pointer and ownership, whatever copyString says
  // now.
  if (it != orderedStringList.end() && std::strcmp(it->first, input) == 0) return;
  // Without a copy the caller's pointer is stored, so that text must outlive the table.
  const char* stored = input;
  if (copyString) {
    const std::size_t n = std::strlen(input) + 1;
    char* copy = new char[n];
    std::memcpy(copy, input, n);
    stored = copy;
  }
  // Inserting moves later entries up: adding "a" to a table holding only "b" changes the index of
  // "b" from 0 to 1.
  orderedStringList.insert(it, {stored, copyString});
}

void StringTable::EncodeString(const char* input, int maxCharsToWrite, BitStream* output) {
  if (input != nullptr) {
    auto it = std::lower_bound(orderedStringList.begin(), orderedStringList.end(), input, TextLess);
    const auto index = static_cast<std::size_t>(it - orderedStringList.begin());
    if (it != orderedStringList.end() && index < 256 && std::strcmp(it->first, input) == 0) {
      output->Write1();
      output->Write(static_cast<std::uint8_t>(index));
      return;
    }
    LogStringNotFound(input);
  }
  output->Write0();
  StringCompressor::Instance()->EncodeString(input, maxCharsToWrite, output, 0);
}

}  // namespace RakNet
