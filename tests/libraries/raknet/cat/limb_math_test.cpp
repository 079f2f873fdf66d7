/*
 * Checks LimbMath's fixed-width integer arithmetic against GMP on generated operands at several
 * widths, then against hand-picked edge cases. Operands live in registers of a LimbMath object,
 * and ToMpz and FromMpz carry them to and from mpz_class, where the expected result is computed.
 * Results wider than a register are checked as low part plus carry times 2^bits. Expected values
 * come from A, B and M, read before the operations run, so the operand registers must keep their
 * contents for the whole round.
 */
#include "raknet/cat/LimbMath.h"

#include "libraries/raknet/cat/BigNumberOracle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using cat::Limb;
using cat::LimbMath;
using cat::testing::FromMpz;
using cat::testing::LimbSource;
using cat::testing::PowerOfTwo;
using cat::testing::ToMpz;

// Rounds per parameterized test and width. The minimum counts at the end of the inverse test are
// derived from it too.
constexpr int kRounds = 400;

// The parameter is the register width in bits. It must be a multiple of 64, because limbs()
// divides by 64 and the tests treat 2^bits as the weight just above the top limb.
class LimbMathSizes : public ::testing::TestWithParam<int> {
protected:
    int bits() const { return GetParam(); }
    int limbs() const { return GetParam() / 64; }
};

// Registers: a 0, b 1, c 2, d 3, product 4-5, quotient 6-7.
TEST_P(LimbMathSizes, RippleShiftAndWordOperationsMatchGmp)
{
    LimbMath math(8, bits());
    ASSERT_TRUE(math.Valid());
    const int n = limbs();
    const mpz_class top = PowerOfTwo(bits());
    LimbSource source(1000 + n);
    Limb *a = math.Register(0), *b = math.Register(1), *out = math.Register(2);
    for (int round = 0; round < kRounds; ++round) {
        source.Fill(a, n);
        source.Fill(b, n);
        // Every third round takes a word within 7 of the largest limb value, so that word
        // additions and products carry often; the other rounds use the source's word as it comes.
        Limb w = (round % 3 == 0) ? ~Limb{0} - (source.Word() & 7) : source.Word();
        mpz_class A = ToMpz(a, n), B = ToMpz(b, n);

        Limb carry = math.LimbAdd(a, b, out);
        // Comparing out + carry * 2^bits with the exact sum catches a wrong limb and a wrong carry
        // alike. At 128 bits, two operands of 2^128 - 1 give out = 2^128 - 2 and carry 1.
        EXPECT_EQ(ToMpz(out, n) + mpz_class(carry) * top, A + B);
        Limb borrow = math.LimbSubtract(a, b, out);
        // The difference can be negative, so it is compared modulo 2^bits: 0 - 1 must give all one
        // bits, with borrow 1.
        EXPECT_EQ(ToMpz(out, n), cat::testing::Mod(A - B, top));
        EXPECT_EQ(borrow, A < B ? 1u : 0u);
        carry = math.LimbDoubleAdd(a, b, out);
        // The carry can reach 2 here: three times (top - 1) is 2 * top + (top - 3).
        EXPECT_EQ(ToMpz(out, n) + mpz_class(carry) * top, 2 * A + B);
        math.LimbNegate(a, out);
        EXPECT_EQ(ToMpz(out, n), cat::testing::Mod(-A, top));

        // The word versions work in place, so they run on a copy. Changing a itself would put it
        // out of step with A for the checks below.
        math.Copy(a, out);
        carry = math.LimbAddWord(out, w);
        EXPECT_EQ(ToMpz(out, n) + mpz_class(carry) * top, A + mpz_class(w));
        math.Copy(a, out);
        borrow = math.LimbSubtractWord(out, w);
        EXPECT_EQ(ToMpz(out, n), cat::testing::Mod(A - mpz_class(w), top));

        int s = static_cast<int>(source.Word() % 64);
        Limb shiftedOut = math.ShiftLeft(a, s, out);
        // The s bits pushed out at the top come back in the low end of the returned limb, so they
        // weigh 2^bits.
        EXPECT_EQ(ToMpz(out, n) + (mpz_class(shiftedOut) << bits()), A << s);
        shiftedOut = math.ShiftRight(a, s, out);
        EXPECT_EQ(ToMpz(out, n), A >> s);
        // A right shift returns the dropped bits at the top of the limb. With s = 4 and low bits
        // 0xB it returns 0xB000000000000000, and shifting down by 60 gives 0xB. For s = 0 that
        // shift would be by 64, which C++ leaves undefined.
        if (s != 0) {
            EXPECT_EQ(mpz_class(shiftedOut >> (64 - s)), A % (mpz_class(1) << s));
        }

        Limb wide = math.MultiplyWord(a, w, out);
        EXPECT_EQ(ToMpz(out, n) + mpz_class(wide) * top, A * mpz_class(w));
        // One returned limb is enough even with b added: (top - 1) * (2^64 - 1) + (top - 1) is
        // (top - 1) * 2^64, still below top * 2^64.
        wide = math.MultiplyWordAdd(a, w, b, out);
        EXPECT_EQ(ToMpz(out, n) + mpz_class(wide) * top, A * mpz_class(w) + B);

        if (w != 0) {
            Limb rem = math.DivideWord(a, w, out);
            mpz_class W(w);
            EXPECT_EQ(ToMpz(out, n), A / W);
            EXPECT_EQ(mpz_class(rem), A % W);
            EXPECT_EQ(math.ModulusWord(a, w), rem);
        }

        EXPECT_EQ(math.Greater(a, b), A > B);
        EXPECT_EQ(math.Less(a, b), A < B);
        EXPECT_EQ(math.Equal(a, b), A == B);
        EXPECT_EQ(math.GreaterWord(a, w), A > mpz_class(w));
        EXPECT_EQ(math.LessWord(a, w), A < mpz_class(w));
        EXPECT_EQ(math.EqualWord(a, w), A == mpz_class(w));
        EXPECT_EQ(math.IsZero(a), A == 0);
        // mpz_sizeinbase returns 1 for zero, so the factor (A != 0) brings that case to 0 limbs. A
        // 65-bit value gives (65 + 63) / 64 = 2.
        EXPECT_EQ(math.UsedLimbs(a), static_cast<int>((mpz_sizeinbase(A.get_mpz_t(), 2) + 63) / 64) * (A != 0));

        // k runs from 0 to n inclusive, covering both a plain copy and a move that leaves only
        // zeros.
        int k = static_cast<int>(source.Word() % (n + 1));
        math.MoveDown(a, k, out);
        EXPECT_EQ(ToMpz(out, n), A >> (64 * k));

        math.Copy(a, out);
        int zeros = math.StripTrailingZeros(out);
        // Zero has no set bit for mpz_scan1 to find, so the expected count of 0 is stated
        // separately.
        if (A == 0) {
            EXPECT_EQ(zeros, 0);
        } else {
            EXPECT_EQ(zeros, static_cast<int>(mpz_scan1(A.get_mpz_t(), 0)));
            EXPECT_EQ(ToMpz(out, n), A >> zeros);
        }
    }
}

