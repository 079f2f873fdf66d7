/*
 * Turns texts into Huffman bits and looks after the code trees, one per language id. The
 * constructor builds the tree for id 0 from the frequency table, and GenerateTreeFromStrings
 * replaces or removes the tree of an id, 0 included. EncodeString and the header's DecodeString
 * both fetch their tree through Tree, so writer and reader must have built the same one for an id.
 * A pointer from Tree lasts only until that language is regenerated.
 */
#include "raknet/StringCompressor.h"

#include <algorithm>
#include <cstring>

#include "raknet/RakString.h"

namespace RakNet {

const std::uint32_t englishCharacterFrequencies[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 722, 0, 0, 2, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    11084, 60, 180, 4, 6, 4, 8, 240, 45, 45, 6, 5, 760, 200, 650, 30,
    260, 280, 170, 120, 110, 110, 100, 90, 100, 100, 60, 40, 3, 5, 3, 70,
    4, 300, 55, 102, 156, 120, 82, 74, 225, 350, 5, 28, 146, 88, 246, 275,
    70, 3, 220, 231, 410, 100, 35, 87, 5, 73, 3, 3, 0, 3, 0, 6,
    0, 3611, 660, 1230, 1880, 5870, 990, 890, 2700, 3360, 70, 340, 1760, 1060, 3360, 3300,
    850, 42, 2650, 3134, 4771, 1210, 430, 1050, 70, 880, 35, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

StringCompressor::StringCompressor() {
  auto tree = std::make_unique<HuffmanEncodingTree>();
  tree->GenerateFromFrequencyTable(englishCharacterFrequencies);
  huffmanEncodingTrees.emplace_back(0, std::move(tree));
}

StringCompressor::~StringCompressor() = default;

const HuffmanEncodingTree* StringCompressor::Tree(std::uint8_t languageId) const {
  // The binary search relies on the list being sorted by id. It stops at the first id not below
  // the wanted one, so the equality test is still needed.
  auto it = std::lower_bound(huffmanEncodingTrees.begin(), huffmanEncodingTrees.end(), languageId,
                             [](const auto& entry, int id) { return entry.first < id; });
  return it != huffmanEncodingTrees.end() && it->first == languageId ? it->second.get() : nullptr;
}

void StringCompressor::GenerateTreeFromStrings(const unsigned char* input, unsigned inputLength,
                                               std::uint8_t languageId) {
  auto it = std::lower_bound(huffmanEncodingTrees.begin(), huffmanEncodingTrees.end(), languageId,
                             [](const auto& entry, int id) { return entry.first < id; });
  // erase returns the position after the removed entry, which is still where this id belongs, so
  // the emplace at the end keeps the list sorted.
  if (it != huffmanEncodingTrees.end() && it->first == languageId) it = huffmanEncodingTrees.erase(it);
  if (inputLength == 0) return;
  std::uint32_t counts[256] = {};
  for (unsigned i = 0; i < inputLength; ++i) ++counts[input[i]];
  auto tree = std::make_unique<HuffmanEncodingTree>();
  tree->GenerateFromFrequencyTable(counts);
  huffmanEncodingTrees.emplace(it, languageId, std::move(tree));
}

void StringCompressor::EncodeString(const char* input, int maxCharsToWrite, BitStream* output,
                                    std::uint8_t languageId) {
  const HuffmanEncodingTree* tree = Tree(languageId);
  if (tree == nullptr) return;
  if (input == nullptr) {
    output->WriteCompressed(static_cast<std::uint32_t>(0));
    return;
  }
  const std::size_t length = std::strlen(input);
  std::size_t chars = length;
  // The limit counts the reader's terminator: with a limit of 16, a text of 20 characters is cut
  // to 15, while one of 15 goes out whole. Zero or a negative limit means no cut.
  if (maxCharsToWrite > 0 && length >= static_cast<std::size_t>(maxCharsToWrite)) {
    chars = static_cast<std::size_t>(maxCharsToWrite) - 1;
  }
  // Encoded into a stream of its own first, because the bit count goes ahead of the bits and is
  // known only afterwards.
  BitStream encoded;
  tree->EncodeArray(reinterpret_cast<const unsigned char*>(input), chars, &encoded);
  output->WriteCompressed(static_cast<std::uint32_t>(encoded.GetNumberOfBitsUsed()));
  output->Write(&encoded, encoded.GetNumberOfBitsUsed());
}

void StringCompressor::EncodeString(const RakString* input, int maxCharsToWrite, BitStream* output,
                                    std::uint8_t languageId) {
  EncodeString(input->C_String(), maxCharsToWrite, output, languageId);
}

}  // namespace RakNet
