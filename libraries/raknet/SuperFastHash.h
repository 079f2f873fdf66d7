#pragma once
// SuperFastHash, the published 32-bit hash, in incremental form. The peer
// finds remote systems by the hash of their address.

#include <cstdint>
#include <cstdio>

namespace RakNet {

// Hash of length bytes continuing from lastHash; 0 for null data or length <= 0.
std::uint32_t SuperFastHashIncremental(const char* data, int length, std::uint32_t lastHash);
// Starts from the length and feeds the bytes in 64 KiB blocks.
std::uint32_t SuperFastHash(const char* data, int length);
// The same over a file's contents; 0 when it cannot be opened.
std::uint32_t SuperFastHashFile(const char* filename);
std::uint32_t SuperFastHashFilePtr(std::FILE* fp);

}  // namespace RakNet
