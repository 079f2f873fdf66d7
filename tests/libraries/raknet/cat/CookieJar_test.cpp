/*
 * Tests cookies that bind an address to a time epoch, and the byte comparison SecureEqual. A jar
 * gets its key through FillKey first; the calls ending in At then take the epoch as an argument,
 * which lets the tests move time by hand, while Generate and Verify find it themselves. The low
 * four bits of a cookie carry the low four bits of its epoch. Verification rebuilds the full epoch
 * from them and the current one, so a cookie lasts 16 epochs.
 */
#include "raknet/cat/CookieJar.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "raknet/cat/IRandom.h"
#include "raknet/cat/SecureEqual.h"

namespace {

// Deterministic byte source so every run exercises the same key.
class CountingRandom final : public cat::IRandom {
public:
    explicit CountingRandom(std::uint8_t start) : next_(start) {}
    std::uint32_t Generate() override
    {
        std::uint32_t v;
        Generate(&v, 4);
        return v;
    }
    void Generate(void* buffer, int bytes) override
    {
        auto* p = static_cast<std::uint8_t*>(buffer);
        // Each byte is both the output and the next state, modulo 256. Start 1 gives 48, 251, 82;
        // the step visits all 256 values before repeating, so another start gives a different
        // stream.
        for (int i = 0; i < bytes; ++i)
            p[i] = next_ = static_cast<std::uint8_t>(next_ * 37 + 11);
    }

private:
    std::uint8_t next_;
};

// The first 16 bytes of an IPv4 socket address, as the transport hands them in.
std::array<std::uint8_t, 16> Address(std::uint8_t last)
{
    return {2, 0, 0x1F, 0x90, 127, 0, 0, last, 0, 0, 0, 0, 0, 0, 0, 0};
}

class CookieJarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The source is gone when SetUp returns, so the jar has to work from what FillKey drew
        // here.
        CountingRandom random(1);
        jar.FillKey(&random);
    }
    cat::CookieJar jar;
};

TEST_F(CookieJarTest, VerifiesForSixteenEpochsThenFails)
{
    const auto addr = Address(1);
    // 0xFFFFFFF8 makes the epoch wrap inside the window: 15 later it is 7, and the cookie must
    // still verify.
    for (std::uint32_t made : {1000u, 0x12345670u, 0x1234567Fu, 0xFFFFFFF8u}) {
        const std::uint32_t cookie = jar.GenerateAt(addr.data(), 16, made);
        EXPECT_EQ(cookie & 15, made & 15);
        for (std::uint32_t later = 0; later < 16; ++later)
            EXPECT_TRUE(jar.VerifyAt(addr.data(), 16, cookie, made + later)) << made << "+" << later;
        // At 16 later the low four bits match again, but they now rebuild to the later epoch
        // instead of the one the cookie was made for.
        for (std::uint32_t later = 16; later < 64; ++later)
            EXPECT_FALSE(jar.VerifyAt(addr.data(), 16, cookie, made + later)) << made << "+" << later;
    }
}

TEST_F(CookieJarTest, CookieFromTheFutureFails)
{
    const auto addr = Address(1);
    // 5000 has the low four bits 8, so at 4999 the most recent match is 4984, an epoch this cookie
    // was not made for.
    const std::uint32_t cookie = jar.GenerateAt(addr.data(), 16, 5000);
    EXPECT_FALSE(jar.VerifyAt(addr.data(), 16, cookie, 4999));
}

TEST_F(CookieJarTest, EveryAddressByteCounts)
{
    const auto addr = Address(7);
    const std::uint32_t cookie = jar.GenerateAt(addr.data(), 16, 777);
    // Without this check a jar that refuses everything would pass the loop below.
    ASSERT_TRUE(jar.VerifyAt(addr.data(), 16, cookie, 777));
    for (int i = 0; i < 16; ++i) {
        for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
            auto other = addr;
            other[i] ^= flip;
            EXPECT_FALSE(jar.VerifyAt(other.data(), 16, cookie, 777)) << "byte " << i;
        }
    }
}

TEST_F(CookieJarTest, AnotherKeyRefusesTheCookie)
{
    cat::CookieJar other;
    CountingRandom random(2);
    other.FillKey(&random);
    const auto addr = Address(1);
    const std::uint32_t cookie = jar.GenerateAt(addr.data(), 16, 42);
    EXPECT_FALSE(other.VerifyAt(addr.data(), 16, cookie, 42));
}

