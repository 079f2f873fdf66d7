/*
 * Checks EdwardsMath on three curves against slow, plain affine arithmetic on GMP integers.
 * CurveOracle computes the expected point; ToPoint and FromPoint carry points between its affine
 * form and the limb registers under test, where a point takes four registers in the order X, Y, T,
 * Z. Because one point has many projective forms, results are brought back to affine before they
 * are compared. The fixture repeats its tests for each entry of kCurves, and the fixed random
 * seeds make failures repeatable.
 */
#include "raknet/cat/AlignedAlloc.h"
#include "raknet/cat/EdwardsMath.h"

#include "libraries/raknet/cat/BigNumberOracle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using cat::EdwardsCurve;
using cat::EdwardsMath;
using cat::Limb;
using cat::testing::FromMpz;
using cat::testing::Hex;
using cat::testing::LimbSource;
using cat::testing::Mod;
using cat::testing::PowerOfTwo;
using cat::testing::ToMpz;

// Affine points and the group law written straight from the curve equation
// −x² + y² = 1 + d·x²·y², as a reference for the projective formulas.
struct Affine {
    // Equality compares plain integers, so both coordinates must already be reduced to 0 … p − 1;
    // the oracle's own results are.
    mpz_class x, y;
    bool operator==(const Affine& o) const { return x == o.x && y == o.y; }
};

class CurveOracle {
public:
    // The field prime is 2^bits − c, and a field element takes one 64-bit limb per 64 bits.
    explicit CurveOracle(const EdwardsCurve& curve)
        : p(PowerOfTwo(curve.bits) - mpz_class(curve.c)), d(curve.d), limbs(curve.bits / 64)
    {
        // The order and generator are set in the body because they need limbs, which is declared
        // last and so initialised after them.
        q = ToMpz(curve.order, limbs);
        g = {ToMpz(curve.generator, limbs), ToMpz(curve.generator + limbs, limbs)};
    }

    // Requires v not to be a multiple of p, since zero has no inverse and the result of mpz_invert
    // is not looked at.
    mpz_class Inverse(const mpz_class& v) const
    {
        mpz_class r;
        mpz_invert(r.get_mpz_t(), Mod(v, p).get_mpz_t(), p.get_mpz_t());
        return r;
    }
    // The same formula serves doubling, the identity and opposite points. With d a non-square and
    // −1 a square modulo p, neither 1 + t nor 1 − t can become zero for points on the curve.
    Affine Add(const Affine& a, const Affine& b) const
    {
        mpz_class t = Mod(d * a.x * b.x * a.y * b.y, p);
        return {Mod((a.x * b.y + a.y * b.x) * Inverse(1 + t), p), Mod((a.y * b.y + a.x * b.x) * Inverse(1 - t), p)};
    }
    Affine Negate(const Affine& a) const { return {Mod(-a.x, p), a.y}; }
    // Double-and-add from the highest bit down; k must not be negative. For k = 5, binary 101, r
    // becomes a, then 2a, then 4a + a.
    Affine Multiply(const mpz_class& k, const Affine& a) const
    {
        Affine r{0, 1};
        // GMP reports one digit for zero, so the separate test of k ends the loop at once and the
        // identity (0, 1) is returned.
        for (long bit = static_cast<long>(mpz_sizeinbase(k.get_mpz_t(), 2)) - 1; bit >= 0 && k != 0; --bit) {
            r = Add(r, r);
            if (mpz_tstbit(k.get_mpz_t(), static_cast<mp_bitcnt_t>(bit)))
                r = Add(r, a);
        }
        return r;
    }
    bool OnCurve(const Affine& a) const
    {
        return Mod(-a.x * a.x + a.y * a.y - 1 - d * a.x * a.x * a.y * a.y, p) == 0;
    }
    // The affine point of registers X, Y, T, Z; also checks T·Z = X·Y when asked.
    Affine FromPoint(const Limb* point, bool checkT = false) const
    {
        mpz_class X = ToMpz(point, limbs), Y = ToMpz(point + limbs, limbs);
        mpz_class T = ToMpz(point + 2 * limbs, limbs), Z = ToMpz(point + 3 * limbs, limbs);
        EXPECT_NE(Mod(Z, p), 0) << "Z = 0";
        // The functions ending in NoT do not promise a usable T, so their results are read without
        // this check.
        if (checkT) {
            EXPECT_EQ(Mod(T * Z, p), Mod(X * Y, p)) << "T does not match X·Y/Z";
        }
        mpz_class zi = Inverse(Z);
        return {Mod(X * zi, p), Mod(Y * zi, p)};
    }
    // Writes an affine point in a random projective form (λX, λY, λT, λZ).
    void ToPoint(const Affine& a, Limb* point, std::mt19937_64& rng) const
    {
        // The factor lies between 1 and 2^127, below every p used here, so it can never vanish
        // modulo p and make Z zero.
        mpz_class lambda = 1 + mpz_class(static_cast<unsigned long>(rng() >> 1)) * mpz_class(static_cast<unsigned long>(rng()));
        // About one time in three Z is exactly 1, so that form is exercised along with the general
        // one.
        if (rng() % 3 == 0)
            lambda = 1;
        FromMpz(Mod(a.x * lambda, p), point, limbs);
        FromMpz(Mod(a.y * lambda, p), point + limbs, limbs);
        // T = λxy keeps the rule T·Z = X·Y, as both sides equal λ²xy.
        FromMpz(Mod(a.x * a.y * lambda, p), point + 2 * limbs, limbs);
        FromMpz(Mod(lambda, p), point + 3 * limbs, limbs);
    }

