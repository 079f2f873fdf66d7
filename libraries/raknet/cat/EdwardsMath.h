#pragma once
// Arithmetic on a twisted Edwards curve −x² + y² = 1 + d·x²·y² over
// GF(2^bits − c) in extended coordinates (X : Y : T : Z), x = X/Z, y = Y/Z,
// T = X·Y/Z: point loading and validation, the group law, normalisation,
// affine encoding, window tables and scalar multiplication.
//
// A point is four consecutive registers X, Y, T, Z. Operations ending in NoT
// leave T stale; such a point may be added to only after an operation that
// produces T again. Point operations may write over an input point. The
// object keeps its intermediates in its own registers: one thread at a time.

#include "raknet/cat/EdwardsCurves.h"
#include "raknet/cat/IRandom.h"
#include "raknet/cat/PseudoMersenneMath.h"

namespace cat {

class EdwardsMath : public PseudoMersenneMath {
public:
    // Registers kept after the caller's: a w = 6 scratch table (33 points),
    // the generator, a point temporary, the order and eight field temporaries.
    static constexpr int kScratchTableWidth = 6;
    static constexpr int kInternalRegisters = 33 * 4 + 4 + 4 + 1 + 8;

    // `registers` caller registers (numbered from 0); order and generator as
    // limbs, least significant first (generator: x limbs, then y limbs).
    EdwardsMath(int registers, int bits, Limb c, Limb d, const Limb* order, const Limb* generator);
    EdwardsMath(int registers, const EdwardsCurve& curve);

    Limb CurveD() const { return d_; }
    int PointLimbs() const { return 4 * Limbs(); }
    // Points in a table of width w (3 … 8): 2^(w−1) + 1.
    static int TableEntries(int w) { return (1 << (w - 1)) + 1; }

    // G with T = Gx·Gy and Z = 1.
    const Limb* Generator() { return generator_; }
    // The group order q.
    const Limb* CurveOrder() { return order_; }
    // Room for one w = 6 table; ScalarMultiply builds its table here.
    Limb* ScratchTable() { return table_; }

    // Loads N·8 little-endian bytes each of x and y into X and Y (no range
    // check; T and Z untouched); true when the point is on the curve.
    bool LoadAffinePoint(const void* x, const void* y, Limb* point);
    // d·X²·Y² + 1 + X² − Y² ≡ 0: the affine equation, Z taken as 1.
    bool IsOnCurve(const Limb* point);
    // T = X·Y, Z = 1.
    void ToExtended(Limb* point);
    void SetIdentity(Limb* point);
    void CopyPoint(const Limb* src, Limb* dst);
    void SplitAffine(const Limb* point, Limb* x, Limb* y);
    void Negate(const Limb* src, Limb* dst);

    void Add(const Limb* a, const Limb* b, Limb* out) { AddPoints(a, b, out, false, true); }
    void AddNoT(const Limb* a, const Limb* b, Limb* out) { AddPoints(a, b, out, false, false); }
    void Subtract(const Limb* a, const Limb* b, Limb* out) { AddPoints(a, b, out, true, true); }
    void SubtractNoT(const Limb* a, const Limb* b, Limb* out) { AddPoints(a, b, out, true, false); }
    void Double(const Limb* in, Limb* out) { DoublePoint(in, out, false, true); }
    void DoubleNoT(const Limb* in, Limb* out) { DoublePoint(in, out, false, false); }
    // For an input with Z = 1.
    void DoubleAffine(const Limb* in, Limb* out) { DoublePoint(in, out, true, true); }
    void DoubleAffineNoT(const Limb* in, Limb* out) { DoublePoint(in, out, true, false); }
    // sum = a + b and difference = a − b sharing their common products; the
    // negation of each is also written `offset` limbs past it. The outputs
    // must not overlap the inputs.
    void AddAndSubtract(const Limb* a, const Limb* b, Limb* sum, Limb* difference, int offset);

    // (X/Z, Y/Z, x·y, 1) with x and y below p.
    void Normalize(const Limb* in, Limb* out);
    // Affine x as N·8 little-endian bytes: X itself when Z is exactly 1, else X/Z below p.
    void StoreAffineX(const Limb* point, void* x);
    void StoreAffineXY(const Limb* point, void* x, void* y);

    // An aligned buffer for a width-w table (release with AlignedRelease), or null.
    Limb* AllocateTable(int w);
    // Entry 0 the identity, entries 1 … 2^(w−2) P, 3P, 5P, …, then their
    // negations in the same order. P needs a valid T.
    void BuildTable(const Limb* point, int w, Limb* table);
    // out = (k + msb·2^bits)·P for the table of P; T of out stale.
    void ScalarMultiplyTable(const Limb* table, int w, const Limb* k, int msb, Limb* out);
    // out = (a + msbA·2^bits)·P + (b + msbB·2^bits)·Q; T of out stale.
    void DualScalarMultiplyTable(const Limb* tableP, const Limb* tableQ, int w, const Limb* a, int msbA,
                                 const Limb* b, int msbB, Limb* out);
    // Builds a w = 6 table of P (valid T) in the scratch table, then multiplies.
    void ScalarMultiply(const Limb* point, const Limb* k, int msb, Limb* out);
    // Plain double-and-add; its timing depends on k.
    void ScalarMultiplySimple(const Limb* point, const Limb* k, int msb, Limb* out);

    // Y = √((1 + X²)/(1 − d·X²)) below p.
    void SolveY(Limb* point);
    // Draws N·8 random bytes until the value is below p.
    void RandomBelowModulus(IRandom& random, Limb* out);
    // A random point of the order-q subgroup, with T.
    void RandomPoint(IRandom& random, Limb* point);

private:
    void AddPoints(const Limb* a, const Limb* b, Limb* out, bool subtract, bool withT);
    void PrepareSum(const Limb* a, const Limb* b);
    void FinishSum(const Limb* a1, const Limb* a2, const Limb* b1, const Limb* b2, const Limb* f, const Limb* g,
                   Limb* out, bool withT);
    void DoublePoint(const Limb* in, Limb* out, bool affine, bool withT);
    // x = X/Z below p (X itself when Z is exactly 1).
    void AffineCoordinate(const Limb* point, int coordinate, Limb* out);
    Limb* Entry(Limb* table, int index) { return table + static_cast<long>(index) * PointLimbs(); }

    Limb d_ = 0;
    int yOffset_ = 0;
    int tOffset_ = 0;
    int zOffset_ = 0;
    Limb* table_ = nullptr;
    Limb* generator_ = nullptr;
    Limb* pointTemp_ = nullptr;
    Limb* order_ = nullptr;
    Limb* temp_[8] = {};
};

}  // namespace cat
