/*
 * Compares cat::Skein and its Threefish block function with values recomputed through Crypto++.
 * CheckBlockFunction encrypts one block both ways, while Ref rebuilds a whole hash: Configured
 * gives the starting chain, Hash absorbs one message into it, and Output reads numbered blocks
 * without disturbing it. The Skein tests drive the real object through begin, Crunch, End and
 * Generate in that order and expect the bytes Ref gives for the same steps. Several calls to Hash
 * on one Ref model a key followed by a further input, because the chain carries over.
 */
#include "raknet/cat/Skein.h"

#include <gtest/gtest.h>

#include <cryptopp/algparam.h>
#include <cryptopp/argnames.h>
#include <cryptopp/threefish.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "raknet/cat/HMAC_MD5.h"
#include "raknet/cat/Threefish.h"

namespace {

namespace tf = cat::threefish;
using Bytes = std::vector<std::uint8_t>;

// Flags in the second tweak word: one marks the first block of an input, the other the last. A
// message that fits one block carries both.
constexpr std::uint64_t kFirst = 1ULL << 62;
constexpr std::uint64_t kFinal = 1ULL << 63;
// The type starts at bit 56, so values up to 63 fill bits 56 to 61 and can be or-ed with the two
// flags without touching them.
constexpr std::uint64_t T(unsigned type) { return static_cast<std::uint64_t>(type) << 56; }

// Repeatable test bytes: the same length and seed give the same content, so a failure can be
// reproduced.
Bytes Pattern(std::size_t n, unsigned seed)
{
    Bytes b(n);
    // The added 1 makes seed 0 start from state 1. A state of 0 would stay 0 through the shifts
    // and yield only zero bytes.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<std::uint8_t>(x);
    }
    return b;
}

// Writes words with the lowest byte first whatever the byte order of the host, so 0x0102 becomes
// 02 01 followed by six zeros.
void PutWords(std::uint8_t* out, const std::uint64_t* w, int words)
{
    for (int i = 0; i < words; ++i)
        for (int j = 0; j < 8; ++j)
            out[8 * i + j] = static_cast<std::uint8_t>(w[i] >> (8 * j));
}

// The inverse of PutWords: it starts at byte 7, so the byte at p[0] ends up lowest.
std::uint64_t GetWord(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int j = 7; j >= 0; --j)
        v = (v << 8) | p[j];
    return v;
}

// Threefish from Crypto++, the oracle for everything below.
Bytes OracleThreefish(int words, const Bytes& key, std::uint64_t t0, std::uint64_t t1, const Bytes& plain)
{
    std::uint8_t tweak[16];
    PutWords(tweak, &t0, 1);
    PutWords(tweak + 8, &t1, 1);
    // Crypto++ takes the tweak as 16 bytes, with t0 in the first eight, whereas the code under
    // test takes two words.
    const auto params = CryptoPP::MakeParameters(CryptoPP::Name::Tweak(), CryptoPP::ConstByteArrayParameter(static_cast<const CryptoPP::byte*>(tweak), 16));
    Bytes out(plain.size());
    // Any word count other than 4 selects the 512-bit cipher. ProcessBlock handles exactly one
    // block, so plain must hold 8 * words bytes.
    if (words == 4) {
        CryptoPP::Threefish256::Encryption e;
        e.SetKey(key.data(), key.size(), params);
        e.ProcessBlock(plain.data(), out.data());
    } else {
        CryptoPP::Threefish512::Encryption e;
        e.SetKey(key.data(), key.size(), params);
        e.ProcessBlock(plain.data(), out.data());
    }
    return out;
}

template <int W>
void CheckBlockFunction(const tf::Constants<W>& c, unsigned seed)
{
    // Seed 0 means zero key and zero plaintext; the other seeds give unrelated patterns for the
    // two, by shifting the plaintext seed by 100.
    const Bytes key = seed == 0 ? Bytes(8 * W) : Pattern(8 * W, seed);
    const Bytes plain = seed == 0 ? Bytes(8 * W) : Pattern(8 * W, seed + 100);
    // The two tweak words differ for the seeds used, so swapping them would show. Seed 0 gives t0
    // = 0 and t1 with every bit set; seed 1 gives 0x0123456789ABCDEF and 0xFEDCBA9876543290.
    const std::uint64_t t0 = seed * 0x0123456789ABCDEFULL, t1 = ~t0 ^ (seed << 7);

    tf::Block<W> k{}, p{};
    for (int i = 0; i < W; ++i) {
        k[i] = GetWord(key.data() + 8 * i);
        p[i] = GetWord(plain.data() + 8 * i);
    }
    const tf::Block<W> ours = tf::Encrypt<W>(c, k, t0, t1, p);
    Bytes got(8 * W);
    PutWords(got.data(), ours.data(), W);
    EXPECT_EQ(got, OracleThreefish(W, key, t0, t1, plain)) << "words " << W << " seed " << seed;
}