TEST_P(LimbMathSizes, ProductsAndDivisionMatchGmp)
{
    LimbMath math(8, bits());
    ASSERT_TRUE(math.Valid());
    const int n = limbs();
    const mpz_class top = PowerOfTwo(bits());
    LimbSource source(2000 + n);
    Limb *a = math.Register(0), *b = math.Register(1), *m = math.Register(2), *out = math.Register(3);
    // Each of these holds 2N limbs and runs on into the next register, 5 or 7, so neither of those
    // may be given to another value.
    Limb *product = math.Register(4), *quotient = math.Register(6);
    for (int round = 0; round < kRounds; ++round) {
        source.Fill(a, n);
        source.Fill(b, n);
        source.Fill(m, n);
        mpz_class A = ToMpz(a, n), B = ToMpz(b, n), M = ToMpz(m, n);

        math.Multiply(a, b, product);
        EXPECT_EQ(ToMpz(product, 2 * n), A * B);
        math.MultiplyLow(a, b, out);
        EXPECT_EQ(ToMpz(out, n), (A * B) % top);
        math.Square(a, product);
        EXPECT_EQ(ToMpz(product, 2 * n), A * A);

        // Square has just overwritten the product, and ModulusProduct below needs a * b again.
        math.Multiply(a, b, product);
        // A zero modulus must be refused by both calls. The round ends here because GMP cannot
        // divide by zero to supply expected values.
        if (M == 0) {
            EXPECT_FALSE(math.Divide(a, m, quotient, out));
            EXPECT_FALSE(math.ModulusProduct(product, m, quotient, out));
            continue;
        }
        ASSERT_TRUE(math.Divide(a, m, quotient, out));
        EXPECT_EQ(ToMpz(quotient, n), A / M);
        EXPECT_EQ(ToMpz(out, n), A % M);

        ASSERT_TRUE(math.ModulusProduct(product, m, quotient, out));
        // The quotient is checked over 2N limbs because a small m leaves it that long; with m = 1
        // it is the whole product.
        EXPECT_EQ(ToMpz(quotient, 2 * n), (A * B) / M);
        EXPECT_EQ(ToMpz(out, n), (A * B) % M);

        math.MultiplyMod(a, b, m, out);
        EXPECT_EQ(ToMpz(out, n), (A * B) % M);

        // Results written over the inputs.
        math.Copy(a, out);
        ASSERT_TRUE(math.Divide(out, m, quotient, out));
        EXPECT_EQ(ToMpz(out, n), A % M);
        math.Copy(a, out);
        // Now the quotient goes over the dividend, and the quotient register takes the remainder
        // instead.
        ASSERT_TRUE(math.Divide(out, m, out, quotient));
        EXPECT_EQ(ToMpz(out, n), A / M);
        math.Copy(a, out);
        math.MultiplyMod(out, b, m, out);
        EXPECT_EQ(ToMpz(out, n), (A * B) % M);
    }
}

