#pragma once
// The signed fixed-window walk of the curve's scalar multiplications, apart
// from the point arithmetic so the walk itself can be checked on a model.
//
// The scalar has bits + 1 bits (the optional top bit msb stands for 2^bits).
// It is read from the top in windows of w + 1 bits overlapping by one bit and
// Booth-recoded into digits ±m, 0 ≤ m ≤ 2^(w−1). A digit m = odd·2^h selects
// the table entry of ±odd·P and lets h of the window's doublings happen after
// the addition. Every walk makes bits + 1 doublings and one addition per
// window and digit, whatever the scalar: the digit value decides only which
// entry is read and how a window's doublings fall around its addition.

#include "raknet/cat/LimbMath.h"

#include <array>
#include <cstdint>

namespace cat::window {

struct Digit {
    int index;  // table entry, the negated half included; 0 is the identity
    int shift;  // doublings carried past the addition
};

// Windows read from a (bits + 1)-bit scalar.
constexpr int WindowCount(int bits, int w)
{
    return (bits + w) / w;
}

namespace detail {

struct OddSplit {
    std::uint8_t index;  // (odd + 1) / 2
    std::uint8_t shift;  // trailing zero bits
};

// For m = 0 … 128: m = odd·2^shift. m = 0 maps to the identity; its shift is
// filled in per window width.
constexpr std::array<OddSplit, 129> MakeOddSplits()
{
    std::array<OddSplit, 129> table{};
    for (unsigned m = 1; m <= 128; ++m) {
        unsigned odd = m;
        unsigned shift = 0;
        while ((odd & 1) == 0) {
            odd >>= 1;
            ++shift;
        }
        table[m] = {static_cast<std::uint8_t>((odd + 1) / 2), static_cast<std::uint8_t>(shift)};
    }
    return table;
}

inline constexpr std::array<OddSplit, 129> kOddSplits = MakeOddSplits();

}  // namespace detail

// count (≤ 32) bits of the scalar msb:k starting at bit position `pos`
// (which may be negative: zeros are read below bit 0). Positions are public,
// so the branches here do not depend on the scalar.
inline std::uint32_t ScalarBits(const Limb* k, int limbs, int msb, int pos, int count)
{
    const int bits = 64 * limbs;
    std::uint64_t v = 0;
    if (pos < 0) {
        v = k[0] << (-pos);
    } else {
        int limb = pos / 64;
        int shift = pos % 64;
        if (limb < limbs)
            v = k[limb] >> shift;
        if (shift != 0 && limb + 1 < limbs)
            v |= k[limb + 1] << (64 - shift);
        int msbAt = bits - pos;
        if (msbAt >= 0 && msbAt < 64)
            v |= static_cast<std::uint64_t>(msb & 1) << msbAt;
    }
    return static_cast<std::uint32_t>(v & ((std::uint64_t{1} << count) - 1));
}

// Booth digit of one (w + 1)-bit window f, without branches on its value.
inline Digit BoothDigit(std::uint32_t f, int w)
{
    const std::uint32_t low = (1u << w) - 1;
    const std::uint32_t sign = (f >> w) & 1;
    const std::uint32_t x = (f & low) ^ (low & (0u - sign));
    const std::uint32_t m = (x + 1) >> 1;
    const std::uint32_t nonzero = (m | (0u - m)) >> 31;
    const detail::OddSplit split = detail::kOddSplits[m];
    Digit digit;
    // A zero digit reads the identity, never its "negation".
    digit.index = static_cast<int>(split.index + ((sign & nonzero) << (w - 2)));
    digit.shift = static_cast<int>(split.shift | ((nonzero ^ 1) * static_cast<std::uint32_t>(w - 1)));
    return digit;
}

inline Digit WindowDigit(const Limb* k, int limbs, int msb, int w, int window)
{
    const int pos = 64 * limbs - w * (window + 1);
    return BoothDigit(ScalarBits(k, limbs, msb, pos, w + 1), w);
}

// Ops: Start(index) sets the accumulator to a table entry; DoubleNoT() and
// Double() double it (Double also produces T, which the next addition needs);
// AddNoT(table, index) adds an entry.
template <class Ops>
void WalkSingle(Ops& ops, const Limb* k, int limbs, int msb, int w)
{
    const int windows = WindowCount(64 * limbs, w);
    ops.Start(msb & 1);
    int carried = 0;
    for (int i = 0; i < windows; ++i) {
        Digit digit = WindowDigit(k, limbs, msb, w, i);
        int doublings = w + carried - digit.shift;  // ≥ 1: a shift is at most w − 1
        for (int j = 1; j < doublings; ++j)
            ops.DoubleNoT();
        ops.Double();
        ops.AddNoT(0, digit.index);
        carried = digit.shift;
    }
    // The last window reaches below bit 0; its padding bits are not doubled.
    const int lastPos = 64 * limbs - w * windows;
    for (int j = lastPos + 1 + carried; j > 0; --j)
        ops.DoubleNoT();
}

// Ops as above plus StartDual(indexA, indexB), which sets the accumulator to
// the sum of an entry of each table, and Add(table, index), which also
// produces T.
template <class Ops>
void WalkDual(Ops& ops, const Limb* a, int msbA, const Limb* b, int msbB, int limbs, int w)
{
    const int windows = WindowCount(64 * limbs, w);
    ops.StartDual(msbA & 1, msbB & 1);
    int carried = 0;
    for (int i = 0; i < windows; ++i) {
        Digit da = WindowDigit(a, limbs, msbA, w, i);
        Digit db = WindowDigit(b, limbs, msbB, w, i);
        // The digit with more trailing zeros goes first.
        bool aFirst = da.shift >= db.shift;
        const Digit& first = aFirst ? da : db;
        const Digit& second = aFirst ? db : da;
        int firstTable = aFirst ? 0 : 1;

        int doublings = w + carried - first.shift;
        for (int j = 1; j < doublings; ++j)
            ops.DoubleNoT();
        ops.Double();
        if (first.shift == second.shift) {
            ops.Add(firstTable, first.index);
        } else {
            ops.AddNoT(firstTable, first.index);
            for (int j = 1; j < first.shift - second.shift; ++j)
                ops.DoubleNoT();
            ops.Double();
        }
        ops.AddNoT(1 - firstTable, second.index);
        carried = second.shift;
    }
    const int lastPos = 64 * limbs - w * windows;
    for (int j = lastPos + 1 + carried; j > 0; --j)
        ops.DoubleNoT();
}

}  // namespace cat::window
