/*
 * The scalar walks run here on plain integers instead of curve points, so their results can be
 * compared exactly with big-number arithmetic. WalkSingle and WalkDual read the scalar's limbs and
 * drive ModelOps, which tracks the multiples of P and Q, whether T is current, and how many
 * operations were made. The parameterised tests require the exact scalar back, with counts that
 * depend on its length and the window width but not on its value. The last two tests check window
 * counts and digit recoding directly.
 */
#include "raknet/cat/EdwardsWindow.h"

#include "libraries/raknet/cat/BigNumberOracle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cat::Limb;
using cat::testing::FromMpz;
using cat::testing::LimbSource;
using cat::testing::PowerOfTwo;
using cat::testing::ToMpz;

// Runs the walk on integers: the accumulator is α·P + β·Q, kept as (α, β),
// with the T bookkeeping of the real points and a count of every operation.
struct ModelOps {
    explicit ModelOps(int width) : w(width) {}

    int w;
    mpz_class alpha, beta;
    bool tValid = false;
    int doublings = 0, doublingsWithT = 0, additions = 0, maxIndex = 0;
    bool tViolation = false;

    // Index 0 is the identity, 1 to half are the odd multiples 1, 3, 5 and so on, and the indices
    // above half are their negatives. For w = 6, half is 16: index 16 gives 31, index 17 gives −1
    // and index 32 gives −31. Even digits have no entry; they are an odd multiple followed by
    // doublings.
    mpz_class EntryMultiple(int index)
    {
        const int half = 1 << (w - 2);
        if (index > maxIndex)
            maxIndex = index;
        if (index == 0)
            return 0;
        if (index <= half)
            return 2 * index - 1;
        return -(2 * (index - half) - 1);
    }
    void AddTo(int table, int index)
    {
        // The flag stays set for the rest of the walk and the sum is still made, so a stale T and
        // a wrong total show up as separate failures.
        if (!tValid)
            tViolation = true;  // the addition formula reads the accumulator's T
        (table == 0 ? alpha : beta) += EntryMultiple(index);
        ++additions;
    }

    void Start(int index)
    {
        alpha = EntryMultiple(index);
        beta = 0;
        tValid = true;
    }
    // Joins one entry from each table in a single counted addition, which is the extra one in 2 ·
    // windows + 1. T is left invalid, so a Double must come before the next addition.
    void StartDual(int indexA, int indexB)
    {
        alpha = EntryMultiple(indexA);
        beta = EntryMultiple(indexB);
        tValid = false;
        ++additions;
    }
    // Cheaper steps between additions may use this, but the last doubling before an addition has
    // to be Double.
    void DoubleNoT()
    {
        alpha *= 2;
        beta *= 2;
        tValid = false;
        ++doublings;
    }
    void Double()
    {
        alpha *= 2;
        beta *= 2;
        tValid = true;
        ++doublings;
        ++doublingsWithT;
    }
    void Add(int table, int index)
    {
        AddTo(table, index);
        tValid = true;
    }
    // Still needs a valid T on entry; only the result lacks it. Two additions in a row therefore
    // need Add first and AddNoT second.
    void AddNoT(int table, int index)
    {
        AddTo(table, index);
        tValid = false;
    }
};

std::vector<std::vector<Limb>> Scalars(int limbs, int count, std::uint64_t seed)
{
    std::vector<std::vector<Limb>> out;
    auto add = [&](const mpz_class& v) {
        std::vector<Limb> k(static_cast<std::size_t>(limbs));
        FromMpz(v, k.data(), limbs);
        out.push_back(k);
    };
    // One more than the largest value that fits in the limbs, so top − 1 is the all-ones scalar.
    const mpz_class top = PowerOfTwo(64 * limbs);
    add(0);
    add(1);
    add(2);
    add(top - 1);  // a run of ones: windows whose digit is zero with the sign set
    add(top / 2);
    add(top / 2 - 1);
    add((top - 1) / 3);      // 0101…
    add((top - 1) / 3 * 2);  // 1010…
    LimbSource source(seed);
    std::vector<Limb> k(static_cast<std::size_t>(limbs));
    for (int i = 0; i < count; ++i) {
        source.Fill(k.data(), limbs);
        out.push_back(k);
    }
    return out;
}

class WindowWalk : public ::testing::TestWithParam<int> {};

