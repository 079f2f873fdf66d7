#include "raknet/cat/PseudoMersenneMath.h"

namespace cat {
namespace {

using Wide = unsigned __int128;

// All ones when bit is 1, zero when 0.
inline Limb Mask(Limb bit) { return Limb{0} - bit; }

}  // namespace

PseudoMersenneMath::PseudoMersenneMath(int registers, int bits, Limb c)
    : LimbMath(registers + kInternalRegisters, bits), c_(c)
{
    if (!Valid())
        return;
    scratchBase_ = RegisterCount() - LimbMath::kInternalRegisters - kInternalRegisters;
    modulus_ = Register(scratchBase_);
    product_ = Register(scratchBase_ + 1);
    for (int i = 0; i < 3; ++i)
        temp_[i] = Register(scratchBase_ + 3 + i);
    CopyWord(0, modulus_);
    LimbSubtractWord(modulus_, c);
}

// A carry out of the top limb stands for 2^bits ≡ c: add c back in. The
// second fold covers the rare wrap of the first; a third is never needed.
void PseudoMersenneMath::ModAdd(const Limb* a, const Limb* b, Limb* out) const
{
    Limb carry = LimbAdd(a, b, out);
    carry = LimbAddWord(out, c_ & Mask(carry));
    LimbAddWord(out, c_ & Mask(carry));
}

void PseudoMersenneMath::ModAddWord(Limb* a, Limb w) const
{
    Limb carry = LimbAddWord(a, w);
    carry = LimbAddWord(a, c_ & Mask(carry));
    LimbAddWord(a, c_ & Mask(carry));
}

void PseudoMersenneMath::ModSubtract(const Limb* a, const Limb* b, Limb* out) const
{
    Limb borrow = LimbSubtract(a, b, out);
    borrow = LimbSubtractWord(out, c_ & Mask(borrow));
    LimbSubtractWord(out, c_ & Mask(borrow));
}

void PseudoMersenneMath::ModSubtractWord(Limb* a, Limb w) const
{
    Limb borrow = LimbSubtractWord(a, w);
    borrow = LimbSubtractWord(a, c_ & Mask(borrow));
    LimbSubtractWord(a, c_ & Mask(borrow));
}

void PseudoMersenneMath::ModDouble(const Limb* a, Limb* out) const
{
    Limb carry = ShiftLeft(a, 1, out);
    carry = LimbAddWord(out, c_ & Mask(carry));
    LimbAddWord(out, c_ & Mask(carry));
}

void PseudoMersenneMath::ModNegate(const Limb* a, Limb* out) const
{
    // For a above p, p − a wraps to 2^bits + p − a, which stands for c − a;
    // taking c off again gives −a and cannot borrow.
    Limb borrow = LimbSubtract(modulus_, a, out);
    LimbSubtractWord(out, c_ & Mask(borrow));
}

void PseudoMersenneMath::FoldWord(Limb w, Limb* a) const
{
    const int n = Limbs();
    Wide folded = Wide{w} * c_;
    Wide s = Wide{a[0]} + static_cast<Limb>(folded);
    a[0] = static_cast<Limb>(s);
    s = Wide{a[1]} + static_cast<Limb>(folded >> 64) + static_cast<Limb>(s >> 64);
    a[1] = static_cast<Limb>(s);
    Limb carry = LimbMath::LimbAddWord(n - 2, a + 2, static_cast<Limb>(s >> 64));
    carry = LimbAddWord(a, c_ & Mask(carry));
    LimbAddWord(a, c_ & Mask(carry));
}

void PseudoMersenneMath::ReduceProduct(const Limb* high, const Limb* low, Limb* out) const
{
    Limb e = MultiplyWordAdd(high, c_, low, out);
    FoldWord(e, out);
}

void PseudoMersenneMath::ModMultiplyWord(const Limb* a, Limb w, Limb* out) const
{
    Limb e = MultiplyWord(a, w, out);
    FoldWord(e, out);
}

void PseudoMersenneMath::ModMultiply(const Limb* a, const Limb* b, Limb* out)
{
    Multiply(a, b, product_);
    ReduceProduct(product_ + Limbs(), product_, out);
}

void PseudoMersenneMath::ModSquare(const Limb* a, Limb* out)
{
    Square(a, product_);
    ReduceProduct(product_ + Limbs(), product_, out);
}

void PseudoMersenneMath::ReduceFinal(Limb* a)
{
    // a ≥ p exactly when a + c carries out of the top limb, and then the
    // wrapped sum is a − p.
    Limb* sum = product_;
    Copy(a, sum);
    Limb mask = Mask(LimbAddWord(sum, c_));
    for (int i = 0; i < Limbs(); ++i)
        a[i] = (sum[i] & mask) | (a[i] & ~mask);
}

void PseudoMersenneMath::PowerChain(const Limb* x, Limb tail, int lowBit, Limb* out)
{
    Limb* x16 = temp_[1];
    Copy(x, out);
    for (int i = 0; i < 15; ++i) {
        ModSquare(out, out);
        ModMultiply(out, x, out);
    }
    Copy(out, x16);  // x^(2^16 − 1)
    const int rounds = (Bits() - 32) / 16;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < 16; ++i)
            ModSquare(out, out);
        ModMultiply(out, x16, out);
    }
    // out = x^(2^(bits−16) − 1); the tail bits are public constants.
    for (int b = 15; b >= lowBit; --b) {
        ModSquare(out, out);
        if ((tail >> b) & 1)
            ModMultiply(out, x, out);
    }
}

void PseudoMersenneMath::ModInverse(const Limb* a, Limb* out)
{
    Limb* x = temp_[0];
    Copy(a, x);
    // Exponent p − 2 = 2^bits − 2 − c: the low 16 bits are (−2 − c) mod 2^16.
    PowerChain(x, (Limb{0} - 2 - c_) & 0xFFFF, 0, out);
}

void PseudoMersenneMath::ModSquareRoot(const Limb* a, Limb* out)
{
    if ((c_ & 3) == 1) {
        // p ≡ 3 (mod 4): a^((p+1)/4).
        Limb* x = temp_[0];
        Copy(a, x);
        PowerChain(x, (Limb{1} - c_) & 0xFFFF, 2, out);
    } else if ((c_ & 7) == 3) {
        // p ≡ 5 (mod 8), Atkin: t = 2a, v = t^((p−5)/8), i = t·v², root = a·v·(i − 1).
        Limb* t = temp_[0];
        Limb* i = temp_[1];
        Limb* v = temp_[2];
        ModDouble(a, t);
        PowerChain(t, (Limb{0} - c_) & 0xFFFF, 3, v);
        ModSquare(v, i);
        ModMultiply(t, i, i);
        ModSubtractWord(i, 1);
        ModMultiply(a, v, v);
        ModMultiply(v, i, out);
    }
}

}  // namespace cat
