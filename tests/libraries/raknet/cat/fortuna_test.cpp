/*
 * These tests cover a process-wide seed factory and the output generators it creates. Initialize
 * and Shutdown count references, so a test that takes one must give it back or the next test
 * starts in the wrong state. Reseeding raises a shared generation number, and an output compares
 * it with the one it last saw when it is next used. The output tests skip the factory: they pass a
 * fixed key and compare the bytes with a stream built straight from Skein.
 */
#include "raknet/cat/Fortuna.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using cat::FortunaFactory;
using cat::FortunaOutput;

// Holds one factory reference for a test.
struct FactoryReference {
    // A failed start is recorded but the test body still runs, since the fatal ASSERT macros
    // cannot be used in a constructor.
    FactoryReference() { EXPECT_TRUE(FortunaFactory::Initialize()); }
    ~FactoryReference() { FortunaFactory::Shutdown(); }
};

Bytes Take(cat::IRandom& random, int bytes)
{
    // The count must not be negative here, as the vector's size would become huge and throw. The
    // test of empty requests calls Generate directly for that reason.
    Bytes out(bytes);
    random.Generate(out.data(), bytes);
    return out;
}

TEST(FortunaFactory, ReferencesKeepTheCollectorUntilTheLastShutdown)
{
    EXPECT_FALSE(FortunaFactory::IsInitialized());
    EXPECT_EQ(FortunaFactory::CreateOutput(), nullptr) << "no generator before the factory is seeded";

    ASSERT_TRUE(FortunaFactory::Initialize());
    // The second call only adds a reference: the reseed count and the generation below are still
    // 1.
    ASSERT_TRUE(FortunaFactory::Initialize());
    EXPECT_TRUE(FortunaFactory::CollectorRunning());
    EXPECT_EQ(FortunaFactory::ReseedCount(), 1u) << "the start seeds the master seed once";
    EXPECT_EQ(FortunaFactory::SeedGeneration(), 1u);

    FortunaFactory::Shutdown();
    EXPECT_TRUE(FortunaFactory::CollectorRunning());
    EXPECT_NE(FortunaFactory::CreateOutput(), nullptr);

    FortunaFactory::Shutdown();
    EXPECT_FALSE(FortunaFactory::CollectorRunning());
    EXPECT_FALSE(FortunaFactory::IsInitialized());
    EXPECT_EQ(FortunaFactory::CreateOutput(), nullptr);

    // The count must not drop below zero, or the Initialize that follows would fail to start the
    // collector.
    FortunaFactory::Shutdown();  // one too many does nothing

    // A later start begins again from the first seed generation.
    ASSERT_TRUE(FortunaFactory::Initialize());
    EXPECT_EQ(FortunaFactory::SeedGeneration(), 1u);
    EXPECT_TRUE(FortunaFactory::CollectorRunning());
    FortunaFactory::Shutdown();
    EXPECT_FALSE(FortunaFactory::CollectorRunning());
}

TEST(FortunaFactory, OutputsCreatedBackToBackDiffer)
{
    // Declared before the outputs so that it is destroyed after them, and the factory outlives
    // both.
    FactoryReference factory;
    auto a = FortunaFactory::CreateOutput();
    auto b = FortunaFactory::CreateOutput();
    ASSERT_TRUE(a && b);
    EXPECT_NE(Take(*a, 64), Take(*b, 64));
}

TEST(FortunaFactory, AnOutputRekeysAtItsFirstUseAfterAReseed)
{
    FactoryReference factory;
    auto out = FortunaFactory::CreateOutput();
    ASSERT_TRUE(out);
    const std::uint32_t generation = out->SeedGenerationSeen();

    Take(*out, 32);
    Take(*out, 32);
    // CacheUsed counts the bytes already handed out of the 512-byte cache, here two requests of
    // 32.
    EXPECT_EQ(out->CacheUsed(), 64) << "without a reseed the cache keeps serving";
    EXPECT_EQ(out->SeedGenerationSeen(), generation);

    ASSERT_TRUE(FortunaFactory::Reseed());
    EXPECT_EQ(FortunaFactory::SeedGeneration(), generation + 1);
    EXPECT_EQ(out->CacheUsed(), 64) << "nothing happens before the next use";
    // The output sees the new generation, takes a new key and drops the 448 unread bytes, so the
    // count is 32 and not 96.
    Take(*out, 32);
    EXPECT_EQ(out->SeedGenerationSeen(), generation + 1);
    EXPECT_EQ(out->CacheUsed(), 32) << "a fresh cache after the new key";
}

