/*
 * Implements unsigned integers of a fixed width as arrays of 64-bit limbs, lowest limb first. One
 * aligned block holds the caller's registers and the scratch registers; static routines take their
 * length as an argument, members mostly work on limbs_ limbs. Divide, ModulusProduct, MultiplyMod
 * and InverseMod all run through DivideCore, which may overwrite scratch registers 0 to 3, so
 * values kept across it belong elsewhere and one object cannot serve two such calls at once. Add,
 * subtract and shift routines return what leaves the end of the number, and the caller has to deal
 * with it.
 */
#include "raknet/cat/LimbMath.h"

#include "raknet/cat/AlignedAlloc.h"
#include "raknet/cat/Endian.h"
#include "raknet/cat/LimbKernels.h"

#include <bit>
#include <type_traits>
#include <cstring>
#include <string.h>

namespace cat {
namespace {

using kernels::High;
using kernels::Low;
using kernels::Wide;

// w[0..n) -= v·q; returns the word still to be subtracted from w[n].
Limb SubtractProduct(int n, Limb* w, const Limb* v, Limb q)
{
    // The borrow always fits a limb: v[i]·q + borrow is at most (2^64 − 1)·2^64, so High(p)
    // reaches 2^64 − 1 only when Low(p) is 0, and then x < lo is false.
    Limb borrow = 0;
    for (int i = 0; i < n; ++i) {
        Wide p = Wide{v[i]} * q + borrow;
        Limb lo = Low(p);
        Limb x = w[i];
        w[i] = x - lo;
        borrow = High(p) + (x < lo ? 1 : 0);
    }
    return borrow;
}

void CopyLimbs(int n, const Limb* a, Limb* out)
{
    if (n > 0 && a != out)
        std::memmove(out, a, std::size_t(n) * 8);
}

void Swap(int n, Limb* a, Limb* b)
{
    for (int i = 0; i < n; ++i) {
        Limb t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// acc += x·k modulo 2^(64n).
void AddProductLow(int n, Limb* acc, const Limb* x, const Limb* k)
{
    // Row i starts at limb i and is cut to n − i limbs; its carry would land at 2^(64n) and is
    // dropped. acc must not overlap x or k, which are still read after acc changes.
    for (int i = 0; i < n; ++i)
        if (k[i] != 0)
            LimbMath::MultiplyWordAdd(n - i, x, k[i], acc + i, acc + i);
}

}  // namespace

LimbMath::LimbMath(int registers, int bits)
{
    // The width must be whole limbs: 256 bits give 4, 250 are refused.
    if (registers < 0 || bits <= 0 || bits % 64 != 0)
        return;
    limbs_ = bits / 64;
    registerCount_ = registers + kInternalRegisters;
    // Computed in 64 bits, so that the limit below sees the true size before it is narrowed to 32
    // bits.
    std::uint64_t bytes = std::uint64_t(registerCount_) * std::uint64_t(limbs_) * 8;
    if (bytes >= (std::uint64_t{1} << 31))
        return;
    block_ = static_cast<Limb*>(AlignedAcquire(static_cast<std::uint32_t>(bytes)));
    if (block_)
        std::memset(block_, 0, bytes);
}

LimbMath::~LimbMath()
{
    if (block_) {
        // The wipe covers the scratch registers too, where intermediate values of earlier calls
        // remain. It must precede the release.
        explicit_bzero(block_, std::size_t(registerCount_) * limbs_ * 8);
        AlignedRelease(block_);
    }
}

void LimbMath::Copy(const Limb* a, Limb* out) const
{
    CopyLimbs(limbs_, a, out);
}

void LimbMath::CopyWord(Limb w, Limb* out) const
{
    out[0] = w;
    for (int i = 1; i < limbs_; ++i)
        out[i] = 0;
}

void LimbMath::LoadBytes(const void* in, int bytes, Limb* out) const
{
    // Only whole words are read. With 4 limbs, 20 bytes fill limbs 0 and 1, the last 4 bytes are
    // ignored and limbs 2 and 3 become zero.
    int count = bytes > 0 ? bytes / 8 : 0;
    if (count > limbs_)
        count = limbs_;
    const auto* p = static_cast<const std::uint8_t*>(in);
    for (int i = 0; i < count; ++i)
        out[i] = Load64LE(p + 8 * i);
    for (int i = count; i < limbs_; ++i)
        out[i] = 0;
}

void LimbMath::StoreBytes(const Limb* a, void* out, int bytes) const
{
    if (bytes <= 0)
        return;
    // Limbs that do not fit are cut off without notice. For 20 bytes, two limbs are written and
    // the last 4 bytes zeroed; with 4 limbs, 40 bytes end in 8 zero bytes.
    int count = bytes / 8;
    if (count > limbs_)
        count = limbs_;
    auto* p = static_cast<std::uint8_t*>(out);
    for (int i = 0; i < count; ++i)
        Store64LE(p + 8 * i, a[i]);
    std::memset(p + 8 * count, 0, std::size_t(bytes - 8 * count));
}

bool LimbMath::LoadText(const char* text, int radix, Limb* out)
{
    CopyWord(0, out);
    if (!text || radix < 2 || radix > 36)
        return false;
    Limb* next = Scratch(0);
    // Digits come highest first, each step computing out·radix + digit: "ff" in radix 16 goes 0,
    // 15, 255. An empty text succeeds with 0.
    for (; *text; ++text) {
        char ch = *text;
        int digit;
        if (ch >= '0' && ch <= '9')
            digit = ch - '0';
        else if (ch >= 'A' && ch <= 'Z')
            digit = ch - 'A' + 10;
        else if (ch >= 'a' && ch <= 'z')
            digit = ch - 'a' + 10;
        else
            return false;
        if (digit >= radix)
            return false;
        // The step is done in scratch and copied only if nothing left the top limb, so on overflow
        // or a bad digit out keeps the value of the digits accepted so far.
        Limb carry = MultiplyWord(out, Limb(radix), next);
        carry += LimbAddWord(next, Limb(digit));
        if (carry != 0)
            return false;
        Copy(next, out);
    }
    return true;
}

int LimbMath::UsedLimbs(int limbs, const Limb* a)
{
    // Zero has no used limbs, so the result can be 0 and callers must not index limb result − 1
    // without a check.
    int i = limbs;
    while (i > 0 && a[i - 1] == 0)
        --i;
    return i;
}

int LimbMath::Compare(int limbs, const Limb* a, const Limb* b)
{
    for (int i = limbs - 1; i >= 0; --i) {
        if (a[i] != b[i])
            return a[i] > b[i] ? 1 : -1;
    }
    return 0;
}

bool LimbMath::Equal(const Limb* a, const Limb* b) const
{
    return std::memcmp(a, b, std::size_t(limbs_) * 8) == 0;
}

bool LimbMath::GreaterWord(const Limb* a, Limb w) const
{
    // A second used limb means a value of at least 2^64, above any single word.
    return UsedLimbs(limbs_ , a) > 1 || a[0] > w;
}

bool LimbMath::LessWord(const Limb* a, Limb w) const
{
    return UsedLimbs(limbs_, a) <= 1 && a[0] < w;
}

bool LimbMath::EqualWord(const Limb* a, Limb w) const
{
    return UsedLimbs(limbs_, a) <= 1 && a[0] == w;
}

Limb LimbMath::LimbAdd(int limbs, const Limb* a, const Limb* b, Limb* out)
{
    return kernels::Add(limbs, a, b, out);
}

Limb LimbMath::LimbAdd(int aLimbs, const Limb* a, int bLimbs, const Limb* b, Limb* out)
{
    // Needs aLimbs ≥ bLimbs: b is added to the low limbs, then the carry runs through the rest of
    // a.
    Limb carry = LimbAdd(bLimbs, a, b, out);
    for (int i = bLimbs; i < aLimbs; ++i) {
        Wide s = Wide{a[i]} + carry;
        out[i] = Low(s);
        carry = High(s);
    }
    return carry;
}

Limb LimbMath::LimbAddWord(int limbs, Limb* a, Limb w)
{
    return kernels::AddWord(limbs, a, w);
}

Limb LimbMath::LimbSubtract(int limbs, const Limb* a, const Limb* b, Limb* out)
{
    return kernels::Subtract(limbs, a, b, out);
}

Limb LimbMath::LimbSubtractWord(int limbs, Limb* a, Limb w)
{
    return kernels::SubtractWord(limbs, a, w);
}

Limb LimbMath::LimbDoubleAdd(const Limb* a, const Limb* b, Limb* out) const
{
    // Computes 2a + b in one pass. The result stays below 3·2^bits, so the returned word is 0, 1
    // or 2: with one limb and a = b = 2^64 − 1, out is 2^64 − 3 and 2 is returned.
    Limb carry = 0;
    Limb shifted = 0;
    for (int i = 0; i < limbs_; ++i) {
        Limb x = a[i];
        Limb doubled = (x << 1) | shifted;
        shifted = x >> 63;
        Wide s = Wide{doubled} + b[i] + carry;
        out[i] = Low(s);
        carry = High(s);
    }
    return carry + shifted;
}

void LimbMath::LimbNegate(int limbs, const Limb* a, Limb* out)
{
    // Gives 2^(64·limbs) − a, except that zero stays zero; the final borrow is not reported.
    Limb borrow = 0;
    for (int i = 0; i < limbs; ++i) {
        Wide d = Wide{0} - a[i] - borrow;
        out[i] = Low(d);
        borrow = High(d) & 1;
    }
}

Limb LimbMath::ShiftLeft(int limbs, const Limb* a, int s, Limb* out)
{
    // s must lie in 0 … 63. Zero is handled apart because the shift by 64 − s would then be
    // undefined.
    if (limbs <= 0 || s == 0) {
        CopyLimbs(limbs, a, out);
        return 0;
    }
    // From the top down, so that out may be a.
    Limb outBits = a[limbs - 1] >> (64 - s);
    for (int i = limbs - 1; i > 0; --i)
        out[i] = (a[i] << s) | (a[i - 1] >> (64 - s));
    out[0] = a[0] << s;
    return outBits;
}

Limb LimbMath::ShiftRight(int limbs, const Limb* a, int s, Limb* out)
{
    if (limbs <= 0 || s == 0) {
        CopyLimbs(limbs, a, out);
        return 0;
    }
    // The bits shifted out are returned at the top of the word: 5 shifted by 1 gives 2 and returns
    // 2^63. Working from the bottom up lets out be a.
    Limb outBits = a[0] << (64 - s);
    for (int i = 0; i < limbs - 1; ++i)
        out[i] = (a[i] >> s) | (a[i + 1] << (64 - s));
    out[limbs - 1] = a[limbs - 1] >> s;
    return outBits;
}

void LimbMath::MoveDown(const Limb* a, int k, Limb* out) const
{
    // k counts whole limbs. Each limb is read from the same or a higher index than it is written
    // to, so a may be out.
    if (k < 0)
        k = 0;
    for (int i = 0; i < limbs_; ++i)
        out[i] = i + k < limbs_ ? a[i + k] : 0;
}

Limb LimbMath::MultiplyWord(int limbs, const Limb* a, Limb w, Limb* out)
{
    return kernels::MultiplyWord(limbs, a, w, out);
}

Limb LimbMath::MultiplyWordAdd(int limbs, const Limb* a, Limb w, const Limb* b, Limb* out)
{
    return kernels::MultiplyWordAdd(limbs, a, w, b, out);
}

void LimbMath::Multiply(int limbs, const Limb* a, const Limb* b, Limb* out)
{
    kernels::ForLimbCount(limbs, [&](auto n) {
        // With a run-time count the rows go straight into out, which must not overlap a or b. The
        // fixed sizes build the product in t first, so there out may be an operand.
        if constexpr (std::is_same_v<decltype(n), int>) {
            kernels::MultiplyRows(n, a, b, out);
        } else {
            Limb t[2 * n];
            kernels::MultiplyRows(n, a, b, t);
            std::memcpy(out, t, sizeof(t));
        }
    });
}

void LimbMath::Square(int limbs, const Limb* a, Limb* out)
{
    kernels::ForLimbCount(limbs, [&](auto n) {
        if constexpr (std::is_same_v<decltype(n), int>) {
            kernels::SquareRows(n, a, out);
        } else {
            Limb t[2 * n];
            kernels::SquareRows(n, a, t);
            std::memcpy(out, t, sizeof(t));
        }
    });
}

void LimbMath::Multiply(const Limb* a, const Limb* b, Limb* out) const
{
    Multiply(limbs_, a, b, out);
}

void LimbMath::Square(const Limb* a, Limb* out) const
{
    Square(limbs_, a, out);
}

void LimbMath::MultiplyLow(const Limb* a, const Limb* b, Limb* out)
{
    // out is cleared before the operands are read, so it must be neither a nor b.
    for (int i = 0; i < limbs_; ++i)
        out[i] = 0;
    AddProductLow(limbs_, out, a, b);
}

Limb LimbMath::DivideWord(int limbs, const Limb* a, Limb w, Limb* quotient)
{
    // Long division from the top limb, w being non-zero. The remainder stays below w, so each
    // partial quotient fits one limb. quotient may be a, since each limb is read before it is
    // replaced.
    Limb remainder = 0;
    for (int i = limbs - 1; i >= 0; --i) {
        Wide x = (Wide{remainder} << 64) | a[i];
        quotient[i] = Low(x / w);
        remainder = Low(x % w);
    }
    return remainder;
}

Limb LimbMath::ModulusWord(const Limb* a, Limb w) const
{
    Limb remainder = 0;
    for (int i = limbs_ - 1; i >= 0; --i)
        remainder = Low(((Wide{remainder} << 64) | a[i]) % w);
    return remainder;
}

bool LimbMath::DivideCore(const Limb* dividend, int dividendLimbs, const Limb* divisor, Limb* quotient,
                          Limb* remainder)
{
    // Leading zero limbs are left out, so the estimates below divide by a non-zero top limb. A
    // zero divisor fails before anything is written.
    const int n = UsedLimbs(limbs_, divisor);
    if (n == 0)
        return false;
    Limb* work = Scratch(0);  // up to 2N + 1 limbs: scratch registers 0 … 2
    const int used = UsedLimbs(dividendLimbs, dividend);

    // A dividend below the divisor is its own remainder. It is copied before the quotient is
    // cleared, which keeps this right when both share memory. A quotient always takes
    // dividendLimbs limbs.
    if (used < n || (used == n && Compare(n, dividend, divisor) < 0)) {
        CopyLimbs(limbs_, dividend, remainder);
        if (quotient)
            std::memset(quotient, 0, std::size_t(dividendLimbs) * 8);
        return true;
    }

    if (n == 1) {
        Limb w = divisor[0];
        Limb rest = DivideWord(dividendLimbs, dividend, w, quotient ? quotient : work);
        remainder[0] = rest;
        for (int i = 1; i < limbs_; ++i)
            remainder[i] = 0;
        return true;
    }

    // Normalise so the divisor's top limb has its top bit set; the quotient
    // estimates are then at most two too large.
    Limb* v = Scratch(dividendLimbs <= limbs_ ? 2 : 3);
    // A top limb of 1 gives a shift of 63 and becomes 2^63. Dividend and divisor are scaled alike,
    // so the quotient is unchanged and only the remainder has to be shifted back.
    const int shift = std::countl_zero(divisor[n - 1]);
    ShiftLeft(n, divisor, shift, v);
    work[used] = ShiftLeft(used, dividend, shift, work);
    if (quotient)
        std::memset(quotient, 0, std::size_t(dividendLimbs) * 8);

    const Limb top = v[n - 1];
    for (int j = used - n; j >= 0; --j) {
        Limb high = work[j + n];
        Limb estimate;
        // A quotient digit cannot exceed 2^64 − 1, and dividing here could overflow a limb. Take
        // 2^128 by 2^64 + 1: for j = 1 the estimate 1 is too large and is corrected to 0; for j =
        // 0 high equals top, the estimate 2^64 − 1 is exact and the remainder is 1.
        if (high >= top)
            estimate = ~Limb{0};
        else
            estimate = Low(((Wide{high} << 64) | work[j + n - 1]) / top);
        work[j + n] = high - SubtractProduct(n, work + j, v, estimate);
        // The partial remainder lies in (-2v, v): a non-zero top word means negative.
        while (work[j + n] != 0) {
            --estimate;
            work[j + n] += LimbAdd(n, work + j, v, work + j);
        }
        if (quotient)
            quotient[j] = estimate;
    }
    // Only the low n limbs still hold anything, and the bits shifted out are zero because the
    // remainder was scaled by 2^shift.
    ShiftRight(n, work, shift, remainder);
    for (int i = n; i < limbs_; ++i)
        remainder[i] = 0;
    return true;
}

bool LimbMath::Divide(const Limb* a, const Limb* b, Limb* quotient, Limb* remainder)
{
    return DivideCore(a, limbs_, b, quotient, remainder);
}

bool LimbMath::ModulusProduct(const Limb* product, const Limb* m, Limb* quotient, Limb* remainder)
{
    // quotient, if wanted, needs room for 2·limbs_ limbs; null skips it.
    return DivideCore(product, 2 * limbs_, m, quotient, remainder);
}

void LimbMath::MultiplyMod(const Limb* a, const Limb* b, const Limb* m, Limb* out)
{
    // The product fills registers 0 and 1, where DivideCore works, so it is divided in place. A
    // zero m leaves out unchanged.
    Limb* product = Scratch(0);
    Multiply(limbs_, a, b, product);
    DivideCore(product, 2 * limbs_, m, nullptr, out);
}

bool LimbMath::InverseMod(const Limb* a, const Limb* m, Limb* out)
{
    // Extended Euclid keeping only the magnitudes of the two running
    // coefficients: remainders at odd steps are -s·a, at even steps +u·a.
    // A remainder of 0 before 1 means gcd(a, m) > 1: no inverse.
    if (IsZero(m) || EqualWord(m, 1) || IsZero(a))
        return false;
    if (EqualWord(a, 1)) {
        CopyWord(1, out);
        return true;
    }
    // current must stay in register 0 and the others above register 2, because dividing limbs_
    // limbs uses registers 0 to 2.
    Limb* current = Scratch(0);   // newest remainder, divided in place
    Limb* previous = Scratch(3);
    Limb* k = Scratch(4);
    Limb* u = Scratch(5);
    Limb* s = Scratch(6);

    Copy(a, previous);
    Copy(m, current);
    DivideCore(current, limbs_, previous, s, current);
    CopyWord(1, u);
    for (;;) {
        if (IsZero(current))
            return false;
        if (EqualWord(current, 1)) {
            // Here 1 ≡ −s·a, so the inverse is m − s. For a = 3 and m = 7, 7 = 2·3 + 1 gives s = 2
            // and the result 5; 3·5 = 15 ≡ 1.
            LimbSubtract(m, s, out);
            return true;
        }
        // Contents are swapped, not pointers, so current remains the register that DivideCore
        // works in.
        Swap(limbs_, current, previous);
        DivideCore(current, limbs_, previous, k, current);
        // For a = 5 and m = 7 the first division leaves 2 with s = 1; then 5 = 2·2 + 1 gives k = 2
        // and u = 1 + 1·2 = 3, and 5·3 ≡ 1. The coefficients never exceed m, so nothing is lost at
        // the top.
        AddProductLow(limbs_, u, s, k);

        if (IsZero(current))
            return false;
        if (EqualWord(current, 1)) {
            Copy(u, out);
            return true;
        }
        Swap(limbs_, current, previous);
        DivideCore(current, limbs_, previous, k, current);
        AddProductLow(limbs_, s, u, k);
    }
}

Limb LimbMath::InverseWord(Limb w)
{
    // An even word has no inverse modulo 2^64; 0 reports that.
    if ((w & 1) == 0)
        return 0;
    // Newton's iteration doubles the correct low bits each round: 3 → 96.
    Limb x = w;
    // The start is right in 3 bits because an odd w has w·w ≡ 1 mod 8. For w = 3 the first round
    // gives −21, and 3·(−21) = −63 ≡ 1 mod 64. Four rounds would reach only 48 bits.
    for (int i = 0; i < 5; ++i)
        x *= 2 - w * x;
    return x;
}

int LimbMath::StripTrailingZeros(Limb* a) const
{
    // Divides a by its largest power of two and returns the exponent: 40 becomes 5 and returns 3,
    // 2^66 skips one limb, becomes 1 and returns 66. Zero returns 0 just like an odd number, so
    // callers must tell them apart.
    int i = 0;
    while (i < limbs_ && a[i] == 0)
        ++i;
    if (i == limbs_)
        return 0;
    int bits = std::countr_zero(a[i]);
    MoveDown(a, i, a);
    ShiftRight(limbs_, a, bits, a);
    return i * 64 + bits;
}

}  // namespace cat