    mpz_class p, d, q;
    Affine g;
    int limbs;
};

// Pairs a curve with its order and generator written out a second time as hex, so a wrong limb in
// the library's constants shows up.
struct CurveCase {
    const EdwardsCurve* curve;
    const char* name;
    const char* qHex;
    const char* gxHex;
    const char* gyHex;
};

const CurveCase kCurves[] = {
    {&cat::kEdwards256, "256", "400000000000000000000000000000006C326BBBB4D25DA85F0808F0B37183F5",
     "EAC8D0557F8C0B9D8B7335929DE9C902CED442821B70361B346909155664ACC7",
     "7A2CCC2CD0387E244D081739579B4F1C85A5708C36669B50B97F34D20692A659"},
    {&cat::kEdwards384, "384",
     "400000000000000000000000000000000000000000000000737718B2E1C302D4062BBA3FC706E70B742BB8FD018731A7",
     "8B2EB41BAAE76CD566C3675A98884F9D8B66A65A054EF4AEDE5AC18619B13962A71AB94D79DF6F8150A8EC2E055B56C2",
     "AA9FEF7BB80216A915D23CD8A6B5A5D2896218C310416179A68CE525E7AD27F7180C611B796DC66896F0BBAE2BC8C67A"},
    {&cat::kEdwards512, "512",
     "40000000000000000000000000000000000000000000000000000000000000001EC5EB01E38978B6B0990C0B945892DCAB18DB9CE7FE4D3E8E7B21A6F1998807",
     "5868220855BE598C81AED4A7EFCC73F82EC007AF50469D306CBE35F34427A5D43170EACBFA7CD6710574C468257E30106CB37C4E8D18716AB99811A7DB3EB522",
     "1A5F53AC63E42D7DFB3B6D03B1EEF17486EBB81F3B329DD7B099092270E95440668F99AD7FBF87A3190FEA6BDEBE454498242052B443A246ED3E259187004FFA"},
};

// GoogleTest finds this by argument-dependent lookup and prints the short name instead of the raw
// bytes of the struct.
void PrintTo(const CurveCase& c, std::ostream* os)
{
    *os << c.name;
}

class EdwardsCurveTest : public ::testing::TestWithParam<CurveCase> {
protected:
    const EdwardsCurve& curve() const { return *GetParam().curve; }
    // Limbs in one field element: 4 for the 256-bit curve.
    int n() const { return curve().bits / 64; }
    // Limbs in one point of four coordinates: 16 for the 256-bit curve.
    int ps() const { return 4 * n(); }
};

