/*
 * Compares HMAC_MD5 with a MAC worked out step by step from the bare compression function, and
 * checks that function against known MD5 digests. A keyed Skein parent supplies the key through
 * SetKey; the order is then BeginMAC, Crunch for the data, End and Generate. Keyed holds such a
 * parent next to the same key bytes drawn separately, so that ReferenceMac can start from them.
 * The other tests pin down the empty message, the tag length, the refused modes and the effect of
 * the key.
 */
#include "raknet/cat/HMAC_MD5.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "raknet/cat/MD5Block.h"
#include "raknet/cat/ProtocolConstants.h"
#include "raknet/cat/Skein.h"

namespace {

std::string Hex(const std::uint8_t* p, int n)
{
    std::string s;
    char b[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof(b), "%02x", p[i]);
        s += b;
    }
    return s;
}

// MD5 writes its state words low byte first, so the word 0x67452301 prints as 01234567.
std::string DigestHex(const std::uint32_t state[4])
{
    std::uint8_t out[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = static_cast<std::uint8_t>(state[i] >> (8 * j));
    return Hex(out, 16);
}

// Plain MD5 built from the block function alone, with RFC 1321 padding.
std::string Md5(const std::string& msg)
{
    std::vector<std::uint8_t> m(msg.begin(), msg.end());
    const std::uint64_t bits = static_cast<std::uint64_t>(msg.size()) * 8;
    m.push_back(0x80);
    // Zeros fill up to 8 bytes short of a block, the room the bit count needs. An 80-byte message
    // grows to 81 with the marker, 120 with zeros and 128 with the count, so two blocks.
    while (m.size() % 64 != 56)
        m.push_back(0);
    for (int i = 0; i < 8; ++i)
        m.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    std::uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    cat::MD5Compress(state, m.data(), static_cast<int>(m.size() / 64));
    return DigestHex(state);
}

TEST(MD5Block, RfcDigests)
{
    struct Case {
        const char* msg;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Md5(c.msg), c.digest) << '"' << c.msg << '"';
}

// A keyed parent and the 32 key bytes it hands to HMAC_MD5::SetKey.
struct Keyed {
    cat::Skein parent;
    std::uint8_t key[32];
    Keyed()
    {
        parent.BeginKey(256);
        parent.Crunch("tag key", 8);
        parent.End();
        // Generate runs on a copy so that parent stays as End left it and SetKey can draw the same
        // 32 bytes from it.
        cat::Skein copy(parent);
        copy.Generate(key, 32, 0);
    }
};

// The MAC computed from its definition with whole-message padding: the inner
// hash runs over the 64-byte key block and the message; the 0x80 marker is
// only written when the length does not fit into the block it ends in.
std::string ReferenceMac(const std::uint8_t key[32], const std::vector<std::uint8_t>& msg)
{
    std::uint8_t block[64];
    std::uint32_t inner[4], outer[4];
    std::memcpy(inner, cat::protocol::kMacInitialValue.data(), 16);
    std::memcpy(block, key, 32);
    std::memset(block + 32, 0x36, 32);
    cat::MD5Compress(inner, block, 1);
    // The outer state continues from the keyed inner state instead of starting again from
    // kMacInitialValue, so the order of the two compressions matters.
    std::memcpy(outer, inner, 16);
    std::memset(block + 32, 0x5C, 32);
    cat::MD5Compress(outer, block, 1);

    std::vector<std::uint8_t> m = msg;
    // Runs from 1 to 64, with 64 for a full block and 0 just for the empty message. A 55-byte
    // message gets one zero and the count, 64 in all; 56 bytes get the marker, zeros up to 120 and
    // the count, 128 in all.
    const std::size_t u = msg.empty() ? 0 : (msg.size() - 1) % 64 + 1;  // bytes in the last block
    if (u == 64 || u >= 56)
        m.push_back(0x80);
    while (m.size() % 64 != 56)
        m.push_back(0);
    // The key block was compressed earlier but counts towards the length, so an empty message
    // gives 512.
    const std::uint64_t bits = (msg.size() + 64) * 8;
    for (int i = 0; i < 8; ++i)
        m.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    cat::MD5Compress(inner, m.data(), static_cast<int>(m.size() / 64));

    std::memset(block, 0, 64);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            block[4 * i + j] = static_cast<std::uint8_t>(inner[i] >> (8 * j));
    // The outer block carries the marker whatever the message length, and its count of 128 bits
    // covers the 16-byte inner digest alone, without the key block.
    block[16] = 0x80;
    block[57] = 128 >> 8;
    block[56] = 128 & 0xFF;
    cat::MD5Compress(outer, block, 1);
    return DigestHex(outer);
}

TEST(HMAC_MD5, MatchesItsDefinitionForEveryPaddingCase)
{
    Keyed k;
    cat::HMAC_MD5 keyed;
    ASSERT_TRUE(keyed.SetKey(&k.parent));

    for (int len : {0, 1, 8, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 200, 1400}) {
        std::vector<std::uint8_t> msg(len);
        for (int i = 0; i < len; ++i)
            msg[i] = static_cast<std::uint8_t>(i * 7 + len);
        const std::string want = ReferenceMac(k.key, msg);

        // The result does not depend on how the input is split.
        for (int chunk : {1, 7, 64, 1 << 20}) {
            cat::HMAC_MD5 mac(keyed);
            ASSERT_TRUE(mac.BeginMAC());
            for (int off = 0; off < len; off += chunk)
                mac.Crunch(msg.data() + off, std::min(chunk, len - off));
            mac.End();
            std::uint8_t out[16];
            mac.Generate(out, 16);
            EXPECT_EQ(Hex(out, 16), want) << "length " << len << " chunk " << chunk;
        }
    }
}

TEST(HMAC_MD5, EmptyMessageInnerBlockIsOnlyTheLength)
{
    Keyed k;
    cat::HMAC_MD5 mac;
    ASSERT_TRUE(mac.SetKey(&k.parent));
    ASSERT_TRUE(mac.BeginMAC());

    // Working value is now the inner key state; the next compression must be
    // of a block that is all zeros but the count 512.
    std::uint8_t block[64] = {};
    block[57] = 512 >> 8;
    std::uint32_t inner[4];
    // The result goes to inner, and mac must still finish the empty message correctly afterwards.
    // The inner value alone is not the tag, because the outer compression follows.
    mac.CompressBlocks(block, 1, inner);
    mac.End();
    std::uint8_t out[16];
    mac.Generate(out, 16);
    EXPECT_EQ(Hex(out, 16), ReferenceMac(k.key, {}));
    EXPECT_NE(DigestHex(inner), Hex(out, 16));
}

TEST(HMAC_MD5, GenerateCopiesAtMostSixteenBytes)
{
    Keyed k;
    cat::HMAC_MD5 mac;
    ASSERT_TRUE(mac.SetKey(&k.parent));
    mac.BeginMAC();
    mac.Crunch("x", 1);
    mac.End();
    std::uint8_t out[20];
    std::memset(out, 0xEE, sizeof(out));
    mac.Generate(out, 20);
    for (int i = 16; i < 20; ++i)
        EXPECT_EQ(out[i], 0xEE);
    std::uint8_t first8[8];
    // A second Generate starts from the first byte again instead of continuing, so these 8 bytes
    // repeat the start of out.
    mac.Generate(first8, 8);
    EXPECT_EQ(0, std::memcmp(first8, out, 8));
}

TEST(HMAC_MD5, OnlyMessageModeAndARealParent)
{
    cat::HMAC_MD5 mac;
    EXPECT_FALSE(mac.BeginKey(256));
    EXPECT_FALSE(mac.BeginKDF());
    EXPECT_FALSE(mac.BeginPRNG());
    EXPECT_FALSE(mac.SetKey(nullptr));
    EXPECT_TRUE(mac.BeginMAC());
}

TEST(HMAC_MD5, DifferentKeysGiveDifferentTags)
{
    Keyed a;
    // This parent goes through the same steps as the one in Keyed and differs only in the text fed
    // to Crunch.
    cat::Skein other;
    other.BeginKey(256);
    other.Crunch("other key", 10);
    other.End();
    cat::HMAC_MD5 ma, mb;
    ma.SetKey(&a.parent);
    mb.SetKey(&other);
    std::uint8_t ta[16], tb[16];
    for (auto* m : {&ma, &mb}) {
        m->BeginMAC();
        m->Crunch("payload", 7);
        m->End();
    }
    ma.Generate(ta, 16);
    mb.Generate(tb, 16);
    EXPECT_NE(Hex(ta, 16), Hex(tb, 16));
}

}  // namespace
