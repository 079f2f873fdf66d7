#pragma once
// 24-bit wrapping counter of the reliability layer: datagram numbers, reliable
// message numbers, ordering and sequencing indices all live in this space.

#include <concepts>
#include <cstdint>

namespace RakNet {

struct uint24_t {
    static constexpr uint32_t kMask = 0xFFFFFFu;
    static constexpr uint32_t kHalf = 0x7FFFFFu;

    uint32_t val = 0;

    constexpr uint24_t() = default;
    constexpr uint24_t(uint32_t v) : val(v & kMask) {}  // NOLINT: implicit on purpose

    constexpr operator uint32_t() const { return val; }
    friend constexpr bool operator==(uint24_t a, uint24_t b) { return a.val == b.val; }

    template <std::integral T>
    constexpr uint24_t operator+(T n) const { return uint24_t(val + static_cast<uint32_t>(n)); }
    template <std::integral T>
    constexpr uint24_t operator-(T n) const { return uint24_t(val - static_cast<uint32_t>(n)); }
    template <std::integral T>
    constexpr uint24_t& operator+=(T n) { val = (val + static_cast<uint32_t>(n)) & kMask; return *this; }
    template <std::integral T>
    constexpr uint24_t& operator-=(T n) { val = (val - static_cast<uint32_t>(n)) & kMask; return *this; }
    constexpr uint24_t& operator++() { val = (val + 1) & kMask; return *this; }
    constexpr uint24_t operator++(int) { uint24_t old = *this; ++*this; return old; }

    // Distance from a forward to b, modulo 2^24.
    static constexpr uint32_t Distance(uint24_t a, uint24_t b) { return (b.val - a.val) & kMask; }

    // a is newer than b: walking forward from a to b takes more than half the space.
    static constexpr bool GreaterThan(uint24_t a, uint24_t b) {
        return a.val != b.val && Distance(a, b) > kHalf;
    }
    static constexpr bool LessThan(uint24_t a, uint24_t b) {
        return a.val != b.val && Distance(a, b) < kHalf;
    }
};

static_assert(sizeof(uint24_t) == 4);

}  // namespace RakNet