// Caller registers of the tests: 0 … 7 are four points.
constexpr int kCallerRegisters = 16;

TEST_P(EdwardsCurveTest, ParametersAreTheCurvesOwn)
{
    const CurveCase& c = GetParam();
    CurveOracle oracle(curve());
    EXPECT_EQ(oracle.q, Hex(c.qHex));
    EXPECT_EQ(oracle.g.x, Hex(c.gxHex));
    EXPECT_EQ(oracle.g.y, Hex(c.gyHex));
    // GMP returns 0 only for a number that is certainly composite, so any other result passes.
    EXPECT_NE(mpz_probab_prime_p(oracle.p.get_mpz_t(), 30), 0);
    EXPECT_NE(mpz_probab_prime_p(oracle.q.get_mpz_t(), 30), 0);
    EXPECT_EQ(mpz_legendre(oracle.d.get_mpz_t(), oracle.p.get_mpz_t()), -1) << "d must be a non-square";
    // With p = 5 modulo 8, −1 is a square. Together with the non-square d this makes the addition
    // law valid for every pair of points.
    EXPECT_EQ(Mod(oracle.p, 8), 5);
    EXPECT_TRUE(oracle.OnCurve(oracle.g));
    // Since q is prime and G is not the identity, reaching the identity here proves that G has
    // order exactly q.
    EXPECT_EQ(oracle.Multiply(oracle.q, oracle.g), (Affine{0, 1}));

    EdwardsMath math(kCallerRegisters, curve());
    ASSERT_TRUE(math.Valid());
    EXPECT_EQ(math.RegisterCount(), kCallerRegisters + 162);
    EXPECT_EQ(ToMpz(math.Modulus(), n()), oracle.p);
    EXPECT_EQ(ToMpz(math.CurveOrder(), n()), oracle.q);
    EXPECT_TRUE(math.IsOnCurve(math.Generator()));
    EXPECT_EQ(oracle.FromPoint(math.Generator(), true), oracle.g);
}

TEST(EdwardsCurve256, MemoryImageOfTheConstants)
{
    // The last eight bytes of the hex constants in reverse, because values are stored with the
    // lowest byte first.
    const std::uint8_t qStart[8] = {0xf5, 0x83, 0x71, 0xb3, 0xf0, 0x08, 0x08, 0x5f};
    const std::uint8_t gxStart[8] = {0xc7, 0xac, 0x64, 0x56, 0x15, 0x09, 0x69, 0x34};
    EdwardsMath math(1, cat::kEdwards256);
    std::uint8_t bytes[32];
    math.StoreBytes(math.CurveOrder(), bytes, 32);
    EXPECT_EQ(std::memcmp(bytes, qStart, 8), 0);
    // The generator begins with its X coordinate, so 32 bytes from its start are x alone.
    math.StoreBytes(math.Generator(), bytes, 32);
    EXPECT_EQ(std::memcmp(bytes, gxStart, 8), 0);
    EXPECT_EQ(math.CurveD(), 31720u);
}

TEST_P(EdwardsCurveTest, CurveMembership)
{
    EdwardsMath math(kCallerRegisters, curve());
    CurveOracle oracle(curve());
    Limb* point = math.Register(0);
    std::vector<std::uint8_t> x(math.Bytes()), y(math.Bytes());

    struct Case {
        mpz_class x, y;
        bool on;
    };
    const Case cases[] = {
        {oracle.g.x, oracle.g.y, true},
        {oracle.g.x, oracle.g.y + 1, false},
        {0, 1, true},
        {0, oracle.p - 1, true},   // (0, −1), the point of order 2
        {0, 0, false},
        {oracle.g.x + oracle.p, oracle.g.y, false},  // does not fit: wraps to garbage
        {oracle.p - oracle.g.x, oracle.g.y, true},   // −G
    };
    for (const Case& c : cases) {
        // The sum of x and p may be wider than a register, so it is cut to the curve's width
        // first.
        mpz_class xs = c.x % PowerOfTwo(curve().bits);
        FromMpz(xs, point, n());
        // The register only serves to turn the number into bytes here; LoadAffinePoint writes the
        // decoded point over it afterwards.
        math.StoreBytes(point, x.data(), math.Bytes());
        FromMpz(c.y, point, n());
        math.StoreBytes(point, y.data(), math.Bytes());
        // Acceptance is expected only for a pair marked as on the curve whose x was not changed by
        // the cut.
        EXPECT_EQ(math.LoadAffinePoint(x.data(), y.data(), point), c.on && xs == c.x)
            << c.x.get_str(16) << ", " << c.y.get_str(16);
    }

    // Coordinates at or above p are taken as their residues.
    Limb* raw = math.Register(4);
    math.CopyPoint(math.Generator(), raw);
    mpz_class gy = oracle.g.y;
    if (gy + oracle.p < PowerOfTwo(curve().bits)) {
        FromMpz(gy + oracle.p, raw + n(), n());
        EXPECT_TRUE(math.IsOnCurve(raw));
    }
}

