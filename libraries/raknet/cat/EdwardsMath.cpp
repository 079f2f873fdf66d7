/*
 * Implements the group law in extended coordinates and builds scalar multiplication on top of it.
 * Affine input is loaded, extended with T and Z, run through additions and doublings, and divided
 * by Z on the way out. The field temporaries in temp_ are shared by these operations, so a value
 * left there does not outlive the next call. Scalar multiplication fills a table of odd multiples
 * and lets the window walk drive the point operations through PointOps.
 */
#include "raknet/cat/EdwardsMath.h"

#include "raknet/cat/AlignedAlloc.h"
#include "raknet/cat/EdwardsWindow.h"

namespace cat {

EdwardsMath::EdwardsMath(int registers, int bits, Limb c, Limb d, const Limb* order, const Limb* generator)
    : PseudoMersenneMath(registers + kInternalRegisters, bits, c), d_(d)
{
    // On failure the register pointers stay null and the offsets zero, so callers have to check
    // Valid() before any point operation.
    if (!Valid())
        return;
    const int n = Limbs();
    yOffset_ = n;
    tOffset_ = 2 * n;
    zOffset_ = 3 * n;
    // The internal block ends where the field's own scratch begins. Counted from base, the table
    // takes registers 0 to 131, the generator 132 to 135, the point temporary 136 to 139, the
    // order 140 and the temporaries 141 to 148. A change to this layout must be matched in
    // kInternalRegisters.
    const int base = FieldScratchBase() - kInternalRegisters;
    table_ = Register(base);
    generator_ = Register(base + 33 * 4);
    pointTemp_ = Register(base + 33 * 4 + 4);
    order_ = Register(base + 33 * 4 + 8);
    for (int i = 0; i < 8; ++i)
        temp_[i] = Register(base + 33 * 4 + 9 + i);

    Copy(order, order_);
    Copy(generator, generator_);
    Copy(generator + n, generator_ + yOffset_);
    ToExtended(generator_);
}

EdwardsMath::EdwardsMath(int registers, const EdwardsCurve& curve)
    : EdwardsMath(registers, curve.bits, curve.c, curve.d, curve.order, curve.generator)
{
}

bool EdwardsMath::LoadAffinePoint(const void* x, const void* y, Limb* point)
{
    LoadBytes(x, Bytes(), point);
    LoadBytes(y, Bytes(), point + yOffset_);
    return IsOnCurve(point);
}

bool EdwardsMath::IsOnCurve(const Limb* point)
{
    Limb *xx = temp_[0], *yy = temp_[1], *t = temp_[2];
    ModSquare(point, xx);
    ModSquare(point + yOffset_, yy);
    ModMultiply(xx, yy, t);
    ModMultiplyWord(t, d_, t);
    ModAddWord(t, 1);
    ModAdd(t, xx, t);
    ModSubtract(t, yy, t);
    // Zero and p are the same residue, so the value is fully reduced before its limbs are compared
    // with zero.
    ReduceFinal(t);
    return IsZero(t);
}

void EdwardsMath::ToExtended(Limb* point)
{
    ModMultiply(point, point + yOffset_, point + tOffset_);
    CopyWord(1, point + zOffset_);
}

void EdwardsMath::SetIdentity(Limb* point)
{
    CopyWord(0, point);
    CopyWord(1, point + yOffset_);
    CopyWord(0, point + tOffset_);
    CopyWord(1, point + zOffset_);
}

void EdwardsMath::CopyPoint(const Limb* src, Limb* dst)
{
    if (src == dst)
        return;
    for (int i = 0; i < PointLimbs(); ++i)
        dst[i] = src[i];
}

void EdwardsMath::SplitAffine(const Limb* point, Limb* x, Limb* y)
{
    Copy(point, x);
    Copy(point + yOffset_, y);
}

// The inverse of (x, y) is (−x, y). T carries the factor X, so it has to change sign too or the
// next addition goes wrong.
void EdwardsMath::Negate(const Limb* src, Limb* dst)
{
    ModNegate(src, dst);
    Copy(src + yOffset_, dst + yOffset_);
    ModNegate(src + tOffset_, dst + tOffset_);
    Copy(src + zOffset_, dst + zOffset_);
}

// Hisil–Wong–Carter–Dawson addition for a = −1 (complete here: d is a
// non-square and −1 a square modulo p), in two steps shared by Add, Subtract
// and AddAndSubtract. The first reads both inputs completely, so the output
// may be written over either.
void EdwardsMath::PrepareSum(const Limb* a, const Limb* b)
{
    const Limb *x1 = a, *y1 = a + yOffset_, *t1 = a + tOffset_, *z1 = a + zOffset_;
    const Limb *x2 = b, *y2 = b + yOffset_, *t2 = b + tOffset_, *z2 = b + zOffset_;
    // These two are free again once D − C and D + C are stored, and FinishSum reuses them. The
    // other six temporaries must survive FinishSum, because AddAndSubtract calls it twice.
    Limb *C = temp_[4], *D = temp_[5];
    ModSubtract(y1, x1, temp_[0]);
    ModAdd(y1, x1, temp_[1]);
    ModSubtract(y2, x2, temp_[2]);
    ModAdd(y2, x2, temp_[3]);
    ModMultiply(t1, t2, C);
    ModMultiplyWord(C, 2 * d_, C);
    ModMultiply(z1, z2, D);
    ModDouble(D, D);
    ModSubtract(D, C, temp_[6]);
    ModAdd(D, C, temp_[7]);
}

// A = a1·a2, B = b1·b2, E = B − A, H = B + A, then (E·f, g·H, E·H, f·g).
// For a + b: A from (Y1 − X1)(Y2 − X2), f = D − C, g = D + C; for a − b
// (X2 and T2 negated) the second factors of A and B trade places, as do f and g.
void EdwardsMath::FinishSum(const Limb* a1, const Limb* a2, const Limb* b1, const Limb* b2, const Limb* f,
                            const Limb* g, Limb* out, bool withT)
{
    Limb *E = temp_[4], *B = temp_[5];
    // The output's Y slot holds H until g·H replaces it, so E·H for T has to be computed first.
    Limb* H = out + yOffset_;
    ModMultiply(a1, a2, E);
    ModMultiply(b1, b2, B);
    ModAdd(B, E, H);
    ModSubtract(B, E, E);
    ModMultiply(E, f, out);
    if (withT)
        ModMultiply(E, H, out + tOffset_);
    ModMultiply(g, H, H);
    ModMultiply(f, g, out + zOffset_);
}

// Both inputs need a valid T even when withT is false, because PrepareSum multiplies T1 by T2.
// Leaving T out of the result saves one multiplication when a doubling comes next.
void EdwardsMath::AddPoints(const Limb* a, const Limb* b, Limb* out, bool subtract, bool withT)
{
    PrepareSum(a, b);
    const Limb *ym1 = temp_[0], *yp1 = temp_[1], *ym2 = temp_[2], *yp2 = temp_[3];
    const Limb *dMinusC = temp_[6], *dPlusC = temp_[7];
    if (subtract)
        FinishSum(ym1, yp2, yp1, ym2, dPlusC, dMinusC, out, withT);
    else
        FinishSum(ym1, ym2, yp1, yp2, dMinusC, dPlusC, out, withT);
}

// Doubling of the same authors; with Z1 = 1 the 2·Z1² term is the constant 2.
void EdwardsMath::DoublePoint(const Limb* in, Limb* out, bool affine, bool withT)
{
    // T of the input is not read, so a NoT result may be doubled. For the identity (X, Y, Z) = (0,
    // 1, 1) the steps give E = 0, F = −1, G = 1 and H = −1, hence X = 0, Y = −1, Z = −1, which is
    // the identity again.
    const Limb *x1 = in, *y1 = in + yOffset_, *z1 = in + zOffset_;
    Limb *A = temp_[0], *B = temp_[1], *C = temp_[2], *D = temp_[3];
    Limb *E = temp_[4], *F = temp_[5], *G = temp_[6], *H = temp_[7];

    ModSquare(x1, A);
    ModSquare(y1, B);
    if (!affine) {
        ModSquare(z1, C);
        ModDouble(C, C);
    }
    ModNegate(A, D);
    ModAdd(x1, y1, E);
    ModSquare(E, E);
    ModSubtract(D, B, H);
    ModAdd(E, H, E);  // (X1 + Y1)² − A − B
    ModAdd(D, B, G);
    if (affine) {
        Copy(G, F);
        ModSubtractWord(F, 2);
    } else {
        ModSubtract(G, C, F);
    }
    ModMultiply(E, F, out);
    ModMultiply(G, H, out + yOffset_);
    if (withT)
        ModMultiply(E, H, out + tOffset_);
    ModMultiply(F, G, out + zOffset_);
}

void EdwardsMath::AddAndSubtract(const Limb* a, const Limb* b, Limb* sum, Limb* difference, int offset)
{
    PrepareSum(a, b);
    const Limb *ym1 = temp_[0], *yp1 = temp_[1], *ym2 = temp_[2], *yp2 = temp_[3];
    const Limb *dMinusC = temp_[6], *dPlusC = temp_[7];
    FinishSum(ym1, ym2, yp1, yp2, dMinusC, dPlusC, sum, true);
    FinishSum(ym1, yp2, yp1, ym2, dPlusC, dMinusC, difference, true);
    Negate(sum, sum + offset);
    Negate(difference, difference + offset);
}

// Z is inverted before anything is written and each coordinate is read before its slot is
// replaced, so in and out may be the same point.
void EdwardsMath::Normalize(const Limb* in, Limb* out)
{
    Limb* z = temp_[0];
    ModInverse(in + zOffset_, z);
    ModMultiply(in, z, out);
    ReduceFinal(out);
    ModMultiply(in + yOffset_, z, out + yOffset_);
    ReduceFinal(out + yOffset_);
    ModMultiply(out, out + yOffset_, out + tOffset_);
    CopyWord(1, out + zOffset_);
}

// The coordinate is a limb offset, 0 for X or yOffset_ for Y. The inverse sits in temp_[1] because
// StoreAffineX passes temp_[0] as out.
void EdwardsMath::AffineCoordinate(const Limb* point, int coordinate, Limb* out)
{
    const Limb* z = point + zOffset_;
    if (EqualWord(z, 1)) {
        Copy(point + coordinate, out);
        return;
    }
    Limb* inverse = temp_[1];
    ModInverse(z, inverse);
    ModMultiply(point + coordinate, inverse, out);
    ReduceFinal(out);
}

void EdwardsMath::StoreAffineX(const Limb* point, void* x)
{
    Limb* value = temp_[0];
    AffineCoordinate(point, 0, value);
    StoreBytes(value, x, Bytes());
}

// One inversion serves both coordinates, where two calls of AffineCoordinate would need two.
void EdwardsMath::StoreAffineXY(const Limb* point, void* x, void* y)
{
    Limb *value = temp_[0], *inverse = temp_[1];
    if (EqualWord(point + zOffset_, 1)) {
        StoreBytes(point, x, Bytes());
        StoreBytes(point + yOffset_, y, Bytes());
        return;
    }
    ModInverse(point + zOffset_, inverse);
    ModMultiply(point, inverse, value);
    ReduceFinal(value);
    StoreBytes(value, x, Bytes());
    ModMultiply(point + yOffset_, inverse, value);
    ReduceFinal(value);
    StoreBytes(value, y, Bytes());
}

Limb* EdwardsMath::AllocateTable(int w)
{
    if (w < 3 || w > 8)
        return nullptr;
    // For w = 6 on the 256-bit curve this is 33 points of 16 limbs, or 4224 bytes. The limit of 8
    // also keeps digits within the 129 entries of kOddSplits.
    std::uint64_t bytes = std::uint64_t(TableEntries(w)) * std::uint64_t(PointLimbs()) * 8;
    return static_cast<Limb*>(AlignedAcquire(static_cast<std::uint32_t>(bytes)));
}

void EdwardsMath::BuildTable(const Limb* point, int w, Limb* table)
{
    // Entry j holds (2j − 1)·P, and its negation lies half entries further on. For w = 4, entries
    // 1 to 4 are P, 3P, 5P, 7P and entries 5 to 8 their negations.
    const int half = 1 << (w - 2);
    const int negated = half * PointLimbs();
    Limb* doubled = pointTemp_;

    SetIdentity(Entry(table, 0));
    CopyPoint(point, Entry(table, 1));
    Negate(Entry(table, 1), Entry(table, 1) + negated);
    Double(Entry(table, 1), doubled);

    // Width 6 steps by 2P up to entry 6, which is 11P, and doubles that to 22P. Each later pass
    // gets two entries from one PrepareSum: i = 5 uses 9P to make 31P in entry 16 and 13P in entry
    // 7.
    const int stepped = (w == 6) ? 6 : half;
    for (int j = 2; j <= stepped; ++j) {
        Add(Entry(table, j - 1), doubled, Entry(table, j));
        Negate(Entry(table, j), Entry(table, j) + negated);
    }
    if (w == 6) {
        // 22P ± P, 3P, 5P, 7P, 9P fill entries 12 … 16 and 11 … 7 in pairs.
        Double(Entry(table, 6), doubled);
        for (int i = 1; i <= 5; ++i)
            AddAndSubtract(doubled, Entry(table, i), Entry(table, 11 + i), Entry(table, 12 - i), negated);
    }
}

namespace {

// The window walk's operations on real points.
struct PointOps {
    EdwardsMath& math;
    const Limb* tables[2];
    Limb* out;
    int pointLimbs;

