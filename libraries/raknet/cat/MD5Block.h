#pragma once

#include <cstdint>

namespace cat {

// The MD5 compression function: runs `blocks` 64-byte blocks of `data` over
// the chaining value `state` (A, B, C, D). Padding and the length encoding
// are the caller's business.
void MD5Compress(std::uint32_t state[4], const void* data, int blocks);

}  // namespace cat