TEST_P(EdwardsCurveTest, GroupLawMatchesTheAffineFormulas)
{
    EdwardsMath math(kCallerRegisters, curve());
    CurveOracle oracle(curve());
    std::mt19937_64 rng(99 + curve().bits);
    Limb *a = math.Register(0), *b = math.Register(4), *out = math.Register(8), *out2 = math.Register(12);
    // Besides ordinary multiples the list holds the identity, the point of order 2 and G with its
    // negative. The pairs therefore include P + P, P − P and P + (0, 1), where incomplete formulas
    // would break down.
    std::vector<Affine> points = {oracle.g, {0, 1}, {0, oracle.p - 1}, oracle.Negate(oracle.g)};
    for (int i = 0; i < 6; ++i)
        points.push_back(oracle.Multiply(mpz_class(static_cast<unsigned long>(rng())) * 977 + i, oracle.g));

    for (const Affine& pa : points) {
        for (const Affine& pb : points) {
            // Fresh projective factors for every pair, so the result must not depend on the Z of
            // either input.
            oracle.ToPoint(pa, a, rng);
            oracle.ToPoint(pb, b, rng);
            const Affine sum = oracle.Add(pa, pb), difference = oracle.Add(pa, oracle.Negate(pb));

            math.Add(a, b, out);
            EXPECT_EQ(oracle.FromPoint(out, true), sum);
            math.AddNoT(a, b, out);
            EXPECT_EQ(oracle.FromPoint(out), sum);
            math.Subtract(a, b, out);
            EXPECT_EQ(oracle.FromPoint(out, true), difference);
            math.SubtractNoT(a, b, out);
            EXPECT_EQ(oracle.FromPoint(out), difference);

            // Written over either input.
            math.CopyPoint(a, out);
            math.Add(out, b, out);
            EXPECT_EQ(oracle.FromPoint(out, true), sum);
            math.CopyPoint(b, out);
            math.Subtract(a, out, out);
            EXPECT_EQ(oracle.FromPoint(out, true), difference);

            // Space for four points. The negated copies land 2 * ps() limbs behind their
            // originals, which gives the order sum, difference, −sum, −difference.
            std::vector<Limb> pair(static_cast<std::size_t>(4 * ps()));
            math.AddAndSubtract(a, b, pair.data(), pair.data() + ps(), 2 * ps());
            EXPECT_EQ(oracle.FromPoint(pair.data(), true), sum);
            EXPECT_EQ(oracle.FromPoint(pair.data() + ps(), true), difference);
            EXPECT_EQ(oracle.FromPoint(pair.data() + 2 * ps(), true), oracle.Negate(sum));
            EXPECT_EQ(oracle.FromPoint(pair.data() + 3 * ps(), true), oracle.Negate(difference));
        }
        oracle.ToPoint(pa, a, rng);
        const Affine twice = oracle.Add(pa, pa);
        math.Double(a, out);
        EXPECT_EQ(oracle.FromPoint(out, true), twice);
        math.DoubleNoT(a, out2);
        EXPECT_EQ(oracle.FromPoint(out2), twice);
        math.Negate(a, out);
        EXPECT_EQ(oracle.FromPoint(out, true), oracle.Negate(pa));

        FromMpz(pa.x, a, n());
        FromMpz(pa.y, a + n(), n());
        // DoubleAffine expects Z = 1. ToExtended fills in T and Z from the x and y just written.
        math.ToExtended(a);
        math.DoubleAffine(a, out);
        EXPECT_EQ(oracle.FromPoint(out, true), twice);
        // Runs in place and overwrites its input, so it has to come last.
        math.DoubleAffineNoT(a, a);
        EXPECT_EQ(oracle.FromPoint(a), twice);
    }
}

