#include "raknet/cat/PseudoMersenneMath.h"

#include "raknet/cat/LimbKernels.h"

#include <type_traits>

namespace cat {
using kernels::ForLimbCount;
using kernels::Mask;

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

void PseudoMersenneMath::ModAdd(const Limb* a, const Limb* b, Limb* out) const
{
    ForLimbCount(Limbs(), [&](auto n) {
        kernels::FoldCarry(n, c_, kernels::Add(n, a, b, out), out);
    });
}

void PseudoMersenneMath::ModAddWord(Limb* a, Limb w) const
{
    ForLimbCount(Limbs(), [&](auto n) {
        kernels::FoldCarry(n, c_, kernels::AddWord(n, a, w), a);
    });
}

void PseudoMersenneMath::ModSubtract(const Limb* a, const Limb* b, Limb* out) const
{
    ForLimbCount(Limbs(), [&](auto n) {
        kernels::FoldBorrow(n, c_, kernels::Subtract(n, a, b, out), out);
    });
}

void PseudoMersenneMath::ModSubtractWord(Limb* a, Limb w) const
{
    ForLimbCount(Limbs(), [&](auto n) {
        kernels::FoldBorrow(n, c_, kernels::SubtractWord(n, a, w), a);
    });
}

void PseudoMersenneMath::ModDouble(const Limb* a, Limb* out) const
{
    ForLimbCount(Limbs(), [&](auto n) {
        kernels::FoldCarry(n, c_, kernels::Add(n, a, a, out), out);
    });
}

void PseudoMersenneMath::ModNegate(const Limb* a, Limb* out) const
{
    // For a above p, p − a wraps to 2^bits + p − a, which stands for c − a;
    // taking c off again gives −a and cannot borrow.
    ForLimbCount(Limbs(), [&](auto n) {
        Limb borrow = kernels::Subtract(n, modulus_, a, out);
        kernels::SubtractWord(n, out, c_ & Mask(borrow));
    });
}

void PseudoMersenneMath::FoldWord(Limb w, Limb* a) const
{
    ForLimbCount(Limbs(), [&](auto n) { kernels::Fold(n, c_, w, a); });
}

void PseudoMersenneMath::ReduceProduct(const Limb* high, const Limb* low, Limb* out) const
{
    ForLimbCount(Limbs(), [&](auto n) {
        Limb e = kernels::MultiplyWordAdd(n, high, c_, low, out);
        kernels::Fold(n, c_, e, out);
    });
}

void PseudoMersenneMath::ModMultiplyWord(const Limb* a, Limb w, Limb* out) const
{
    ForLimbCount(Limbs(), [&](auto n) {
        Limb e = kernels::MultiplyWord(n, a, w, out);
        kernels::Fold(n, c_, e, out);
    });
}

void PseudoMersenneMath::ModMultiply(const Limb* a, const Limb* b, Limb* out)
{
    ForLimbCount(Limbs(), [&](auto n) {
        // A product of a known width stays in local storage (registers).
        if constexpr (std::is_same_v<decltype(n), int>) {
            kernels::MultiplyRows(n, a, b, product_);
            ReduceProduct(product_ + n, product_, out);
        } else {
            Limb t[2 * n];
            kernels::MultiplyRows(n, a, b, t);
            Limb e = kernels::MultiplyWordAdd(n, t + n, c_, t, out);
            kernels::Fold(n, c_, e, out);
        }
    });
}

void PseudoMersenneMath::ModSquare(const Limb* a, Limb* out)
{
    ForLimbCount(Limbs(), [&](auto n) {
        // A product of a known width stays in local storage (registers).
        if constexpr (std::is_same_v<decltype(n), int>) {
            kernels::SquareRows(n, a, product_);
            ReduceProduct(product_ + n, product_, out);
        } else {
            Limb t[2 * n];
            kernels::SquareRows(n, a, t);
            Limb e = kernels::MultiplyWordAdd(n, t + n, c_, t, out);
            kernels::Fold(n, c_, e, out);
        }
    });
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
