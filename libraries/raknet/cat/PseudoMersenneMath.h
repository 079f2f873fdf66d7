#pragma once
// Arithmetic modulo a pseudo-Mersenne prime p = 2^bits − c with a small c:
// every product is reduced by folding its high half back in with c, so the
// field needs no division. Values lie in [0, 2^bits) and stand for their
// residue modulo p; only ReduceFinal brings one below p.
//
// Reductions fold carries with masks rather than branches, and inversion and
// square roots are fixed exponentiation chains, so the work does not depend
// on the values.

#include "raknet/cat/LimbMath.h"

namespace cat {

class PseudoMersenneMath : public LimbMath {
public:
    // Registers this layer keeps after the caller's: p, a 2N-limb product
    // buffer and three temporaries.
    static constexpr int kInternalRegisters = 6;

    // bits ≥ 128 and a multiple of 64; c + 2 < 2^16 (the exponent chains rely on it).
    PseudoMersenneMath(int registers, int bits, Limb c);

    Limb ModulusC() const { return c_; }
    const Limb* Modulus() const { return modulus_; }
    void CopyModulus(Limb* out) const { Copy(modulus_, out); }

    void ModAdd(const Limb* a, const Limb* b, Limb* out) const;
    void ModAddWord(Limb* a, Limb w) const;
    void ModSubtract(const Limb* a, const Limb* b, Limb* out) const;
    void ModSubtractWord(Limb* a, Limb w) const;
    void ModDouble(const Limb* a, Limb* out) const;
    // −a for every a below 2^bits (also the few at or above p).
    void ModNegate(const Limb* a, Limb* out) const;
    void ModMultiply(const Limb* a, const Limb* b, Limb* out);
    void ModSquare(const Limb* a, Limb* out);
    void ModMultiplyWord(const Limb* a, Limb w, Limb* out) const;
    // Reduces the 2N-limb value high·2^bits + low.
    void ReduceProduct(const Limb* high, const Limb* low, Limb* out) const;
    // a = a + w·c, i.e. adds a word that stands for w·2^bits.
    void FoldWord(Limb w, Limb* a) const;
    // Brings a below p.
    void ReduceFinal(Limb* a);
    // a^(p−2): the inverse, 0 for 0.
    void ModInverse(const Limb* a, Limb* out);
    // A square root of a when a is a quadratic residue (p ≡ 3 mod 4 or
    // p ≡ 5 mod 8); for other p, out is left unchanged.
    void ModSquareRoot(const Limb* a, Limb* out);

protected:
    // First register of this layer's scratch (p).
    int FieldScratchBase() const { return scratchBase_; }

private:
    // Raises x to 2^(bits−16) − 1, then for each bit of `tail` from 15 down to
    // lowBit squares once and multiplies by x on a set bit. x must not be out.
    void PowerChain(const Limb* x, Limb tail, int lowBit, Limb* out);

    int scratchBase_ = 0;
    Limb* modulus_ = nullptr;
    Limb c_ = 0;
    Limb* product_ = nullptr;
    Limb* temp_[3] = {};
};

}  // namespace cat