TEST_P(EdwardsCurveTest, NormalizeAndAffineEncoding)
{
    EdwardsMath math(kCallerRegisters, curve());
    CurveOracle oracle(curve());
    std::mt19937_64 rng(5);
    Limb *a = math.Register(0), *out = math.Register(4);
    const Affine pa = oracle.Multiply(123456789, oracle.g);
    const int bytes = math.Bytes();
    std::vector<std::uint8_t> x(bytes), y(bytes), x2(bytes);

    for (int round = 0; round < 4; ++round) {
        // Each round stores the same point in another projective form, and the encoding must not
        // change with it.
        oracle.ToPoint(pa, a, rng);
        math.StoreAffineXY(a, x.data(), y.data());
        math.StoreAffineX(a, x2.data());
        math.Normalize(a, out);
        // Compared without reduction: normalised x and y must be the smallest residues. T is
        // reduced first, so it may be any representative.
        EXPECT_EQ(ToMpz(out, n()), pa.x);
        EXPECT_EQ(ToMpz(out + n(), n()), pa.y);
        EXPECT_EQ(ToMpz(out + 2 * n(), n()) % oracle.p, Mod(pa.x * pa.y, oracle.p));
        EXPECT_TRUE(math.EqualWord(out + 3 * n(), 1));

        // The stored bytes are read back separately to pin down that the first buffer is x and the
        // second y.
        std::vector<Limb> decoded(2 * static_cast<std::size_t>(n()));
        math.LoadBytes(x.data(), bytes, decoded.data());
        math.LoadBytes(y.data(), bytes, decoded.data() + n());
        EXPECT_EQ(ToMpz(decoded.data(), n()), pa.x) << "x first, little-endian";
        EXPECT_EQ(ToMpz(decoded.data() + n(), n()), pa.y);
        EXPECT_EQ(x, x2);

        // Output and input are the same registers here; the result must equal the one written
        // elsewhere.
        math.Normalize(a, a);
        EXPECT_TRUE(math.Equal(a, out)) << "normalised in place";
    }

    // With Z exactly 1 the stored coordinates are X and Y as they are, even at or above p.
    FromMpz(oracle.p + 3, a, n());
    FromMpz(oracle.p + 5, a + n(), n());
    // Z is set to 1 without normalising the point, so the stored bytes must show p + 3 and p + 5
    // and not 3 and 5.
    math.CopyWord(1, a + 3 * n());
    math.StoreAffineXY(a, x.data(), y.data());
    math.StoreAffineX(a, x2.data());
    std::vector<Limb> decoded(static_cast<std::size_t>(n()));
    math.LoadBytes(x.data(), bytes, decoded.data());
    EXPECT_EQ(ToMpz(decoded.data(), n()), oracle.p + 3);
    math.LoadBytes(y.data(), bytes, decoded.data());
    EXPECT_EQ(ToMpz(decoded.data(), n()), oracle.p + 5);
    EXPECT_EQ(x, x2);
}

