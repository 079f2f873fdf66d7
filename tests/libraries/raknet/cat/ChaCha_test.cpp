/*
 * Checks the kit's ChaCha key setup and stream against Crypto++ and against the stream's own
 * output. A key goes through ChaChaKey::Set, a stream takes it with a 64-bit IV in Begin, and
 * Crypt or NextBlock then draws keystream. Since the kit starts from its own constant words,
 * OracleKey builds a pair of keys that bring both implementations to the same starting state, and
 * OracleKeystream yields the bytes to compare with. Further tests cover restarting, block
 * accounting and how key lengths are cut to words.
 */
#include "raknet/cat/ChaCha.h"

#include <gtest/gtest.h>

#include <cryptopp/algparam.h>
#include <cryptopp/argnames.h>
#include <cryptopp/chacha.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "raknet/cat/ProtocolConstants.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using cat::protocol::kChaChaKeyWords;

constexpr std::uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

void Put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The step 31 is odd, so 256 consecutive bytes are all different and a shifted or swapped byte
// shows up in a comparison. Seed 3 gives 3, 34, 65 and so on.
Bytes Pattern(std::size_t n, std::uint8_t seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 31);
    return b;
}

// A 32-byte key that, XORed over the kit's starting words, leaves the state
// laid out as Bernstein's ChaCha (text constant, 8 key words, counter, IV),
// so that Crypto++'s 12-round ChaCha can serve as the oracle.
struct OracleKey {
    Bytes ours = Bytes(32);
    Bytes theirs = Bytes(32);
    explicit OracleKey(std::uint8_t seed)
    {
        const Bytes wanted = Pattern(32, seed);  // words 4..7 of the state
        for (int i = 0; i < 4; ++i)
            Put32(ours.data() + 4 * i, kSigma[i] ^ kChaChaKeyWords[i]);
        // These bytes are not yet the state words: Set XORs kChaChaKeyWords[4..7] over them, which
        // is why the oracle's key gets the same XOR below.
        for (int i = 0; i < 16; ++i)
            ours[16 + i] = wanted[i];
        for (int i = 0; i < 4; ++i) {
            std::uint32_t w = 0;
            for (int j = 0; j < 4; ++j)
                w |= static_cast<std::uint32_t>(wanted[4 * i + j]) << (8 * j);
            Put32(theirs.data() + 4 * i, w ^ kChaChaKeyWords[4 + i]);
        }
        // A 32-byte key covers words 0 to 7, so the kit's words 8 to 11 keep their constants; the
        // oracle has to receive those as the second half of its key.
        for (int i = 0; i < 4; ++i)
            Put32(theirs.data() + 16 + 4 * i, kChaChaKeyWords[8 + i]);
    }
};

Bytes OracleKeystream(const Bytes& key, std::uint64_t iv, std::size_t bytes, std::uint64_t skipBlocks)
{
    std::uint8_t ivBytes[8];
    for (int i = 0; i < 8; ++i)
        ivBytes[i] = static_cast<std::uint8_t>(iv >> (8 * i));
    CryptoPP::ChaCha::Encryption e;
    e.SetKey(key.data(), key.size(),
             CryptoPP::MakeParameters(CryptoPP::Name::Rounds(), 12)(
                 CryptoPP::Name::IV(), CryptoPP::ConstByteArrayParameter(static_cast<const CryptoPP::byte*>(ivBytes), 8)));
    // Seek counts in bytes, so one skipped block is 64. The kit's first block has counter 1 while
    // Crypto++ starts at 0. Encrypting zeros then leaves the bare keystream.
    e.Seek(64 * skipBlocks);
    Bytes out(bytes, 0);
    e.ProcessString(out.data(), out.size());
    return out;
}