TEST(Threefish, MatchesCryptoPlusPlus)
{
    for (unsigned seed : {0u, 1u, 2u, 3u, 77u, 1000u}) {
        CheckBlockFunction<4>(tf::kCurrent256, seed);
        CheckBlockFunction<8>(tf::kCurrent512, seed);
    }
}

// Skein recomputed block by block on the oracle, following the kit's rules:
// a single Crunch of L > S bytes runs its leading blocks with the position
// advanced by L each; the last 1 ... S bytes (or an empty input) form the
// final block.
struct Ref {
    // Either 32 or 64, and the chain has the same length throughout.
    int S;  // state bytes
    Bytes chain;

    // One chaining step: the old chain is the cipher key, and the ciphertext xor the message block
    // becomes the new chain. It reads S bytes from block, so short data must be padded by the
    // caller.
    void Ubi(const std::uint8_t* block, std::uint64_t t0, std::uint64_t t1)
    {
        const Bytes m(block, block + S);
        const Bytes e = OracleThreefish(S / 8, chain, t0, t1, m);
        for (int i = 0; i < S; ++i)
            chain[i] = e[i] ^ m[i];
    }

    // Starts from a zero chain and absorbs one configuration block that holds the output size in
    // bits at byte 8. Sizes up to 256 use 32 state bytes, so 256 gives 32 and 257 gives 64.
    static Ref Configured(int bits)
    {
        Ref r{bits <= 256 ? 32 : 64, Bytes(bits <= 256 ? 32 : 64, 0)};
        Bytes cfg(r.S, 0);
        const std::uint8_t head[] = {'S', 'H', 'A', '3', 1, 0, 0, 0};
        std::memcpy(cfg.data(), head, 8);
        const std::uint64_t b = static_cast<std::uint64_t>(bits);
        PutWords(cfg.data() + 8, &b, 1);
        // The position is 32 for both state sizes, since it counts the configuration data and not
        // the zero padding of a 64-byte block.
        r.Ubi(cfg.data(), 32, kFirst | kFinal | T(4));
        return r;
    }

    // One Crunch of `msg`, then End.
    void Hash(unsigned type, const Bytes& msg)
    {
        const std::uint64_t L = msg.size();
        std::uint64_t t0 = 0, t1 = kFirst | T(type);
        std::size_t off = 0;
        if (L > static_cast<std::uint64_t>(S)) {
            // L - 1 keeps back at least one byte for the final block: with S = 32, 64 bytes give
            // one leading block and 65 give two.
            const std::size_t blocks = (L - 1) / S;
            for (std::size_t i = 0; i < blocks; ++i, off += S) {
                // The position grows by the whole call length, not by S. With S = 32 and 40 bytes
                // the leading block is at 40 and the final one at 40 + 8 = 48.
                t0 += L;
                Ubi(msg.data() + off, t0, t1);
                // Just the first block of an input keeps this flag. If the loop did not run, the
                // final block still carries it.
                t1 &= ~kFirst;
            }
        }
        Bytes last(S, 0);
        if (L > off)  // an empty message has no bytes (and may have no buffer) to copy
            std::memcpy(last.data(), msg.data() + off, L - off);
        Ubi(last.data(), t0 + (L - off), t1 | kFinal);
    }

    // Crunch pieces one by one, each appended to a buffer (textbook UBI).
    void HashStandard(unsigned type, const Bytes& msg)
    {
        std::uint64_t t0 = 0, t1 = kFirst | T(type);
        std::size_t off = 0;
        // The strict comparison leaves a full last block for the final step. It also keeps the
        // unsigned subtraction from wrapping, as off advances only while more than S bytes remain.
        for (; msg.size() - off > static_cast<std::size_t>(S); off += S) {
            // Here the position counts bytes really absorbed, so 40 bytes with S = 32 give 32 and
            // then 40.
            t0 += S;
            Ubi(msg.data() + off, t0, t1);
            t1 &= ~kFirst;
        }
        Bytes last(S, 0);
        if (msg.size() > off)
            std::memcpy(last.data(), msg.data() + off, msg.size() - off);
        Ubi(last.data(), t0 + (msg.size() - off), t1 | kFinal);
    }

    // Runs the counter block on a copy, so the chain stays as it was and counters can be asked for
    // in any order.
    Bytes Output(std::uint64_t counter) const
    {
        Ref copy = *this;
        Bytes block(S, 0);
        PutWords(block.data(), &counter, 1);
        copy.Ubi(block.data(), 8, kFirst | kFinal | T(63));
        return copy.chain;
    }

