/*
 * Computes a 32-bit hash by mixing four bytes at a time, then the one to three left over, then a
 * final scramble. SuperFastHash and SuperFastHashFilePtr both seed with the total length and chain
 * SuperFastHashIncremental over blocks, so a fully read file hashes like the same bytes in memory.
 */
#include "raknet/SuperFastHash.h"

#include <cstring>
#include <vector>

namespace RakNet {

namespace {

// The final scramble runs once per block, so this size is part of the hash value for longer
// inputs. As a multiple of four it leaves odd bytes to the last block only.
constexpr int kBlockBytes = 65536;

// Built byte by byte, low byte first, so the result does not depend on the host's byte order or on
// alignment.
std::uint32_t Get16(const char* p) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8;
}

// Tail bytes enter as signed chars, as the published hash has it.
std::uint32_t SignedByte(char c) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c))); }

}  // namespace

std::uint32_t SuperFastHashIncremental(const char* data, int length, std::uint32_t hash) {
  if (data == nullptr || length <= 0) return 0;
  const int rem = length & 3;
  for (int groups = length >> 2; groups > 0; --groups) {
    hash += Get16(data);
    const std::uint32_t tmp = (Get16(data + 2) << 11) ^ hash;
    hash = (hash << 16) ^ tmp;
    data += 4;
    hash += hash >> 11;
  }
  switch (rem) {
    case 3:
      hash += Get16(data);
      hash ^= hash << 16;
      hash ^= SignedByte(data[2]) << 18;
      hash += hash >> 11;
      break;
    case 2:
      hash += Get16(data);
      hash ^= hash << 11;
      hash += hash >> 17;
      break;
    case 1:
      // Sign extension matters here: a byte of 0xFF adds 0xFFFFFFFF, which lowers the hash by 1
      // instead of raising it by 255.
      hash += SignedByte(data[0]);
      hash ^= hash << 10;
      hash += hash >> 1;
      break;
    default:
      break;
  }
  hash ^= hash << 3;
  hash += hash >> 5;
  hash ^= hash << 4;
  hash += hash >> 17;
  hash ^= hash << 25;
  hash += hash >> 6;
  return hash;
}

std::uint32_t SuperFastHash(const char* data, int length) {
  std::uint32_t hash = static_cast<std::uint32_t>(length);
  int offset = 0;
  int remaining = length;
  while (remaining >= kBlockBytes) {
    hash = SuperFastHashIncremental(data + offset, kBlockBytes, hash);
    remaining -= kBlockBytes;
    offset += kBlockBytes;
  }
  // An input of exactly 65536 bytes is finished by the loop; a further call with length 0 would
  // return 0 and lose the hash.
  if (remaining > 0) hash = SuperFastHashIncremental(data + offset, remaining, hash);
  return hash;
}

std::uint32_t SuperFastHashFile(const char* filename) {
  std::FILE* fp = std::fopen(filename, "rb");
  if (fp == nullptr) return 0;
  const std::uint32_t hash = SuperFastHashFilePtr(fp);
  std::fclose(fp);
  return hash;
}

std::uint32_t SuperFastHashFilePtr(std::FILE* fp) {
  if (fp == nullptr) return 0;
  std::fseek(fp, 0, SEEK_END);
  const long length = std::ftell(fp);
  std::fseek(fp, 0, SEEK_SET);
  // ftell reports failure as -1, and the upper bound keeps the length within what the in-memory
  // version can take as an int.
  if (length < 0 || length > 0x7FFFFFFF) return 0;
  std::vector<char> block(kBlockBytes);
  std::uint32_t hash = static_cast<std::uint32_t>(length);
  long remaining = length;
  while (remaining > 0) {
    const int want = remaining >= kBlockBytes ? kBlockBytes : static_cast<int>(remaining);
    if (std::fread(block.data(), 1, static_cast<std::size_t>(want), fp) != static_cast<std::size_t>(want)) break;
    hash = SuperFastHashIncremental(block.data(), want, hash);
    remaining -= want;
  }
  return hash;
}

}  // namespace RakNet
