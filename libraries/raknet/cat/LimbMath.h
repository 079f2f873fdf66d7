#pragma once
// Fixed-width unsigned integers of N 64-bit limbs (least significant limb
// first, so a register's memory image is the number's little-endian bytes),
// kept in one cache-line aligned register file so that no operation allocates.
//
// Results may be written over an input unless a comment says otherwise.

#include <cstdint>

namespace cat {

using Limb = std::uint64_t;

class LimbMath {
public:
    // Scratch registers this layer keeps after the caller's.
    static constexpr int kInternalRegisters = 7;

    // `registers` caller registers of bits / 64 limbs each; bits is a positive multiple of 64.
    LimbMath(int registers, int bits);
    // Overwrites every register with zeros before releasing the block.
    ~LimbMath();
    LimbMath(const LimbMath&) = delete;
    LimbMath& operator=(const LimbMath&) = delete;

    // False when the register file could not be allocated or bits is unusable.
    bool Valid() const { return block_ != nullptr; }
    int Limbs() const { return limbs_; }
    int Bits() const { return limbs_ * 64; }
    int Bytes() const { return limbs_ * 8; }
    int RegisterCount() const { return registerCount_; }
    Limb* Register(int index) { return block_ + static_cast<long>(index) * limbs_; }

    void Copy(const Limb* a, Limb* out) const;
    void CopyWord(Limb w, Limb* out) const;
    int UsedLimbs(const Limb* a) const { return UsedLimbs(limbs_, a); }

    // out = the first min(N, bytes / 8) little-endian limbs of `in`, the rest zero.
    void LoadBytes(const void* in, int bytes, Limb* out) const;
    // Writes bytes / 8 limbs of a and zero-fills the remaining bytes (bytes ≤ 8N).
    void StoreBytes(const Limb* a, void* out, int bytes) const;
    // Parses a NUL-terminated number in radix 2 … 36 (either letter case). False
    // on a bad digit or overflow; out then holds the part read so far.
    bool LoadText(const char* text, int radix, Limb* out);

    bool Greater(const Limb* a, const Limb* b) const { return Compare(limbs_, a, b) > 0; }
    bool Less(const Limb* a, const Limb* b) const { return Compare(limbs_, a, b) < 0; }
    bool Equal(const Limb* a, const Limb* b) const;
    bool GreaterWord(const Limb* a, Limb w) const;
    bool LessWord(const Limb* a, Limb w) const;
    bool EqualWord(const Limb* a, Limb w) const;
    bool IsZero(const Limb* a) const { return UsedLimbs(a) == 0; }

    // Ripple arithmetic; the result is the carry or borrow leaving the top limb.
    Limb LimbAdd(const Limb* a, const Limb* b, Limb* out) const { return LimbAdd(limbs_, a, b, out); }
    Limb LimbAddWord(Limb* a, Limb w) const { return LimbAddWord(limbs_, a, w); }
    Limb LimbSubtract(const Limb* a, const Limb* b, Limb* out) const { return LimbSubtract(limbs_, a, b, out); }
    Limb LimbSubtractWord(Limb* a, Limb w) const { return LimbSubtractWord(limbs_, a, w); }
    Limb LimbDouble(const Limb* a, Limb* out) const { return ShiftLeft(limbs_, a, 1, out); }
    // out = 2a + b.
    Limb LimbDoubleAdd(const Limb* a, const Limb* b, Limb* out) const;
    void LimbNegate(const Limb* a, Limb* out) const { LimbNegate(limbs_, a, out); }

    // 0 ≤ s < 64; the result holds the bits shifted out.
    Limb ShiftLeft(const Limb* a, int s, Limb* out) const { return ShiftLeft(limbs_, a, s, out); }
    Limb ShiftRight(const Limb* a, int s, Limb* out) const { return ShiftRight(limbs_, a, s, out); }
    // out = a shifted right by k whole limbs.
    void MoveDown(const Limb* a, int k, Limb* out) const;