    // Joins consecutive output blocks and cuts the last: 69 bytes with S = 32 take three blocks.
    Bytes Outputs(std::uint64_t first, std::size_t bytes) const
    {
        Bytes out;
        for (std::uint64_t c = first; out.size() < bytes; ++c) {
            const Bytes b = Output(c);
            out.insert(out.end(), b.begin(), b.end());
        }
        out.resize(bytes);
        return out;
    }
};

Bytes Generate(cat::Skein& h, int bytes, int rounds = 0)
{
    Bytes out(bytes);
    h.Generate(out.data(), bytes, rounds);
    return out;
}

TEST(Skein, KeyHashOfConfiguredSizes)
{
    // Sizes without a fixed starting value are configured with the current
    // block function, so the whole chain can be checked on the oracle.
    for (int bits : {1, 128, 200, 255, 257, 300, 511}) {
        const Ref start = Ref::Configured(bits);
        const int S = start.S;
        // The lengths sit on both sides of the block limits, where the choice between a leading
        // and a final block changes.
        for (int len : {0, 1, S - 1, S, S + 1, 2 * S, 2 * S + 1, 3 * S + 5}) {
            const Bytes msg = Pattern(len, len + bits);
            cat::Skein h;
            ASSERT_TRUE(h.BeginKey(bits));
            EXPECT_EQ(h.StateBytes(), S);
            h.Crunch(msg.data(), len);
            h.End();

            Ref ref = start;
            ref.Hash(0, msg);
            // 2 * S + 5 bytes need two full output blocks and part of a third, so the counter has
            // to advance within one call.
            EXPECT_EQ(Generate(h, 2 * S + 5), ref.Outputs(0, 2 * S + 5)) << bits << " bits, " << len << " bytes";
        }
    }
}

TEST(Skein, UsualSizesStartFromTheLegacyChainingValues)
{
    struct Case {
        int bits;
        Bytes chain;
    };
    auto bytesOf = [](const auto& block) {
        Bytes b(block.size() * 8);
        PutWords(b.data(), block.data(), static_cast<int>(block.size()));
        return b;
    };
    const Case cases[] = {
        {160, bytesOf(tf::ConfigChainingValue<4>(tf::kLegacy256, 160))},
        {224, bytesOf(tf::ConfigChainingValue<4>(tf::kLegacy256, 224))},
        {256, bytesOf(tf::ConfigChainingValue<4>(tf::kLegacy256, 256))},
        {384, bytesOf(tf::ConfigChainingValue<8>(tf::kLegacy512, 384))},
        {512, bytesOf(tf::ConfigChainingValue<8>(tf::kLegacy512, 512))},
    };
    for (const auto& c : cases) {
        const Bytes msg = Pattern(40, c.bits);
        cat::Skein h;
        ASSERT_TRUE(h.BeginKey(c.bits));
        h.Crunch(msg.data(), 40);
        h.End();

        // Only the starting chain is legacy; the message itself still runs through the current
        // block function.
        Ref legacy{static_cast<int>(c.chain.size()), c.chain};
        legacy.Hash(0, msg);
        Ref current = Ref::Configured(c.bits);
        current.Hash(0, msg);
        const Bytes out = Generate(h, legacy.S);
        EXPECT_EQ(out, legacy.Output(0)) << c.bits;
        // Shows that the two starting values can be told apart, without which the match above
        // would prove little.
        EXPECT_NE(out, current.Output(0)) << c.bits;
    }
}

TEST(Skein, SingleAndSplitCrunchesDiffer)
{
    const Bytes msg = Pattern(40, 5);
    // For these 40 bytes the positions are 40 and 48 in a single call, but 32 and 40 when split.
    Ref single = Ref::Configured(200), split = Ref::Configured(200);
    single.Hash(0, msg);
    split.HashStandard(0, msg);

    cat::Skein a, b;
    a.BeginKey(200);
    a.Crunch(msg.data(), 40);
    a.End();
    b.BeginKey(200);
    b.Crunch(msg.data(), 10);
    b.Crunch(msg.data() + 10, 30);
    b.End();

    const Bytes outA = Generate(a, 32), outB = Generate(b, 32);
    EXPECT_EQ(outA, single.Output(0));
    EXPECT_EQ(outB, split.Output(0));
    EXPECT_NE(outA, outB);
}

