#pragma once
// Cache-line aligned blocks for key material and arithmetic registers, so that
// secrets never share a line with unrelated data and the register file starts
// on a line boundary.

#include <cstdint>

namespace cat {

// The processor's cache-line size, detected once (128 when it cannot be read).
std::uint32_t CacheLineBytes();

// Reads a cache-line size the way CacheLineBytes does: a non-zero power of two
// not above 1024, else 128 (also when the file is missing or unreadable).
std::uint32_t ReadCacheLineBytes(const char* path);

// The alignment actually given to blocks: the line size, capped at 128 because
// the block's offset byte cannot describe a larger distance.
constexpr std::uint32_t kMaxBlockAlignment = 128;
constexpr std::uint32_t BlockAlignmentFor(std::uint32_t lineBytes)
{
    return (lineBytes == 0 || lineBytes > kMaxBlockAlignment) ? kMaxBlockAlignment : lineBytes;
}

// A block of at least `bytes` bytes aligned to the cache line, or null.
void* AlignedAcquire(std::uint32_t bytes);
// Null pointer: as AlignedAcquire. Otherwise a resized block with the contents
// kept up to the smaller size, or null (the old block then stays valid).
void* AlignedResize(void* pointer, std::uint32_t bytes);
// Null: nothing. Otherwise frees a block from AlignedAcquire/AlignedResize.
void AlignedRelease(void* pointer);

namespace detail {
// The same operations for a given line size; the public ones pass CacheLineBytes().
void* AlignedAcquireFor(std::uint32_t bytes, std::uint32_t lineBytes);
void* AlignedResizeFor(void* pointer, std::uint32_t bytes, std::uint32_t lineBytes);
}  // namespace detail

}  // namespace cat