TEST_P(WindowWalk, SingleWalkComputesTheScalarWithFixedOperationCounts)
{
    const int w = GetParam();
    for (int limbs : {4, 6, 8}) {
        const int bits = 64 * limbs;
        const int windows = cat::window::WindowCount(bits, w);
        for (const auto& k : Scalars(limbs, 300, 10 + w + limbs)) {
            // The walks take one bit above the limbs, so a 256-bit scalar is really 257 bits long.
            // That is why bits + 1 doublings are expected below.
            for (int msb : {0, 1}) {
                ModelOps ops(w);
                cat::window::WalkSingle(ops, k.data(), limbs, msb, w);
                const mpz_class expected = ToMpz(k.data(), limbs) + msb * PowerOfTwo(bits);
                ASSERT_EQ(ops.alpha, expected) << "w " << w << " bits " << bits << " msb " << msb;
                ASSERT_EQ(ops.doublings, bits + 1);
                ASSERT_EQ(ops.doublingsWithT, windows) << "one doubling with T before each addition";
                ASSERT_EQ(ops.additions, windows);
                ASSERT_FALSE(ops.tViolation) << "an addition met a stale T";
                ASSERT_LE(ops.maxIndex, 1 << (w - 1));
            }
        }
    }
}

TEST_P(WindowWalk, DualWalkComputesBothScalarsWithFixedOperationCounts)
{
    const int w = GetParam();
    for (int limbs : {4, 8}) {
        const int bits = 64 * limbs;
        const int windows = cat::window::WindowCount(bits, w);
        auto as = Scalars(limbs, 150, 20 + w + limbs);
        auto bs = Scalars(limbs, 150, 30 + w + limbs);
        for (std::size_t i = 0; i < as.size(); ++i) {
            // Pair each scalar with several partners so equal and unequal
            // trailing-zero counts both occur.
            for (std::size_t j : {i, (i * 7 + 3) % bs.size(), bs.size() - 1 - i}) {
                // Four consecutive values of i go through the four combinations of the two top
                // bits.
                int msbA = static_cast<int>(i & 1), msbB = static_cast<int>((i >> 1) & 1);
                ModelOps ops(w);
                cat::window::WalkDual(ops, as[i].data(), msbA, bs[j].data(), msbB, limbs, w);
                ASSERT_EQ(ops.alpha, ToMpz(as[i].data(), limbs) + msbA * PowerOfTwo(bits));
                ASSERT_EQ(ops.beta, ToMpz(bs[j].data(), limbs) + msbB * PowerOfTwo(bits));
                ASSERT_EQ(ops.doublings, bits + 1);
                ASSERT_EQ(ops.additions, 2 * windows + 1) << "two per window after the starting sum";
                ASSERT_FALSE(ops.tViolation) << "an addition met a stale T";
            }
        }
    }
}

// The end of Range is exclusive, so the widths are 3 to 8.
INSTANTIATE_TEST_SUITE_P(Widths, WindowWalk, ::testing::Range(3, 9),
                         [](const auto& info) { return "w" + std::to_string(info.param); });

TEST(WindowWalkCounts, TheHandshakeCurvesWindowCounts)
{
    // 256-bit scalars: 43 windows at w = 6, 33 at w = 8.
    EXPECT_EQ(cat::window::WindowCount(256, 6), 43);
    // Windows must cover 257 bits: 43 · 6 = 258 is enough, while 32 · 8 = 256 falls one bit short
    // and needs a 33rd window.
    EXPECT_EQ(cat::window::WindowCount(256, 8), 33);
    std::vector<Limb> k(4, 0x0123456789ABCDEFull);
    ModelOps ops(6);
    cat::window::WalkSingle(ops, k.data(), 4, 0, 6);
    EXPECT_EQ(ops.doublings, 257);
    EXPECT_EQ(ops.additions, 43);
}

TEST(WindowWalkCounts, DigitTableSplitsEveryMagnitude)
{
    // m = odd·2^h for every m up to 128; m = 0 reads the identity with h = w − 1.
    for (unsigned m = 1; m <= 128; ++m) {
        // For m = 12 = 3 · 2², the split is index 2, since 2 · 2 − 1 = 3, and shift 2.
        auto split = cat::window::detail::kOddSplits[m];
        unsigned odd = 2u * split.index - 1;
        EXPECT_EQ(odd << split.shift, m);
        EXPECT_EQ(odd & 1, 1u);
    }
    for (int w = 3; w <= 8; ++w) {
        // A digit is read from w bits plus the bit below them. With w = 6 and all seven bits set
        // it is −32 + 31 + 1 = 0.
        const std::uint32_t allOnes = (1u << (w + 1)) - 1;
        auto digit = cat::window::BoothDigit(allOnes, w);
        EXPECT_EQ(digit.index, 0) << "a zero digit with the sign bit set is still the identity";
        EXPECT_EQ(digit.shift, w - 1);
        digit = cat::window::BoothDigit(0, w);
        EXPECT_EQ(digit.index, 0);
        EXPECT_EQ(digit.shift, w - 1);
    }
}

}  // namespace
