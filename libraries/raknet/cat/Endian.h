/*
 * Moves words to and from byte buffers through memcpy, which avoids misaligned access, and swaps
 * bytes on big-endian hosts so that the stored form is the same everywhere.
 */
#pragma once
// Little-endian loads and stores of the crypto kit's words; unaligned input is fine.

#include <bit>
#include <cstdint>
#include <cstring>

namespace cat {

// Bytes 01 02 03 04 load as 0x04030201 on either kind of host.
inline std::uint32_t Load32LE(const void* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    return v;
}

inline std::uint64_t Load64LE(const void* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

inline void Store32LE(void* p, std::uint32_t v)
{
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

inline void Store64LE(void* p, std::uint64_t v)
{
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

}  // namespace cat