TEST_P(EdwardsCurveTest, WindowTablesHoldTheOddMultiplesAndTheirNegations)
{
    EdwardsMath math(kCallerRegisters, curve());
    CurveOracle oracle(curve());
    for (int w = 3; w <= 8; ++w) {
        // Tables come from the aligned allocator, so the pointer needs the matching release
        // function instead of delete.
        std::unique_ptr<Limb, void (*)(void*)> table(math.AllocateTable(w), cat::AlignedRelease);
        ASSERT_NE(table, nullptr);
        math.BuildTable(math.Generator(), w, table.get());
        // The number of odd multiples. For w = 3 it is 2, and the table holds five entries:
        // identity, G, 3G, −G, −3G.
        const int half = 1 << (w - 2);
        EXPECT_EQ(EdwardsMath::TableEntries(w), 2 * half + 1);
        EXPECT_EQ(oracle.FromPoint(table.get(), true), (Affine{0, 1}));
        // Entry j is (2j − 1)·G and its negation lies half entries further on; for w = 8 entries
        // 64 and 128 are 127G and −127G.
        for (int j = 1; j <= half; ++j) {
            const Affine expected = oracle.Multiply(2 * j - 1, oracle.g);
            EXPECT_EQ(oracle.FromPoint(table.get() + j * ps(), true), expected) << "w " << w << " entry " << j;
            EXPECT_EQ(oracle.FromPoint(table.get() + (j + half) * ps(), true), oracle.Negate(expected))
                << "w " << w << " entry " << j + half;
        }
    }
    EXPECT_EQ(EdwardsMath::TableEntries(8), 129);
    EXPECT_EQ(EdwardsMath::TableEntries(6), 33);
    // Widths just outside 3 to 8 are refused with a null pointer rather than a table.
    EXPECT_EQ(math.AllocateTable(9), nullptr);
    EXPECT_EQ(math.AllocateTable(2), nullptr);
}

// Scalars that stress the recoding: runs of ones, the order and its neighbours.
std::vector<mpz_class> SpecialScalars(const CurveOracle& oracle, int bits)
{
    // One above the largest scalar. top − 1 is all ones, top / 2 is the highest bit alone, and the
    // two thirds give the alternating patterns 0101… and 1010….
    const mpz_class top = PowerOfTwo(bits);
    return {0, 1, 2, 3, oracle.q - 1, oracle.q, oracle.q + 1, top - 1, top / 2, (top - 1) / 3, (top - 1) / 3 * 2,
            top - oracle.q};
}

TEST_P(EdwardsCurveTest, ScalarMultiplicationMatchesTheReference)
{
    EdwardsMath math(kCallerRegisters, curve());
    CurveOracle oracle(curve());
    const int bits = curve().bits;
    LimbSource source(77 + bits);
    Limb *k = math.Register(0), *out = math.Register(4), *simple = math.Register(8), *point = math.Register(12);

    // A point of full order 4q, so no reduction modulo q hides a wrong multiple.
    mpz_class x0 = 2;
    Affine full;
    for (;; ++x0) {
        // The curve equation solved for y²: (1 + x²) / (1 − d·x²).
        mpz_class yy = Mod((1 + x0 * x0) * oracle.Inverse(1 - oracle.d * x0 * x0), oracle.p);
        // A Legendre symbol other than 1 means this x has no usable y, so the search moves on to
        // the next x.
        if (mpz_legendre(yy.get_mpz_t(), oracle.p.get_mpz_t()) != 1)
            continue;
        FromMpz(x0, point, n());
        math.SolveY(point);
        full = {x0, ToMpz(point + n(), n())};
        break;
    }
    ASSERT_TRUE(oracle.OnCurve(full));
    // A point in the subgroup of order q would give the identity here, and would let errors that
    // are multiples of q go unnoticed.
    ASSERT_NE(oracle.Multiply(oracle.q, full), (Affine{0, 1}));
    math.ToExtended(point);

    std::vector<mpz_class> scalars = SpecialScalars(oracle, bits);
    for (int i = 0; i < (bits == 256 ? 12 : 3); ++i)
        scalars.push_back(source.Below(PowerOfTwo(bits)));

    // Allocated once for width 8, the largest used, and filled again for each smaller width.
    std::unique_ptr<Limb, void (*)(void*)> table(math.AllocateTable(8), cat::AlignedRelease);
    for (int w : {3, 5, 6, 8}) {
        math.BuildTable(point, w, table.get());
        for (std::size_t i = 0; i < scalars.size(); ++i) {
            // Every third scalar gets an extra bit above its top limb, worth 2^bits. At i = 1 the
            // scalar is 1, so the multiplier is 2^bits + 1.
            int msb = static_cast<int>(i % 3 == 1);
            const mpz_class& s = scalars[i];
            const mpz_class scalar = s + msb * PowerOfTwo(bits);
            const Affine expected = oracle.Multiply(scalar, full);
            FromMpz(s, k, n());
            math.ScalarMultiplyTable(table.get(), w, k, msb, out);
            ASSERT_EQ(oracle.FromPoint(out), expected) << "w " << w << " k " << s.get_str(16) << " msb " << msb;
            // The two functions called here take no window width, so running them once per scalar
            // is enough.
            if (w == 6) {
                math.ScalarMultiply(point, k, msb, out);
                EXPECT_EQ(oracle.FromPoint(out), expected);
                math.ScalarMultiplySimple(point, k, msb, simple);
                // The simple version must also deliver a correct T, which is not demanded of the
                // two faster ones.
                EXPECT_EQ(oracle.FromPoint(simple, true), expected);
            }
        }
    }
}

