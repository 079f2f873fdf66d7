/*
 * Checks modular arithmetic for primes of the form 2^bits − c against the same calculations done
 * with GMP big integers. Limb arrays filled from a seeded source go through an operation into an
 * output register, which is then converted to an mpz_class and compared with the expected value
 * modulo p. Results may lie anywhere below 2^bits, so comparisons are by residue except after
 * ReduceFinal, which must give the exact remainder. The test bodies run once for each entry of the
 * field table, taking the size and c from the test parameter.
 */
#include "raknet/cat/PseudoMersenneMath.h"

#include "libraries/raknet/cat/BigNumberOracle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cat::Limb;
using cat::PseudoMersenneMath;
using cat::testing::FromMpz;
using cat::testing::LimbSource;
using cat::testing::Mod;
using cat::testing::PowerOfTwo;
using cat::testing::ToMpz;

// One modulus, p = 2^bits − c. Because 2^bits ≡ c (mod p), a small c makes reduction cheap.
struct Field {
    int bits;
    Limb c;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter in
// failure messages, for example "2^256 - 435".
void PrintTo(const Field& field, std::ostream* os)
{
    *os << "2^" << field.bits << " - " << field.c;
}

// The three curve fields (p ≡ 5 mod 8), two with p ≡ 3 mod 4 (one on an odd
// limb count) and one with p ≡ 1 mod 8, whose square root is not offered.
const Field kFields[] = {{256, 435}, {384, 2147}, {512, 875}, {256, 189}, {192, 237}, {128, 159}};

class FieldTest : public ::testing::TestWithParam<Field> {
protected:
    int bits() const { return GetParam().bits; }
    // The limb count assumes 64-bit limbs and bits a multiple of 64: 192 gives 3, the odd count in
    // the table.
    int n() const { return GetParam().bits / 64; }
    mpz_class p() const { return PowerOfTwo(bits()) - mpz_class(GetParam().c); }
};

TEST_P(FieldTest, ModulusIsThePrime)
{
    PseudoMersenneMath math(1, bits(), GetParam().c);
    ASSERT_TRUE(math.Valid());
    EXPECT_EQ(ToMpz(math.Modulus(), n()), p());
    // A return of 0 means certainly composite, so this guards the table itself: a mistyped c would
    // make the inverse and root tests meaningless.
    EXPECT_NE(mpz_probab_prime_p(p().get_mpz_t(), 30), 0);
    math.CopyModulus(math.Register(0));
    EXPECT_EQ(ToMpz(math.Register(0), n()), p());
}

// Every operation on arbitrary values below 2^bits (including the few at or
// above p) gives a value below 2^bits congruent to the true result.
TEST_P(FieldTest, OperationsAreCongruentToGmp)
{
    PseudoMersenneMath math(5, bits(), GetParam().c);
    ASSERT_TRUE(math.Valid());
    const int limbs = n();
    const mpz_class P = p(), top = PowerOfTwo(bits());
    LimbSource source(4000 + bits() + GetParam().c);
    Limb *a = math.Register(0), *b = math.Register(1), *out = math.Register(2), *wide = math.Register(3);
    // Reads the shared out register, so it must run before the next operation overwrites it. The
    // bound is 2^bits, not p, as results need not be fully reduced; expected may be negative or
    // far above p, hence Mod on both sides.
    auto check = [&](const mpz_class& expected, const char* what) {
        mpz_class got = ToMpz(out, limbs);
        EXPECT_LT(got, top) << what;
        EXPECT_EQ(Mod(got, P), Mod(expected, P)) << what;
    };
    for (int round = 0; round < 500; ++round) {
        source.Fill(a, limbs);
        source.Fill(b, limbs);
        if (round % 5 == 0)  // at or above p
            FromMpz(P + (source.Word() % GetParam().c), a, limbs);
        // P + (word mod c) runs from P to 2^bits − 1, since P + c = 2^bits. For c = 435 that is
        // 435 values in 2^256, which a plain random fill would practically never hit.
        Limb w = source.Word();
        mpz_class A = ToMpz(a, limbs), B = ToMpz(b, limbs), W(w);

        math.ModAdd(a, b, out);
        check(A + B, "add");
        math.ModSubtract(a, b, out);
        check(A - B, "subtract");
        math.ModDouble(a, out);
        check(2 * A, "double");
        math.ModNegate(a, out);
        check(-A, "negate");
        math.ModMultiply(a, b, out);
        check(A * B, "multiply");
        math.ModSquare(a, out);
        check(A * A, "square");
        math.ModMultiplyWord(a, w, out);
        check(A * W, "multiply word");
        math.Copy(a, out);
        math.ModAddWord(out, w);
        check(A + W, "add word");
        math.Copy(a, out);
        math.ModSubtractWord(out, w);
        check(A - W, "subtract word");
        math.Copy(a, out);
        // The word stands one limb above a, so the value is a + w·2^bits, which is congruent to a
        // + w·c.
        math.FoldWord(w, out);
        check(A + W * top, "fold word");

        // Any 2N-limb value, also products of values just below 2^bits.
        source.Fill(wide, limbs);
        mpz_class H = ToMpz(wide, limbs);
        // The high half comes first and the low half second: the value reduced is wide·2^bits + a.
        math.ReduceProduct(wide, a, out);
        check(H * top + A, "reduce product");

        math.Copy(a, out);
        math.ReduceFinal(out);
        EXPECT_EQ(ToMpz(out, limbs), Mod(A, P)) << "reduce final";

        // Results written over the inputs.
        math.Copy(a, out);
        math.ModMultiply(out, out, out);
        check(A * A, "multiply in place");
        math.Copy(b, out);
        math.ModSubtract(a, out, out);
        check(A - B, "subtract in place");
    }
}

TEST_P(FieldTest, InverseAndSquareRoot)
{
    PseudoMersenneMath math(3, bits(), GetParam().c);
    ASSERT_TRUE(math.Valid());
    const int limbs = n();
    const mpz_class P = p();
    LimbSource source(5000 + bits());
    Limb *a = math.Register(0), *out = math.Register(1);
    // 2^bits is divisible by 8, so p ≡ −c there: c = 435 has low bits 3, giving p ≡ 5 (mod 8); c =
    // 189 ends in binary 01, giving p ≡ 3 (mod 4); c = 159 has low bits 7, giving p ≡ 1 and no
    // root.
    const bool hasRoot = (GetParam().c & 3) == 1 || (GetParam().c & 7) == 3;
    int residues = 0, others = 0;
    for (int round = 0; round < 60; ++round) {
        source.Fill(a, limbs);
        mpz_class A = ToMpz(a, limbs);
        math.ModInverse(a, out);
        if (Mod(A, P) == 0) {
            EXPECT_EQ(Mod(ToMpz(out, limbs), P), 0);
        } else {
            EXPECT_EQ(Mod(ToMpz(out, limbs) * A, P), 1) << A.get_str(16);
        }
        math.Copy(a, out);
        math.ModInverse(out, out);
        EXPECT_EQ(Mod(ToMpz(out, limbs) * A, P), Mod(A, P) == 0 ? 0 : 1) << "in place";

        // A recognisable value that must survive the call when no root is offered for this p.
        const Limb sentinel = 0x1234;
        math.CopyWord(sentinel, out);
        math.ModSquareRoot(a, out);
        mpz_class root = ToMpz(out, limbs);
        // The symbol is 1 for a square, −1 for a non-square and 0 for a multiple of p, whose root
        // is 0; hence the test for >= 0 below.
        int symbol = mpz_legendre(Mod(A, P).get_mpz_t(), P.get_mpz_t());
        if (!hasRoot) {
            EXPECT_EQ(root, sentinel) << "no square root chain for this p";
        } else if (symbol >= 0) {
            EXPECT_EQ(Mod(root * root, P), Mod(A, P));
            ++residues;
        } else {
            EXPECT_NE(Mod(root * root, P), Mod(A, P));
            ++others;
        }
    }
    if (hasRoot) {
        // About half of the 60 random values should be squares, so more than 10 of each kind shows
        // that both branches were exercised.
        EXPECT_GT(residues, 10);
        EXPECT_GT(others, 10);
    }
}

TEST_P(FieldTest, EdgeValues)
{
    PseudoMersenneMath math(3, bits(), GetParam().c);
    const int limbs = n();
    const mpz_class P = p(), top = PowerOfTwo(bits());
    Limb *a = math.Register(0), *b = math.Register(1), *out = math.Register(2);

    struct Case {
        mpz_class in, reduced;
    };
    // The third case reduces to c − 1, which is 434 for c = 435: one subtraction of p from the
    // largest value.
    const Case finals[] = {{P, 0}, {P - 1, P - 1}, {top - 1, top - 1 - P}, {P + 1, 1}, {0, 0}};
    for (const Case& c : finals) {
        FromMpz(c.in, a, limbs);
        math.ReduceFinal(a);
        EXPECT_EQ(ToMpz(a, limbs), c.reduced) << c.in.get_str(16);
    }

    math.CopyWord(2, a);
    math.ModInverse(a, out);
    math.ModMultiplyWord(out, 2, out);
    // The product may come out as 1 or as p + 1, both below 2^bits, so it is brought to the exact
    // remainder before the comparison with 1.
    math.ReduceFinal(out);
    EXPECT_TRUE(math.EqualWord(out, 1)) << "inverse of 2, times 2";

    math.CopyWord(0, a);
    math.ModInverse(a, out);
    EXPECT_TRUE(math.IsZero(out));

    // The largest product: (2^bits − 1)².
    FromMpz(top - 1, a, limbs);
    FromMpz(top - 1, b, limbs);
    math.ModMultiply(a, b, out);
    EXPECT_LT(ToMpz(out, limbs), top);
    EXPECT_EQ(Mod(ToMpz(out, limbs), P), Mod((top - 1) * (top - 1), P));

    // Negating values at or above p.
    for (Limb k = 0; k < GetParam().c; k += GetParam().c / 7 + 1) {
        // The step c / 7 + 1 spreads a few samples over the range: c = 435 gives 0, 63, 126 and so
        // on up to 378. Keeping k below c keeps P + k within the limbs.
        FromMpz(P + k, a, limbs);
        math.ModNegate(a, out);
        EXPECT_EQ(Mod(ToMpz(out, limbs), P), Mod(-(P + k), P)) << k;
    }
}

// Test names may hold only letters, digits and underscores and must be unique; c is included
// because two fields share 256 bits.
INSTANTIATE_TEST_SUITE_P(Primes, FieldTest, ::testing::ValuesIn(kFields), [](const auto& info) {
    return std::to_string(info.param.bits) + "_minus_" + std::to_string(info.param.c);
});

}  // namespace