    const Limb* At(int table, int index) const { return tables[table] + static_cast<long>(index) * pointLimbs; }
    void Start(int index) { math.CopyPoint(At(0, index), out); }
    void StartDual(int indexA, int indexB) { math.AddNoT(At(0, indexA), At(1, indexB), out); }
    // Leaves the accumulator's T stale, so the walk ends a run of doublings with Double when an
    // addition follows.
    void DoubleNoT() { math.DoubleNoT(out, out); }
    void Double() { math.Double(out, out); }
    void Add(int table, int index) { math.Add(out, At(table, index), out); }
    void AddNoT(int table, int index) { math.AddNoT(out, At(table, index), out); }
};

}  // namespace

void EdwardsMath::ScalarMultiplyTable(const Limb* table, int w, const Limb* k, int msb, Limb* out)
{
    PointOps ops{*this, {table, table}, out, PointLimbs()};
    window::WalkSingle(ops, k, Limbs(), msb, w);
}

void EdwardsMath::DualScalarMultiplyTable(const Limb* tableP, const Limb* tableQ, int w, const Limb* a, int msbA,
                                          const Limb* b, int msbB, Limb* out)
{
    // Both tables must have been built with the same w, since one width recodes both scalars and
    // locates the negated halves.
    PointOps ops{*this, {tableP, tableQ}, out, PointLimbs()};
    window::WalkDual(ops, a, msbA, b, msbB, Limbs(), w);
}

void EdwardsMath::ScalarMultiply(const Limb* point, const Limb* k, int msb, Limb* out)
{
    BuildTable(point, kScratchTableWidth, table_);
    ScalarMultiplyTable(table_, kScratchTableWidth, k, msb, out);
}

// Skips leading zero bits, then doubles once per lower bit and adds P where the bit is set. For k
// = 5 with msb = 0, bit 2 copies P, bit 1 doubles to 2P, and bit 0 doubles to 4P and adds P. With
// msb = 1 it starts from P and doubles through the full width.
void EdwardsMath::ScalarMultiplySimple(const Limb* point, const Limb* k, int msb, Limb* out)
{
    // P is copied because out may be the same point and is overwritten while P is still needed.
    Limb* base = pointTemp_;
    CopyPoint(point, base);
    bool started = (msb & 1) != 0;
    if (started)
        CopyPoint(base, out);
    for (int bit = Bits() - 1; bit >= 0; --bit) {
        if (started)
            Double(out, out);
        if ((k[bit / 64] >> (bit % 64)) & 1) {
            if (started) {
                Add(out, base, out);
            } else {
                CopyPoint(base, out);
                started = true;
            }
        }
    }
    if (!started)
        SetIdentity(out);
}

// Uses X alone. The denominator cannot be zero, since d·x² = 1 would make d a square. The root is
// not verified: if the quotient has none, the resulting point is off the curve, so callers test it
// with IsOnCurve as RandomPoint does.
void EdwardsMath::SolveY(Limb* point)
{
    Limb *xx = temp_[0], *t = temp_[1];
    Limb* y = point + yOffset_;
    ModSquare(point, xx);
    ModMultiplyWord(xx, d_, t);
    ModNegate(t, t);
    ModAddWord(t, 1);  // 1 − d·x²
    ModInverse(t, t);
    ModAddWord(xx, 1);  // 1 + x²
    ModMultiply(xx, t, y);
    ModSquareRoot(y, y);
    ReduceFinal(y);
}

// Drawing again keeps the result uniform, where reducing modulo p would favour the smallest
// values. out first serves as the byte buffer and is then converted to limbs in place.
void EdwardsMath::RandomBelowModulus(IRandom& random, Limb* out)
{
    do {
        random.Generate(out, Bytes());
        LoadBytes(out, Bytes(), out);
    } while (!Less(out, Modulus()));
}

void EdwardsMath::RandomPoint(IRandom& random, Limb* point)
{
    do {
        RandomBelowModulus(random, point);
        SolveY(point);
    } while (!IsOnCurve(point));
    ToExtended(point);
    // The cofactor is 4: two doublings land in the subgroup of order q.
    Double(point, point);
    Double(point, point);
}

}  // namespace cat
