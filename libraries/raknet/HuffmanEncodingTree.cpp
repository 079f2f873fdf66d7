/*
 * Builds a Huffman tree over the 256 byte values, then encodes bytes through a flat code table and
 * decodes bits by walking the tree. GenerateFromFrequencyTable has to run before the other two do
 * anything: while root is null, EncodeArray writes nothing and DecodeArray returns 0. The nodes
 * are owned through root, and FreeMemory drops them together with the table, so both stay in step.
 */
#include "raknet/HuffmanEncodingTree.h"

#include <cstring>
#include <list>
#include <vector>

namespace RakNet {

namespace {

// Ascending by weight; a node goes before the first node whose weight is not
// lower than its own, so among equal weights the newest comes first.
void InsertByWeight(std::list<HuffmanEncodingTreeNode*>& nodes, HuffmanEncodingTreeNode* node) {
  auto it = nodes.begin();
  while (it != nodes.end() && (*it)->weight < node->weight) ++it;
  nodes.insert(it, node);
}

void FreeSubtree(HuffmanEncodingTreeNode* node) {
  // Iterative, so no tree shape can exhaust the stack.
  std::vector<HuffmanEncodingTreeNode*> pending{node};
  while (!pending.empty()) {
    HuffmanEncodingTreeNode* n = pending.back();
    pending.pop_back();
    // The null children of a leaf and the null root of an empty tree both end here.
    if (n == nullptr) continue;
    pending.push_back(n->left);
    pending.push_back(n->right);
    delete n;
  }
}

}  // namespace

void HuffmanEncodingTree::FreeMemory() {
  FreeSubtree(root);
  root = nullptr;
  std::memset(encodingTable, 0, sizeof(encodingTable));
}

void HuffmanEncodingTree::GenerateFromFrequencyTable(const std::uint32_t frequencyTable[256]) {
  FreeMemory();
  HuffmanEncodingTreeNode* leaves[256];
  std::list<HuffmanEncodingTreeNode*> nodes;
  for (unsigned i = 0; i < 256; ++i) {
    auto* leaf = new HuffmanEncodingTreeNode;
    leaf->value = static_cast<unsigned char>(i);
    leaf->weight = frequencyTable[i] == 0 ? 1 : frequencyTable[i];
    leaves[i] = leaf;
    InsertByWeight(nodes, leaf);
  }
  // A round takes two nodes out and puts one back, so 256 leaves need 255 merges and two nodes are
  // there at the top of each round.
  for (;;) {
    HuffmanEncodingTreeNode* lesser = nodes.front();
    nodes.pop_front();
    HuffmanEncodingTreeNode* greater = nodes.front();
    nodes.pop_front();
    auto* parent = new HuffmanEncodingTreeNode;
    parent->weight = lesser->weight + greater->weight;
    parent->left = lesser;
    parent->right = greater;
    lesser->parent = parent;
    greater->parent = parent;
    if (nodes.empty()) {
      root = parent;
      break;
    }
    InsertByWeight(nodes, parent);
  }

  // A leaf's code is its path from the root: 0 left, 1 right.
  for (unsigned i = 0; i < 256; ++i) {
    // With 256 leaves no path is longer than 255 steps, so this array, the 32-byte code and the
    // 8-bit length suffice.
    bool path[256];
    unsigned depth = 0;
    for (const HuffmanEncodingTreeNode* n = leaves[i]; n->parent != nullptr && depth < 256; n = n->parent) {
      path[depth++] = n->parent->right == n;
    }
    CharacterEncoding& e = encodingTable[i];
    std::memset(e.encoding, 0, sizeof(e.encoding));
    for (unsigned b = 0; b < depth; ++b) {
      // path runs from leaf to root and is read backwards. Right, right, left from the root gives
      // 0xC0 with bitLength 3.
      if (path[depth - 1 - b]) e.encoding[b / 8] |= static_cast<unsigned char>(0x80 >> (b % 8));
    }
    e.bitLength = static_cast<std::uint8_t>(depth);
  }
}

void HuffmanEncodingTree::EncodeArray(const unsigned char* input, std::size_t sizeInBytes, BitStream* output) const {
  if (root == nullptr) return;
  const BitSize_t start = output->GetNumberOfBitsUsed();
  for (std::size_t i = 0; i < sizeInBytes; ++i) {
    const CharacterEncoding& e = encodingTable[input[i]];
    output->WriteBits(e.encoding, e.bitLength, false);
  }
  const BitSize_t written = output->GetNumberOfBitsUsed() - start;
  if (written % 8 == 0) return;
  // After 13 bits, 3 are missing. 256 distinct prefix codes cannot all be shorter than 8 bits, so
  // a code longer than the gap exists.
  const unsigned missing = 8 - written % 8;
  for (unsigned v = 0; v < 256; ++v) {
    if (encodingTable[v].bitLength > missing) {
      output->WriteBits(encodingTable[v].encoding, missing, false);
      return;
    }
  }
}

std::size_t HuffmanEncodingTree::DecodeArray(const unsigned char* data, BitSize_t startBit, BitSize_t sizeInBits,
                                             std::size_t maxCharsToWrite, unsigned char* output) const {
  if (root == nullptr) return 0;
  std::size_t count = 0;
  const HuffmanEncodingTreeNode* node = root;
  for (BitSize_t i = 0; i < sizeInBits; ++i) {
    const BitSize_t bit = startBit + i;
    // Most significant bit first, as the codes were written: bit 10 is mask 0x20 of byte 1.
    node = (data[bit >> 3] & (0x80 >> (bit & 7))) ? node->right : node->left;
    if (node->left == nullptr && node->right == nullptr) {
      if (count < maxCharsToWrite) output[count] = node->value;
      // Counts on past maxCharsToWrite, so a result above that limit tells the caller the output
      // was cut.
      ++count;
      node = root;
    }
  }
  return count;
}

}  // namespace RakNet