TEST(ChaCha, KeystreamMatchesTwelveRoundChaChaFromCounterOne)
{
    for (std::uint8_t seed : {1, 99}) {
        const OracleKey key(seed);
        cat::ChaChaKey k;
        k.Set(key.ours.data(), 32);
        for (std::uint64_t iv : {0ULL, 1ULL, 0x0123456789ABCDEFULL, ~0ULL}) {
            // The lengths sit on both sides of the 4-byte word and the 64-byte block, and 0 must
            // give an empty result.
            for (int len : {0, 1, 3, 4, 5, 63, 64, 65, 127, 128, 200, 1400}) {
                const Bytes plain = Pattern(len, static_cast<std::uint8_t>(len));
                Bytes out(len);
                cat::ChaChaStream s;
                s.Begin(k, iv);
                s.Crypt(plain.data(), out.data(), len);

                const Bytes ks = OracleKeystream(key.theirs, iv, len, 1);
                Bytes want(len);
                for (int i = 0; i < len; ++i)
                    want[i] = plain[i] ^ ks[i];
                EXPECT_EQ(out, want) << "iv " << iv << " length " << len;
            }
        }
    }
}

TEST(ChaCha, StreamsRestartAndContinue)
{
    const Bytes key = Pattern(32, 3);
    cat::ChaChaKey k;
    k.Set(key.data(), 32);

    // Fresh streams with the same key and IV repeat; in-place works.
    Bytes a = Pattern(300, 1), b = a;
    cat::ChaChaStream s1, s2;
    s1.Begin(k, 77);
    s2.Begin(k, 77);
    s1.Crypt(a.data(), a.data(), 300);
    s2.Crypt(b.data(), b.data(), 300);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, Pattern(300, 1));
    cat::ChaChaStream back;
    back.Begin(k, 77);
    back.Crypt(a.data(), a.data(), 300);
    EXPECT_EQ(a, Pattern(300, 1));

    // After 64 bytes the next block is the one with counter value 2; 65 bytes
    // use two blocks.
    std::uint32_t blocks[3][16];
    cat::ChaChaStream fresh;
    fresh.Begin(k, 5);
    for (auto& blk : blocks)
        fresh.NextBlock(blk);
    Bytes z(65, 0);
    cat::ChaChaStream used;
    used.Begin(k, 5);
    used.Crypt(z.data(), z.data(), 65);
    std::uint32_t next[16];
    // The 63 unread bytes of the second block are dropped: what follows is blocks[2], not the rest
    // of blocks[1].
    used.NextBlock(next);
    EXPECT_EQ(0, std::memcmp(next, blocks[2], 64));
    std::uint8_t first[64];
    for (int i = 0; i < 16; ++i)
        Put32(first + 4 * i, blocks[0][i]);
    EXPECT_EQ(0, std::memcmp(z.data(), first, 64));
    EXPECT_EQ(z[64], static_cast<std::uint8_t>(blocks[1][0]));

    // Zero bytes touch nothing and do not advance the stream.
    cat::ChaChaStream none;
    none.Begin(k, 5);
    none.Crypt(nullptr, nullptr, 0);
    none.NextBlock(next);
    EXPECT_EQ(0, std::memcmp(next, blocks[0], 64));
}

TEST(ChaChaKey, UsesWholeWordsOfAtMost48Bytes)
{
    const Bytes key = Pattern(50, 9);
    // Only whole words of the key take part, up to 12 of them: 3 bytes give none, 35 give 8 and 50
    // give 12.
    auto words = [](const Bytes& k, int n) {
        cat::ChaChaKey c;
        c.Set(k.data(), n);
        return std::vector<std::uint32_t>(c.Words(), c.Words() + 12);
    };
    const std::vector<std::uint32_t> constants(kChaChaKeyWords.begin(), kChaChaKeyWords.end());

    EXPECT_EQ(words(key, 3), constants);
    EXPECT_EQ(words(key, 0), constants);
    EXPECT_EQ(words(key, 50), words(key, 48));
    EXPECT_EQ(words(key, 35), words(key, 32));

    // Four neighbouring Pattern bytes always differ, so no key word is zero and each XOR must
    // change its constant.
    const auto w32 = words(key, 32);
    for (int i = 0; i < 12; ++i) {
        if (i < 8)
            EXPECT_NE(w32[i], constants[i]) << i;
        else
            EXPECT_EQ(w32[i], constants[i]) << i;
    }
}

}  // namespace