TEST(Skein, SixtyFourBytesIntoAFreshSmallState)
{
    // One block runs at once with the position advanced by 64; the second
    // 32 bytes stay buffered for End.
    const Bytes msg = Pattern(64, 9);
    Ref ref = Ref::Configured(128);
    std::uint64_t t1 = kFirst;
    ref.Ubi(msg.data(), 64, t1);
    // The position is 64 + 32 = 96. The first-block flag is gone, and the type is left out because
    // the key type is 0.
    ref.Ubi(msg.data() + 32, 96, kFinal);

    cat::Skein h;
    h.BeginKey(128);
    h.Crunch(msg.data(), 64);
    h.End();
    EXPECT_EQ(Generate(h, 32), ref.Output(0));
}

TEST(Skein, InputsStartedUnderAKey)
{
    struct Case {
        const char* name;
        bool (cat::Skein::*begin)();
        unsigned type;
    };
    const Case cases[] = {
        {"MAC", &cat::Skein::BeginMAC, 48},
        {"KDF", &cat::Skein::BeginKDF, 16},
    };
    const Bytes key = Pattern(33, 1), input = Pattern(70, 2);
    for (int bits : {200, 300}) {
        cat::Skein keyHash;
        keyHash.BeginKey(bits);
        keyHash.Crunch(key.data(), 33);
        keyHash.End();
        Ref keyed = Ref::Configured(bits);
        keyed.Hash(0, key);

        for (const auto& c : cases) {
            cat::Skein h;
            // The same keyHash serves both cases and is copied afterwards, so keying another
            // object from it must leave it unchanged.
            ASSERT_TRUE(h.SetKey(&keyHash));
            ASSERT_TRUE((h.*c.begin)());
            h.Crunch(input.data(), 70);
            h.End();
            Ref ref = keyed;
            ref.Hash(c.type, input);
            EXPECT_EQ(Generate(h, 100), ref.Outputs(0, 100)) << c.name << " " << bits;
        }

        // A finished hash keys a following input of its own.
        cat::Skein again(keyHash);
        again.BeginMAC();
        again.Crunch(input.data(), 70);
        again.End();
        Ref ref = keyed;
        ref.Hash(48, input);
        EXPECT_EQ(Generate(again, 10), ref.Outputs(0, 10));
    }
}

TEST(Skein, GenerateContinuesTheCounterAndStrengthens)
{
    cat::Skein h;
    h.BeginKey(200);
    h.Crunch("k", 2);
    h.End();
    Ref ref = Ref::Configured(200);
    ref.Hash(0, Bytes{'k', 0});

    cat::Skein copy(h);
    const Bytes block0 = ref.Output(0);
    // Twenty bytes use up block 0; the unused 12 are dropped, so the next call starts at block 1.
    EXPECT_EQ(Generate(h, 20), Bytes(block0.begin(), block0.begin() + 20));
    EXPECT_EQ(Generate(h, 32), ref.Output(1));
    EXPECT_EQ(Generate(h, 40, 3), ref.Outputs(5, 40));  // counters 2..4 discarded

    // The copy was taken before any output, so its counter still starts at 0 and 1000 discarded
    // blocks lead to counter 1000.
    EXPECT_EQ(Generate(copy, 32, 1000), ref.Output(1000));
}

TEST(Skein, PrngModeRollsItsStateForward)
{
    cat::Skein seed;
    seed.BeginKey(512);
    seed.Crunch("seed", 5);
    seed.End();

    cat::Skein prng;
    prng.SetKey(&seed);
    ASSERT_TRUE(prng.BeginPRNG());
    prng.Crunch("nonce", 6);
    prng.End();

    // Recompute on the oracle from the legacy 512-bit starting value.
    const auto iv = tf::ConfigChainingValue<8>(tf::kLegacy512, 512);
    Ref ref{64, Bytes(64)};
    PutWords(ref.chain.data(), iv.data(), 8);
    ref.Hash(0, Bytes{'s', 'e', 'e', 'd', 0});
    ref.Hash(20, Bytes{'n', 'o', 'n', 'c', 'e', 0});

    const Bytes first = Generate(prng, 64);
    EXPECT_EQ(first, ref.Output(1));
    // Output 0 becomes the next chain while the caller receives output 1. The counter does not
    // restart, so the second call returns block 3 under the new chain.
    ref.chain = ref.Output(0);
    const Bytes second = Generate(prng, 64);
    EXPECT_EQ(second, ref.Output(3));
    EXPECT_NE(first, second);
}

TEST(Skein, RefusesWhatItCannotDo)
{
    cat::Skein h;
    EXPECT_FALSE(h.BeginKey(513));
    EXPECT_FALSE(h.SetKey(nullptr));
    cat::HMAC_MD5 notSkein;
    EXPECT_FALSE(h.SetKey(&notSkein));
    // The refused calls must leave the object usable; 512 is accepted where 513 was not.
    EXPECT_TRUE(h.BeginKey(512));
}

}  // namespace