TEST_P(LimbMathSizes, InverseModFindsInversesAndRefusesNonInvertibleValues)
{
    LimbMath math(4, bits());
    ASSERT_TRUE(math.Valid());
    const int n = limbs();
    LimbSource source(3000 + n);
    Limb *a = math.Register(0), *m = math.Register(1), *out = math.Register(2);
    int inverted = 0, refused = 0;
    for (int round = 0; round < kRounds; ++round) {
        source.Fill(a, n);
        source.Fill(m, n);
        // Rounds rotate through four cases: a prime modulus, a forced common factor, and two with
        // operands as generated.
        if (round % 4 == 0) {
            // A prime modulus: everything but multiples of it is invertible.
            mpz_class P;
            mpz_nextprime(P.get_mpz_t(), ToMpz(m, n).get_mpz_t());
            // The next prime can lie above the largest n-limb value. It would not fit in m, so the
            // round is dropped.
            if (P >= PowerOfTwo(bits()))
                continue;
            FromMpz(P, m, n);
        } else if (round % 4 == 1) {
            // A shared factor: never invertible.
            mpz_class g = 2 + source.Word() % 1000;
            // Rounding both values down to multiples of g plants the factor: with g = 6, 20
            // becomes 18 and 27 becomes 24.
            FromMpz((ToMpz(a, n) / g) * g, a, n);
            FromMpz((ToMpz(m, n) / g) * g, m, n);
        }
        mpz_class A = ToMpz(a, n), M = ToMpz(m, n);
        const Limb sentinel = 0x5A5A5A5A5A5A5A5Aull;
        // Refilled each round, since an earlier success leaves its inverse in out.
        for (int i = 0; i < n; ++i)
            out[i] = sentinel;
        mpz_class expected;
        // The M > 1 test comes first because mpz_invert is undefined for modulus 0. Moduli 0 and 1
        // are both expected to be refused.
        bool invertible = M > 1 && mpz_invert(expected.get_mpz_t(), A.get_mpz_t(), M.get_mpz_t()) != 0;
        ASSERT_EQ(math.InverseMod(a, m, out), invertible) << "a=" << A.get_str(16) << " m=" << M.get_str(16);
        if (invertible) {
            EXPECT_EQ(ToMpz(out, n), expected);
            ++inverted;
        } else {
            EXPECT_EQ(out[0], sentinel) << "a refused inverse leaves the output alone";
            ++refused;
        }
    }
    // Each outcome must occur in more than 50 of the 400 rounds, so the test cannot pass with one
    // branch hardly used. The shared-factor rounds alone supply 100 refusals.
    EXPECT_GT(inverted, kRounds / 8);
    EXPECT_GT(refused, kRounds / 8);
}

INSTANTIATE_TEST_SUITE_P(Widths, LimbMathSizes, ::testing::Values(128, 192, 256, 384, 512),
                         [](const auto& info) { return std::to_string(info.param); });

TEST(LimbMathEdges, DivisionEdgeCases)
{
    LimbMath math(6, 256);
    Limb *a = math.Register(0), *b = math.Register(1), *q = math.Register(2), *r = math.Register(3);
    Limb* product = math.Register(4);

    math.CopyWord(0, b);
    math.CopyWord(7, a);
    EXPECT_FALSE(math.Divide(a, b, q, r)) << "division by zero";

    // a < b: quotient 0, remainder a.
    const Limb av[4] = {5, 6, 7, 8}, bv[4] = {0, 0, 0, 9};
    std::memcpy(a, av, sizeof(av));
    std::memcpy(b, bv, sizeof(bv));
    ASSERT_TRUE(math.Divide(a, b, q, r));
    EXPECT_TRUE(math.IsZero(q));
    EXPECT_TRUE(math.Equal(r, a));

    // A 2N-limb value below m: remainder is the value, all 2N quotient limbs zero.
    Limb quotient[8];
    // Start from all ones, so that the zeros checked below must have been written by the call.
    for (Limb& l : quotient)
        l = ~Limb{0};
    std::memcpy(product, av, sizeof(av));
    std::memset(product + 4, 0, 32);
    ASSERT_TRUE(math.ModulusProduct(product, b, quotient, r));
    EXPECT_TRUE(math.Equal(r, a));
    for (Limb l : quotient)
        EXPECT_EQ(l, 0u);
}

