#pragma once
// Threefish-256/512 and the UBI chaining step of Skein, written as constexpr
// templates so that the fixed starting chaining values can be computed by the
// compiler from their definition instead of being pasted in as magic numbers.

#include <array>
#include <bit>
#include <cstdint>

namespace cat::threefish {

template <int Words>
struct Constants {
    std::array<std::array<int, Words / 2>, 8> rotations;
    std::uint64_t keyScheduleParity;
};

// Current Skein (version 1.3) block function.
inline constexpr Constants<4> kCurrent256{
    {{{14, 16}, {52, 57}, {23, 40}, {5, 37}, {25, 33}, {46, 12}, {58, 22}, {32, 32}}},
    0x1BD11BDAA9FC1A22ULL};
inline constexpr Constants<8> kCurrent512{
    {{{46, 36, 19, 37}, {33, 27, 14, 42}, {17, 49, 36, 39}, {44, 9, 54, 56},
      {39, 30, 34, 24}, {13, 50, 10, 17}, {25, 29, 39, 43}, {8, 35, 56, 22}}},
    0x1BD11BDAA9FC1A22ULL};

// Skein version 1.1 block function: only the well-known starting chaining
// values are defined with it.
inline constexpr Constants<4> kLegacy256{
    {{{5, 56}, {36, 28}, {13, 46}, {58, 44}, {26, 20}, {53, 35}, {11, 42}, {59, 50}}},
    0x5555555555555555ULL};
inline constexpr Constants<8> kLegacy512{
    {{{38, 30, 50, 53}, {48, 20, 43, 31}, {34, 14, 15, 27}, {26, 12, 58, 7},
      {33, 49, 8, 42}, {39, 27, 41, 14}, {29, 26, 11, 9}, {33, 51, 39, 35}}},
    0x5555555555555555ULL};

inline constexpr int kRounds = 72;

// Word permutation applied after every round.
template <int Words>
inline constexpr std::array<int, Words> kPermutation = {};
template <>
inline constexpr std::array<int, 4> kPermutation<4> = {0, 3, 2, 1};
template <>
inline constexpr std::array<int, 8> kPermutation<8> = {2, 1, 4, 7, 6, 5, 0, 3};

template <int Words>
using Block = std::array<std::uint64_t, Words>;

template <int Words>
constexpr Block<Words> Encrypt(const Constants<Words>& c, const Block<Words>& key,
                               std::uint64_t tweak0, std::uint64_t tweak1,
                               const Block<Words>& plain)
{
    std::array<std::uint64_t, Words + 1> k{};
    k[Words] = c.keyScheduleParity;
    for (int i = 0; i < Words; ++i) {
        k[i] = key[i];
        k[Words] ^= key[i];
    }
    const std::uint64_t t[3] = {tweak0, tweak1, tweak0 ^ tweak1};

    Block<Words> v = plain;
    auto injectSubkey = [&](int s) {
        for (int i = 0; i < Words; ++i)
            v[i] += k[(s + i) % (Words + 1)];
        v[Words - 3] += t[s % 3];
        v[Words - 2] += t[(s + 1) % 3];
        v[Words - 1] += static_cast<std::uint64_t>(s);
    };

    for (int d = 0; d < kRounds; ++d) {
        if (d % 4 == 0)
            injectSubkey(d / 4);
        Block<Words> f{};
        for (int j = 0; j < Words / 2; ++j) {
            const std::uint64_t y0 = v[2 * j] + v[2 * j + 1];
            f[2 * j] = y0;
            f[2 * j + 1] = std::rotl(v[2 * j + 1], c.rotations[d % 8][j]) ^ y0;
        }
        for (int i = 0; i < Words; ++i)
            v[i] = f[kPermutation<Words>[i]];
    }
    injectSubkey(kRounds / 4);
    return v;
}

// Tweak word 1 flags and block types.
inline constexpr std::uint64_t kFirst = 1ULL << 62;
inline constexpr std::uint64_t kFinal = 1ULL << 63;
inline constexpr std::uint64_t Type(unsigned type) { return static_cast<std::uint64_t>(type) << 56; }
inline constexpr unsigned kTypeKey = 0;
inline constexpr unsigned kTypeConfig = 4;
inline constexpr unsigned kTypeKdf = 16;
inline constexpr unsigned kTypeNonce = 20;
inline constexpr unsigned kTypeMessage = 48;
inline constexpr unsigned kTypeOutput = 63;

// Chaining value after the configuration block for an output of `bits` bits
// (no tree hashing), starting from an all-zero chaining value.
template <int Words>
constexpr Block<Words> ConfigChainingValue(const Constants<Words>& c, std::uint64_t bits)
{
    Block<Words> config{};
    config[0] = 0x0000000133414853ULL;  // schema "SHA3", version 1
    config[1] = bits;
    const Block<Words> e = Encrypt<Words>(c, Block<Words>{}, 32, kFirst | kFinal | Type(kTypeConfig), config);
    Block<Words> out{};
    for (int i = 0; i < Words; ++i)
        out[i] = e[i] ^ config[i];
    return out;
}

}  // namespace cat::threefish
