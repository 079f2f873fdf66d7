#pragma once
// Huffman compression of texts, one code tree per language id; language 0 is
// built from English letter frequencies. A process-wide instance lives while
// someone holds a reference (the peer holds one for its lifetime).

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "raknet/BitStream.h"
#include "raknet/ReferenceCountedSingleton.h"
#include "raknet/HuffmanEncodingTree.h"
#include "raknet/RakString.h"

namespace RakNet {

// 256 counts by byte value, 90 of them non-zero, summing to 65,380.
extern const std::uint32_t englishCharacterFrequencies[256];

class StringCompressor : public ReferenceCountedSingleton<StringCompressor> {
 public:
  StringCompressor();
  ~StringCompressor();

  // Replaces the tree of the language with one built from the byte counts of
  // the input; an empty input only removes it.
  void GenerateTreeFromStrings(const unsigned char* input, unsigned inputLength, std::uint8_t languageId);

  // Compressed 32-bit bit count, then the Huffman bits. Nothing at all for a
  // language without a tree; a null text is the count 0 alone. With
  // maxCharsToWrite > 0 at most maxCharsToWrite - 1 characters are sent.
  void EncodeString(const char* input, int maxCharsToWrite, BitStream* output, std::uint8_t languageId = 0);
  void EncodeString(const RakString* input, int maxCharsToWrite, BitStream* output, std::uint8_t languageId = 0);

  // Decodes into output (maxCharsToWrite bytes with the terminator). False for
  // a language without a tree, a non-positive size, or a stream that ends
  // before the announced bits.
  template <class Stream>
  bool DecodeString(char* output, int maxCharsToWrite, Stream* input, std::uint8_t languageId = 0) {
    const HuffmanEncodingTree* tree = Tree(languageId);
    if (tree == nullptr || maxCharsToWrite <= 0) return false;
    output[0] = '\0';
    std::uint32_t bits;
    if (!input->ReadCompressed(bits)) return false;
    if (input->GetNumberOfUnreadBits() < bits) return false;
    const std::size_t count = tree->DecodeArray(input->GetData(), input->GetReadOffset(), bits,
                                                static_cast<std::size_t>(maxCharsToWrite),
                                                reinterpret_cast<unsigned char*>(output));
    input->IgnoreBits(bits);
    output[count < static_cast<std::size_t>(maxCharsToWrite) ? count : maxCharsToWrite - 1] = '\0';
    return true;
  }
  // A size of 0 or less clears the string and succeeds.
  template <class Stream>
  bool DecodeString(RakString* output, int maxCharsToWrite, Stream* input, std::uint8_t languageId = 0);

  const HuffmanEncodingTree* Tree(std::uint8_t languageId) const;

 private:
  // Sorted by language id.
  std::vector<std::pair<int, std::unique_ptr<HuffmanEncodingTree>>> huffmanEncodingTrees;
};

template <class Stream>
bool StringCompressor::DecodeString(RakString* output, int maxCharsToWrite, Stream* input, std::uint8_t languageId) {
  if (maxCharsToWrite <= 0) {
    output->Clear();
    return true;
  }
  std::vector<char> scratch(static_cast<std::size_t>(maxCharsToWrite));
  if (!DecodeString(scratch.data(), maxCharsToWrite, input, languageId)) return false;
  *output = scratch.data();
  return true;
}

}  // namespace RakNet
