#pragma once
// Inner loops of the limb and field arithmetic, inlined into their callers.
// Called with a constant limb count (ForLimbCount) they become straight-line
// code; with a run-time count they stay loops. Internal to the crypto kit.

#include "raknet/cat/LimbMath.h"

#include <type_traits>

namespace cat::kernels {

using Wide = unsigned __int128;

#define CAT_KERNEL [[gnu::always_inline]] inline

CAT_KERNEL Limb Low(Wide x) { return static_cast<Limb>(x); }
CAT_KERNEL Limb High(Wide x) { return static_cast<Limb>(x >> 64); }
// All ones when bit is 1, zero when 0.
CAT_KERNEL Limb Mask(Limb bit) { return Limb{0} - bit; }

// Calls f with std::integral_constant for the limb counts of the curves and
// with the plain int otherwise.
template <class F>
CAT_KERNEL void ForLimbCount(int n, F&& f)
{
    switch (n) {
    case 4: f(std::integral_constant<int, 4>{}); break;
    case 6: f(std::integral_constant<int, 6>{}); break;
    case 8: f(std::integral_constant<int, 8>{}); break;
    default: f(n); break;
    }
}

CAT_KERNEL Limb Add(int n, const Limb* a, const Limb* b, Limb* out)
{
    Limb carry = 0;
    #pragma GCC unroll 8
    for (int i = 0; i < n; ++i) {
        Wide s = Wide{a[i]} + b[i] + carry;
        out[i] = Low(s);
        carry = High(s);
    }
    return carry;
}

CAT_KERNEL Limb AddWord(int n, Limb* a, Limb w)
{
    Limb carry = w;
    #pragma GCC unroll 8
    for (int i = 0; i < n; ++i) {
        Wide s = Wide{a[i]} + carry;
        a[i] = Low(s);
        carry = High(s);
    }
    return carry;
}

CAT_KERNEL Limb Subtract(int n, const Limb* a, const Limb* b, Limb* out)
{
    Limb borrow = 0;
    #pragma GCC unroll 8
    for (int i = 0; i < n; ++i) {
        Wide d = Wide{a[i]} - b[i] - borrow;
        out[i] = Low(d);
        borrow = High(d) & 1;
    }
    return borrow;
}

CAT_KERNEL Limb SubtractWord(int n, Limb* a, Limb w)
{
    Limb borrow = w;
    #pragma GCC unroll 8
    for (int i = 0; i < n; ++i) {
        Wide d = Wide{a[i]} - borrow;
        a[i] = Low(d);
        borrow = High(d) & 1;
    }
    return borrow;
}

CAT_KERNEL Limb MultiplyWordAdd(int n, const Limb* a, Limb w, const Limb* b, Limb* out)
{
    Limb carry = 0;
    #pragma GCC unroll 8
    for (int i = 0; i < n; ++i) {
        Wide p = Wide{a[i]} * w + b[i] + carry;
        out[i] = Low(p);
        carry = High(p);
    }
    return carry;
}

CAT_KERNEL Limb MultiplyWord(int n, const Limb* a, Limb w, Limb* out)
{
    Limb carry = 0;
    #pragma GCC unroll 8
    for (int i = 0; i < n; ++i) {
        Wide p = Wide{a[i]} * w + carry;
        out[i] = Low(p);
        carry = High(p);
    }
    return carry;
}

// Schoolbook product into t (2n limbs, distinct from a and b).
CAT_KERNEL void MultiplyRows(int n, const Limb* a, const Limb* b, Limb* t)
{
    t[n] = MultiplyWord(n, b, a[0], t);
    #pragma GCC unroll 8
    for (int i = 1; i < n; ++i)
        t[i + n] = MultiplyWordAdd(n, b, a[i], t + i, t + i);
}

// Cross products once, doubled, plus the squares of the limbs.
CAT_KERNEL void SquareRows(int n, const Limb* a, Limb* t)
{
    #pragma GCC unroll 8
    for (int i = 0; i < 2 * n; ++i)
        t[i] = 0;
    #pragma GCC unroll 8
    for (int i = 0; i < n - 1; ++i)
        t[i + n] = MultiplyWordAdd(n - 1 - i, a + i + 1, a[i], t + 2 * i + 1, t + 2 * i + 1);
    Limb shifted = 0;
    #pragma GCC unroll 8
    for (int i = 0; i < 2 * n; ++i) {
        Limb next = t[i] >> 63;
        t[i] = (t[i] << 1) | shifted;
        shifted = next;
    }
    Limb carry = 0;
    #pragma GCC unroll 8
    for (int i = 0; i < n; ++i) {
        Wide sq = Wide{a[i]} * a[i];
        Wide s = Wide{t[2 * i]} + Low(sq) + carry;
        t[2 * i] = Low(s);
        Wide s2 = Wide{t[2 * i + 1]} + High(sq) + High(s);
        t[2 * i + 1] = Low(s2);
        carry = High(s2);
    }
}

// A carry out of the top limb stands for 2^bits ≡ c: add c back in. The
// second fold covers the rare wrap of the first; a third is never needed.
CAT_KERNEL void FoldCarry(int n, Limb c, Limb carry, Limb* a)
{
    carry = AddWord(n, a, c & Mask(carry));
    AddWord(n, a, c & Mask(carry));
}

// A borrow out of the top limb stands for −2^bits ≡ −c: take c off again.
CAT_KERNEL void FoldBorrow(int n, Limb c, Limb borrow, Limb* a)
{
    borrow = SubtractWord(n, a, c & Mask(borrow));
    SubtractWord(n, a, c & Mask(borrow));
}

// a += e·c, where e stands for e·2^bits ≡ e·c: the 128-bit product goes into
// limbs 0 and 1, and a carry out of the top is folded back.
CAT_KERNEL void Fold(int n, Limb c, Limb e, Limb* a)
{
    Wide folded = Wide{e} * c;
    Wide s = Wide{a[0]} + Low(folded);
    a[0] = Low(s);
    s = Wide{a[1]} + High(folded) + High(s);
    a[1] = Low(s);
    FoldCarry(n, c, AddWord(n - 2, a + 2, High(s)), a);
}

#undef CAT_KERNEL

}  // namespace cat::kernels