TEST(LimbMathEdges, InverseWord)
{
    // The inverse is modulo 2^64: for 3 it is 0xAAAAAAAAAAAAAAAB, whose triple is 2^65 + 1, or 1
    // in the low 64 bits. Even words have no inverse and give 0.
    EXPECT_EQ(LimbMath::InverseWord(3) * 3, 1u);
    EXPECT_EQ(LimbMath::InverseWord(2), 0u);
    EXPECT_EQ(LimbMath::InverseWord(0), 0u);
    EXPECT_EQ(LimbMath::InverseWord(1), 1u);
    std::mt19937_64 rng(7);
    for (int i = 0; i < 1000; ++i) {
        Limb w = rng() | 1;
        EXPECT_EQ(LimbMath::InverseWord(w) * w, 1u);
    }
}

TEST(LimbMathEdges, LoadText)
{
    LimbMath math(1, 256);
    Limb* out = math.Register(0);
    struct Case {
        const char* text;
        int radix;
        bool ok;
        const char* valueHex;  // expected register content (also after a failure)
    };
    // On a bad digit the value read so far stays: "12a" in radix 10 leaves 12, which is c. Digits
    // ignore case, so "zZ" is 35 * 36 + 35 = 1295 = 50f. Radix 1 and 37 are refused with the
    // register at zero.
    const Case cases[] = {
        {"1f", 16, true, "1f"},
        {"1F", 16, true, "1f"},
        {"2", 2, false, "0"},
        {"", 10, true, "0"},
        {"zZ", 36, true, "50f"},
        {"12a", 10, false, "c"},
        {"-1", 10, false, "0"},
        {"7", 1, false, "0"},
        {"7", 37, false, "0"},
        {"115792089237316195423570985008687907853269984665640564039457584007913129639935", 10, true,
         "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
        // 2^256 does not fit: the digits read before the overflow stay.
        {"10000000000000000000000000000000000000000000000000000000000000000", 16, false,
         "1000000000000000000000000000000000000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(math.LoadText(c.text, c.radix, out), c.ok) << c.text;
        EXPECT_EQ(ToMpz(out, 4), mpz_class(c.valueHex, 16)) << c.text;
    }
    EXPECT_FALSE(math.LoadText(nullptr, 10, out));
}

TEST(LimbMathEdges, ByteLoadingAndStoring)
{
    LimbMath math(1, 256);
    Limb* out = math.Register(0);
    std::uint8_t bytes[40];
    for (int i = 0; i < 40; ++i)
        bytes[i] = static_cast<std::uint8_t>(i + 1);

    math.LoadBytes(bytes, 32, out);
    EXPECT_EQ(out[0], 0x0807060504030201ull);
    EXPECT_EQ(out[3], 0x201F1E1D1C1B1A19ull);
    math.LoadBytes(bytes, 40, out);
    EXPECT_EQ(out[3], 0x201F1E1D1C1B1A19ull) << "more than N limbs of input: only N are read";
    // 15 bytes hold one whole limb and 7 spare bytes; the limbs not loaded must be cleared of the
    // previous load.
    math.LoadBytes(bytes, 15, out);
    EXPECT_EQ(out[0], 0x0807060504030201ull);
    EXPECT_EQ(out[1], 0u) << "a partial limb is ignored";
    EXPECT_EQ(out[2] | out[3], 0u);

    math.LoadBytes(bytes, 32, out);
    std::uint8_t stored[32];
    std::memset(stored, 0xEE, sizeof(stored));
    math.StoreBytes(out, stored, 32);
    EXPECT_EQ(std::memcmp(stored, bytes, 32), 0);
    // The 0xEE fill tells bytes written as zero from bytes never touched.
    std::memset(stored, 0xEE, sizeof(stored));
    math.StoreBytes(out, stored, 12);
    EXPECT_EQ(std::memcmp(stored, bytes, 8), 0);
    for (int i = 8; i < 12; ++i)
        EXPECT_EQ(stored[i], 0) << "the partial limb is zero-filled";
    EXPECT_EQ(stored[12], 0xEE) << "nothing past the byte count";
}

}  // namespace