TEST_F(CookieJarTest, PartialWordsAndOversizedAddresses)
{
    // Lengths that end mid-word still bind their last byte; bytes past the
    // 48 that take part are ignored instead of read out of the state.
    std::vector<std::uint8_t> addr(64, 0x5A);
    for (int len : {1, 3, 5, 47, 48}) {
        const std::uint32_t cookie = jar.GenerateAt(addr.data(), len, 9);
        EXPECT_TRUE(jar.VerifyAt(addr.data(), len, cookie, 9));
        auto other = addr;
        other[len - 1] ^= 1;
        EXPECT_FALSE(jar.VerifyAt(other.data(), len, cookie, 9)) << len;
    }
    const std::uint32_t cookie = jar.GenerateAt(addr.data(), 64, 9);
    EXPECT_EQ(cookie, jar.GenerateAt(addr.data(), 48, 9));
    // A negative length counts as an empty address, and with length 0 the pointer may be null.
    EXPECT_EQ(jar.GenerateAt(addr.data(), -5, 9), jar.GenerateAt(nullptr, 0, 9));
}

TEST_F(CookieJarTest, EndpointCookies)
{
    const std::uint32_t cookie = jar.GenerateForEndpointAt(0x7F000001, 7788, 300);
    EXPECT_TRUE(jar.VerifyForEndpointAt(0x7F000001, 7788, cookie, 315));
    EXPECT_FALSE(jar.VerifyForEndpointAt(0x7F000001, 7788, cookie, 316));
    EXPECT_FALSE(jar.VerifyForEndpointAt(0x7F000002, 7788, cookie, 300));
    EXPECT_FALSE(jar.VerifyForEndpointAt(0x7F000001, 7789, cookie, 300));
}

TEST_F(CookieJarTest, WallClockCookieVerifiesNow)
{
    const auto addr = Address(3);
    const std::uint32_t cookie = jar.Generate(addr.data(), 16);
    EXPECT_TRUE(jar.Verify(addr.data(), 16, cookie));
    EXPECT_FALSE(jar.Verify(Address(4).data(), 16, cookie));
}

TEST(CookieEpoch, ReconstructsTheMostRecentMatchingEpoch)
{
    struct Case {
        std::uint32_t cookieLow, now, expected;
    };
    const Case cases[] = {
        {0x5, 0x105, 0x105}, {0x4, 0x105, 0x104}, {0x6, 0x105, 0xF6},
        {0xF, 0x100, 0xFF},  {0x0, 0x100, 0x100}, {0xF, 0x5, 0xFFFFFFFF},
    };
    // The bits 0xABCDE0 above the low four must not matter. Low bits 6 at 0x105 would give 0x106,
    // which lies ahead, so the result steps back 16 to 0xF6; low bits F at 5 wrap below zero to
    // 0xFFFFFFFF.
    for (const auto& c : cases)
        EXPECT_EQ(cat::CookieJar::ReconstructEpoch(0xABCDE0 | c.cookieLow, c.now), c.expected)
            << std::hex << c.cookieLow << " at " << c.now;
}

TEST(SecureEqual, FindsADifferenceAtEveryPosition)
{
    for (int len = 0; len <= 70; ++len) {
        std::vector<std::uint8_t> a(len), b;
        for (int i = 0; i < len; ++i)
            a[i] = static_cast<std::uint8_t>(i * 13 + 1);
        b = a;
        EXPECT_TRUE(cat::SecureEqual(a.data(), b.data(), len)) << len;
        for (int pos = 0; pos < len; ++pos) {
            for (std::uint8_t flip : {0x01, 0x80}) {
                b = a;
                b[pos] ^= flip;
                EXPECT_FALSE(cat::SecureEqual(a.data(), b.data(), len)) << len << "@" << pos;
            }
        }
    }
}

TEST(SecureEqual, ComparesOnlyTheGivenPrefix)
{
    const char a[] = "same prefix, then A";
    const char b[] = "same prefix, then B";
    // The texts first differ at index 18, so 18 bytes match and 19 do not. Length 0 counts as
    // equal, a negative length as unequal even for the same pointer.
    EXPECT_TRUE(cat::SecureEqual(a, b, 18));
    EXPECT_FALSE(cat::SecureEqual(a, b, 19));
    EXPECT_TRUE(cat::SecureEqual(a, b, 0));
    EXPECT_FALSE(cat::SecureEqual(a, a, -1));
}

}  // namespace
