#pragma once
// Huffman code of byte values built from a frequency table, for the string
// compressor. Ties are broken deterministically (see the .cpp), so two ends
// that build from the same table get the same code.

#include <cstddef>
#include <cstdint>

#include "raknet/BitStream.h"

namespace RakNet {

struct HuffmanEncodingTreeNode {
  unsigned char value = 0;
  std::uint32_t weight = 0;
  HuffmanEncodingTreeNode* left = nullptr;
  HuffmanEncodingTreeNode* right = nullptr;
  HuffmanEncodingTreeNode* parent = nullptr;
};

class HuffmanEncodingTree {
 public:
  HuffmanEncodingTree() = default;
  ~HuffmanEncodingTree() { FreeMemory(); }
  HuffmanEncodingTree(const HuffmanEncodingTree&) = delete;
  HuffmanEncodingTree& operator=(const HuffmanEncodingTree&) = delete;

  // Counts of 0 count as 1, so every byte value has a code.
  void GenerateFromFrequencyTable(const std::uint32_t frequencyTable[256]);
  void FreeMemory();

  // Writes the codes of the bytes; a partial last byte is filled with the
  // leading bits of a code longer than the gap, which never decodes whole.
  void EncodeArray(const unsigned char* input, std::size_t sizeInBytes, BitStream* output) const;
  // Walks sizeInBits bits starting at bit startBit of data; stores at most
  // maxCharsToWrite values; returns the number of characters reached.
  std::size_t DecodeArray(const unsigned char* data, BitSize_t startBit, BitSize_t sizeInBits,
                          std::size_t maxCharsToWrite, unsigned char* output) const;

  const HuffmanEncodingTreeNode* Root() const { return root; }
  unsigned BitLength(unsigned char value) const { return encodingTable[value].bitLength; }

 private:
  struct CharacterEncoding {
    unsigned char encoding[32];  // code bits, most significant first
    std::uint8_t bitLength;
  };

  HuffmanEncodingTreeNode* root = nullptr;
  CharacterEncoding encodingTable[256] = {};
};

}  // namespace RakNet
