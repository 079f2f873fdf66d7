// MurmurHash2A and its 64-bit form against reference values worked out from
// the published algorithm, in one call and fed in pieces split anywhere.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "raknet/cat/MurmurHash.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes the characters without a terminating zero, so the length hashed is the length of the text.
Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An input with its seed and expected value for each width. The 64-bit value is a result of its
// own, so neither half of it can stand in for the 32-bit one.
struct Case {
    Bytes input;
    std::uint32_t seed32;
    std::uint64_t seed64;
    std::uint32_t hash32;
    std::uint64_t hash64;
};

std::vector<Case> Cases()
{
    // Comes to 3 * 256 + 3 = 771 bytes, three past a multiple of both 4 and 8, so a partial word
    // remains at the end for either width.
    Bytes long_input;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            long_input.push_back(static_cast<std::uint8_t>(b));
    for (char c : std::string("xyz"))
        long_input.push_back(static_cast<std::uint8_t>(c));
    // Empty input gives 0 with seed 0 but not with seed 1, so the seed has to take part even
    // without data.
    return {
        {{}, 0, 0, 0x00000000u, 0x0000000000000000ULL},
        {{}, 1, 1, 0xee23d1b5u, 0x5825f5f3bd962979ULL},
        {Of("a"), 0, 0, 0x0803888bu, 0xe2758033e4b942c2ULL},
        {Of("abc"), 0, 0, 0x11589f67u, 0xa6a0c9c608477507ULL},
        {Of("abcd"), 0, 0, 0x5c193c47u, 0xf700135e47f2840fULL},
        {Of("hello, world"), 0x9747b28cu, 0x9747b28cULL, 0x748863c9u, 0x518d56d061d5a78cULL},
        {Of("The quick brown fox jumps over the lazy dog"), 0, 0, 0x53e1b5e5u, 0x9a2ded59ad0169d4ULL},
        {long_input, 0xdeadbeefu, 0xdeadbeefULL, 0xdb16ee6fu, 0x3190b14ae4ed0679ULL},
    };
}

}  // namespace

TEST(MurmurHash, OneCallGivesTheReferenceValues)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(cat::MurmurHash32(c.input, c.seed32), c.hash32);
        EXPECT_EQ(cat::MurmurHash64(c.input, c.seed64), c.hash64);
    }
}

// Every split into two pieces, and byte by byte, gives the same value.
TEST(MurmurHash, PiecesSplitAnywhereGiveTheSameValues)
{
    for (const Case& c : Cases()) {
        const std::span<const std::uint8_t> all(c.input);
        // 13 shares no factor with 8, so the sampled cuts in the long input, 0, 13 and on to 767,
        // still fall at each offset within a word. Short inputs are cut at each position,
        // including both ends, where one piece is empty.
        const std::size_t step = all.size() > 64 ? 13 : 1;
        for (std::size_t cut = 0; cut <= all.size(); cut += step) {
            SCOPED_TRACE(testing::Message() << all.size() << " cut at " << cut);
            cat::IncrementalMurmurHash32 h32;
            h32.Begin(c.seed32);
            h32.Add(all.first(cut));
            h32.Add(all.subspan(cut));
            EXPECT_EQ(h32.End(), c.hash32);
            cat::IncrementalMurmurHash64 h64;
            h64.Begin(c.seed64);
            h64.Add(all.first(cut));
            h64.Add(all.subspan(cut));
            EXPECT_EQ(h64.End(), c.hash64);
        }
        cat::IncrementalMurmurHash32 h32;
        cat::IncrementalMurmurHash64 h64;
        h32.Begin(c.seed32);
        h64.Begin(c.seed64);
        // For the empty input this loop adds nothing, so End follows Begin directly and must still
        // give the reference value.
        for (std::size_t i = 0; i < all.size(); ++i) {
            h32.Add(all.subspan(i, 1));
            h64.Add(all.subspan(i, 1));
        }
        EXPECT_EQ(h32.End(), c.hash32);
        EXPECT_EQ(h64.End(), c.hash64);
    }
}
