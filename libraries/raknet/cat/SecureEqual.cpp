/*
 * ORs the XOR of each pair of eight-byte words, then of the leftover bytes, into one accumulator
 * that is tested only at the end.
 */
#include "raknet/cat/SecureEqual.h"

#include <cstdint>
#include <cstring>

namespace cat {

bool SecureEqual(const void* a, const void* b, int bytes)
{
    if (bytes < 0)
        return false;

    const auto* pa = static_cast<const unsigned char*>(a);
    const auto* pb = static_cast<const unsigned char*>(b);
    const int words = bytes / 8;

    std::uint64_t diff = 0;
    for (int i = 0; i < words; ++i) {
        // Copying with memcpy lets the inputs have any alignment.
        std::uint64_t wa, wb;
        std::memcpy(&wa, pa + i * 8, 8);
        std::memcpy(&wb, pb + i * 8, 8);
        diff |= wa ^ wb;
    }
    // For 20 bytes, words is 2 and this loop covers bytes 16 to 19.
    for (int i = words * 8; i < bytes; ++i)
        diff |= static_cast<std::uint64_t>(pa[i] ^ pb[i]);

    // Keep the compiler from turning the accumulation into an early exit.
    __asm__ volatile("" : "+r"(diff));
    return diff == 0;
}

}  // namespace cat