    Limb MultiplyWord(const Limb* a, Limb w, Limb* out) const { return MultiplyWord(limbs_, a, w, out); }
    // out = a·w + b.
    Limb MultiplyWordAdd(const Limb* a, Limb w, const Limb* b, Limb* out) const
    {
        return MultiplyWordAdd(limbs_, a, w, b, out);
    }
    // Full 2N-limb product / square; out must not overlap the inputs.
    void Multiply(const Limb* a, const Limb* b, Limb* out) const;
    void Square(const Limb* a, Limb* out) const;
    // Product modulo 2^(64N); out must not overlap the inputs.
    void MultiplyLow(const Limb* a, const Limb* b, Limb* out);

    // N-limb quotient and remainder; false when b = 0. The outputs must be
    // distinct registers; either may be an input.
    bool Divide(const Limb* a, const Limb* b, Limb* quotient, Limb* remainder);
    // Division by one non-zero word; the quotient may be a.
    Limb DivideWord(const Limb* a, Limb w, Limb* quotient) const { return DivideWord(limbs_, a, w, quotient); }
    Limb ModulusWord(const Limb* a, Limb w) const;
    // Divides a 2N-limb product by the N-limb m: 2N-limb quotient (may be
    // null), N-limb remainder; false when m = 0.
    bool ModulusProduct(const Limb* product, const Limb* m, Limb* quotient, Limb* remainder);
    // out = a·b mod m (nothing written when m = 0).
    void MultiplyMod(const Limb* a, const Limb* b, const Limb* m, Limb* out);
    // out = a⁻¹ mod m; false (out untouched) when a has no inverse modulo m.
    bool InverseMod(const Limb* a, const Limb* m, Limb* out);
    // w⁻¹ modulo 2^64 for odd w, 0 for even w.
    static Limb InverseWord(Limb w);
    // Shifts a right past its trailing zero bits and returns their count (0 for a = 0).
    int StripTrailingZeros(Limb* a) const;

    // Variants on an explicit limb count.
    static int UsedLimbs(int limbs, const Limb* a);
    static int Compare(int limbs, const Limb* a, const Limb* b);
    static Limb LimbAdd(int limbs, const Limb* a, const Limb* b, Limb* out);
    // out = a (aLimbs) + b (bLimbs ≤ aLimbs), aLimbs limbs written.
    static Limb LimbAdd(int aLimbs, const Limb* a, int bLimbs, const Limb* b, Limb* out);
    static Limb LimbAddWord(int limbs, Limb* a, Limb w);
    static Limb LimbSubtract(int limbs, const Limb* a, const Limb* b, Limb* out);
    static Limb LimbSubtractWord(int limbs, Limb* a, Limb w);
    static void LimbNegate(int limbs, const Limb* a, Limb* out);
    static Limb ShiftLeft(int limbs, const Limb* a, int s, Limb* out);
    static Limb ShiftRight(int limbs, const Limb* a, int s, Limb* out);
    static Limb MultiplyWord(int limbs, const Limb* a, Limb w, Limb* out);
    static Limb MultiplyWordAdd(int limbs, const Limb* a, Limb w, const Limb* b, Limb* out);
    static Limb DivideWord(int limbs, const Limb* a, Limb w, Limb* quotient);
    // out (2·limbs) = a·b; out must not overlap the inputs.
    static void Multiply(int limbs, const Limb* a, const Limb* b, Limb* out);
    static void Square(int limbs, const Limb* a, Limb* out);

protected:
    // Derived layers ask for their own internal registers on top of the caller's.
    Limb* Scratch(int index) { return Register(registerCount_ - kInternalRegisters + index); }

private:
    // Divides the `dividendLimbs`-limb value at `dividend` by the N-limb
    // `divisor`, with the working copy in scratch registers 0 … 2. Writes
    // dividendLimbs quotient limbs (unless null) and N remainder limbs.
    bool DivideCore(const Limb* dividend, int dividendLimbs, const Limb* divisor, Limb* quotient, Limb* remainder);

    int registerCount_ = 0;
    int limbs_ = 0;
    Limb* block_ = nullptr;
};

}  // namespace cat