TEST_P(EdwardsCurveTest, GeneratorEdgeCases)
{
    EdwardsMath math(kCallerRegisters, curve());
    CurveOracle oracle(curve());
    Limb *k = math.Register(0), *out = math.Register(4);
    math.ScalarMultiply(math.Generator(), math.CurveOrder(), 0, out);
    // After normalising, the identity shows as X = 0 and Y = 1, which the next two checks look at.
    math.Normalize(out, out);
    EXPECT_TRUE(math.IsZero(out)) << "q·G is the identity";
    EXPECT_TRUE(math.EqualWord(out + n(), 1));

    math.CopyWord(1, k);
    math.ScalarMultiply(math.Generator(), k, 0, out);
    math.Normalize(out, out);
    EXPECT_EQ(oracle.FromPoint(out), oracle.g);

    // The scalar stays zero for the last case as well, where the extra top bit alone makes the
    // multiplier 2^bits.
    math.CopyWord(0, k);
    math.ScalarMultiply(math.Generator(), k, 0, out);
    math.Normalize(out, out);
    EXPECT_TRUE(math.IsZero(out));
    EXPECT_TRUE(math.EqualWord(out + n(), 1));

    math.ScalarMultiply(math.Generator(), k, 1, out);
    // Reducing the multiplier modulo q is allowed for G, whose order is q; it would be wrong for
    // the full-order point used above.
    EXPECT_EQ(oracle.FromPoint(out), oracle.Multiply(PowerOfTwo(curve().bits) % oracle.q, oracle.g)) << "2^bits·G";
}