TEST(FortunaFactory, ReseedsDrainPoolZeroAlwaysAndPoolJWhenBitJMinusOneIsSet)
{
    // Bit 31 would name a pool 32, which does not exist.
    const std::pair<std::uint32_t, std::set<int>> cases[] = {
        {0, {0}},       {1, {0, 1}},           {2, {0, 2}},       {3, {0, 1, 2}},
        {6, {0, 2, 3}}, {0x40000000u, {0, 31}}, {0x80000000u, {0}},
    };
    for (const auto& [counter, expected] : cases) {
        // Going through all the pools catches one that feeds a reseed wrongly as well as one that
        // is left out. Counter 6 is binary 110, so bits 1 and 2 add pools 2 and 3 to pool 0.
        std::set<int> used;
        for (int pool = 0; pool < FortunaFactory::kPoolCount; ++pool)
            if (FortunaFactory::PoolFeedsReseed(pool, counter))
                used.insert(pool);
        EXPECT_EQ(used, expected) << "reseed counter " << counter;
    }
}

// The stream a keyed output must give whatever the request sizes: 512-byte
// blocks of a 512-bit key hash started as generator input over the key.
Bytes ReferenceStream(const std::uint8_t (&key)[64], int blocks)
{
    // The order matters: the key size and generator mode are set first, then the key is absorbed,
    // and End closes the input before anything is generated.
    cat::Skein hash;
    hash.BeginKey(512);
    hash.BeginPRNG();
    hash.Crunch(key, 64);
    hash.End();
    Bytes stream(static_cast<std::size_t>(blocks) * 512);
    for (int i = 0; i < blocks; ++i)
        hash.Generate(stream.data() + i * 512, 512);
    return stream;
}

TEST(FortunaOutput, RequestsOfAnySizeReadOneContinuousStreamThroughTheCache)
{
    std::uint8_t key[64];
    for (int i = 0; i < 64; ++i)
        key[i] = static_cast<std::uint8_t>(i * 3 + 1);
    // Eight blocks are 4096 bytes, more than the longest case needs: 412 + 1500 and the one byte
    // read after it.
    const Bytes reference = ReferenceStream(key, 8);

    struct Case {
        const char* name;
        std::vector<int> requests;
        int cacheUsed;  // afterwards
    };
    // The cache is refilled as soon as its last byte is taken, so 412 + 100 leaves 0 used and not
    // 512. Whole blocks go straight to the caller: 768 is one direct block, then 256 bytes from a
    // fresh cache.
    const Case cases[] = {
        {"small requests stay in the cache", {4, 32, 100}, 136},
        {"exactly the rest of the cache refills it", {412, 100}, 0},
        {"one byte short of the rest", {412, 99}, 511},
        {"1500 with 100 cached: 100, two direct blocks, 376 from a refill", {412, 1500}, 376},
        {"a whole block and a half", {768}, 256},
        {"two whole blocks", {1024}, 0},
    };
    for (const Case& c : cases) {
        FortunaOutput out(key);
        Bytes got;
        for (int n : c.requests) {
            const Bytes part = Take(out, n);
            got.insert(got.end(), part.begin(), part.end());
        }
        // Checked before the extra byte is read below, because that read moves the count.
        EXPECT_EQ(out.CacheUsed(), c.cacheUsed) << c.name;
        ASSERT_LE(got.size(), reference.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), reference.begin())) << c.name;
        // The next byte continues the same stream.
        EXPECT_EQ(Take(out, 1)[0], reference[got.size()]) << c.name;
    }
}

TEST(FortunaOutput, WordsAreFourStreamBytesLittleEndianAndEmptyRequestsTakeNothing)
{
    std::uint8_t key[64] = {9};
    const Bytes reference = ReferenceStream(key, 1);
    FortunaOutput out(key);
    Bytes one(1);
    // A null buffer, a zero length and a negative length must each leave the stream where it was.
    // The word read afterwards proves it by matching the first four bytes.
    out.Generate(nullptr, 16);
    out.Generate(one.data(), 0);
    out.Generate(one.data(), -1);
    EXPECT_EQ(out.CacheUsed(), 0);
    const std::uint32_t word = out.Generate();
    EXPECT_EQ(word, std::uint32_t(reference[0]) | std::uint32_t(reference[1]) << 8 |
                        std::uint32_t(reference[2]) << 16 | std::uint32_t(reference[3]) << 24);
}

}  // namespace