TEST_P(EdwardsCurveTest, DualMultiplicationIsTheSumOfTheSingleOnes)
{
    EdwardsMath math(kCallerRegisters, curve());
    CurveOracle oracle(curve());
    const int bits = curve().bits;
    LimbSource source(555 + bits);
    Limb *a = math.Register(0), *b = math.Register(1), *qPoint = math.Register(4), *out = math.Register(8);
    Limb *single = math.Register(12);

    // A random multiple of G, so the second base also lies in the subgroup of order q.
    const Affine qAffine = oracle.Multiply(source.Below(oracle.q), oracle.g);
    FromMpz(qAffine.x, qPoint, n());
    FromMpz(qAffine.y, qPoint + n(), n());
    math.ToExtended(qPoint);

    std::vector<mpz_class> scalars = SpecialScalars(oracle, bits);
    const int randoms = bits == 256 ? 8 : 2;
    for (int i = 0; i < randoms; ++i)
        scalars.push_back(source.Below(PowerOfTwo(bits)));

    std::unique_ptr<Limb, void (*)(void*)> tableG(math.AllocateTable(8), cat::AlignedRelease);
    std::unique_ptr<Limb, void (*)(void*)> tableQ(math.AllocateTable(8), cat::AlignedRelease);
    for (int w : {6, 8, 3}) {
        // Both tables must be built for the same width, since the dual multiplication takes a
        // single w for the two.
        math.BuildTable(math.Generator(), w, tableG.get());
        math.BuildTable(qPoint, w, tableQ.get());
        for (std::size_t i = 0; i < scalars.size(); ++i) {
            // Pairs each scalar with a different place in the list: i = 0 joins 0 with 1, and i =
            // 1 joins 1 with q + 1.
            const std::size_t j = (i * 5 + 1) % scalars.size();
            // The extra top bits follow different rhythms, so the four combinations occur; at i =
            // 7 both are set.
            const int msbA = static_cast<int>(i % 4 == 3), msbB = static_cast<int>(i % 5 == 2);
            FromMpz(scalars[i], a, n());
            FromMpz(scalars[j], b, n());
            math.DualScalarMultiplyTable(tableG.get(), tableQ.get(), w, a, msbA, b, msbB, out);

            // The same sum from two single multiplications and one addition.
            math.ScalarMultiplyTable(tableG.get(), w, a, msbA, single);
            math.ScalarMultiplyTable(tableQ.get(), w, b, msbB, single + 4 * n());
            // The single multiplications are not relied on for T. Normalising restores T = x·y,
            // which Add needs from its inputs.
            math.Normalize(single, single);
            math.Normalize(single + 4 * n(), single + 4 * n());
            math.Add(single, single + 4 * n(), single);
            EXPECT_EQ(oracle.FromPoint(out), oracle.FromPoint(single)) << "w " << w << " pair " << i;

            const mpz_class sa = scalars[i] + msbA * PowerOfTwo(bits), sb = scalars[j] + msbB * PowerOfTwo(bits);
            // The first comparison could hide an error shared by both routines of EdwardsMath;
            // this one is computed by the oracle alone.
            EXPECT_EQ(oracle.FromPoint(out), oracle.Add(oracle.Multiply(sa, oracle.g), oracle.Multiply(sb, qAffine)));
        }
    }
}

// A repeatable random source that can be told to return 0xFF bytes for its first highDraws
// buffers, which forces a caller to reject them.
class CountingRandom : public cat::IRandom {
public:
    explicit CountingRandom(std::uint64_t seed, int highDraws) : rng_(seed), highDraws_(highDraws) {}
    std::uint32_t Generate() override { return static_cast<std::uint32_t>(rng_()); }
    void Generate(void* buffer, int bytes) override
    {
        ++calls;
        auto* out = static_cast<std::uint8_t*>(buffer);
        for (int i = 0; i < bytes; ++i)
            out[i] = highDraws_ > 0 ? 0xFF : static_cast<std::uint8_t>(rng_());
        // Lowered after the buffer is filled, so one call is either all 0xFF or all from the
        // engine. It may fall below zero, which the test above treats like zero.
        --highDraws_;
    }
    // Counts buffer requests only; drawing a single word leaves it alone.
    int calls = 0;

private:
    std::mt19937_64 rng_;
    int highDraws_;
};

TEST_P(EdwardsCurveTest, RandomValuesAndPoints)
{
    EdwardsMath math(kCallerRegisters, curve());
    CurveOracle oracle(curve());
    Limb *value = math.Register(0), *point = math.Register(4), *out = math.Register(8);

    CountingRandom random(3, 2);  // the first two draws are at or above p
    math.RandomBelowModulus(random, value);
    // Two forced draws of 2^bits − 1 are rejected and the third is accepted.
    EXPECT_EQ(random.calls, 3);
    EXPECT_LT(ToMpz(value, n()), oracle.p);

    for (int i = 0; i < 3; ++i) {
        math.RandomPoint(random, point);
        const Affine a = oracle.FromPoint(point, true);
        EXPECT_TRUE(oracle.OnCurve(a));
        // Multiplying by q yields the identity only inside the subgroup of order q, so a point
        // that is merely on the curve is not enough.
        math.ScalarMultiply(point, math.CurveOrder(), 0, out);
        EXPECT_EQ(oracle.FromPoint(out), (Affine{0, 1})) << "in the subgroup of order q";
    }
}

// The name function turns the parameter into suffixes such as bits256, so a failing test names its
// curve.
INSTANTIATE_TEST_SUITE_P(Curves, EdwardsCurveTest, ::testing::ValuesIn(kCurves),
                         [](const auto& info) { return std::string("bits") + info.param.name; });

}  // namespace
