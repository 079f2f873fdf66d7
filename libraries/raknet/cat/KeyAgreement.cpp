/*
 * Supplies the arithmetic and hashing steps of the key agreement, plus long-term key pair
 * generation. ReadKeySizes vets the math object before its registers are used; points, scalars and
 * hash values then live in the fixed slots of KeyRegisters, which GenerateKeyPair wipes once it
 * has used them. The hash steps form a chain on one Skein object: BeginKeyHash, then FinishKeyHash
 * with the shared x, then MakeResponderProof, which keys a separate hash from the result.
 */
#include "raknet/cat/KeyAgreement.h"

#include <cstring>
#include <strings.h>

#include "raknet/cat/AlignedAlloc.h"
#include "raknet/cat/ProtocolConstants.h"

namespace cat {
namespace {

constexpr int kKeyHashBits = 256;
// Bounds the redraws of a private scalar (each succeeds about half the time)
// so a broken generator ends in a failure rather than a hang.
constexpr int kScalarAttempts = 256;

// The math layers' own registers, which ReadKeySizes requires on top of the 21 caller slots.
constexpr int kMathInternalRegisters =
    EdwardsMath::kInternalRegisters + PseudoMersenneMath::kInternalRegisters + LimbMath::kInternalRegisters;

}  // namespace

bool ReadKeySizes(EdwardsMath* math, KeySizes* sizes)
{
    if (!math || !math->Valid() || math->RegisterCount() < kKeyAgreementRegisters + kMathInternalRegisters)
        return false;
    const int bits = math->Bits();
    if (bits != 256 && bits != 384 && bits != 512)
        return false;
    sizes->bits = bits;
    sizes->bytes = math->Bytes();
    sizes->limbs = math->Limbs();
    return true;
}

void WipeKeyRegisters(EdwardsMath& math)
{
    for (int i = 0; i < kKeyAgreementRegisters; ++i)
        math.CopyWord(0, math.Register(i));
}

bool SecretBlock::Acquire(std::size_t bytes)
{
    Release();
    // AlignedAcquire is given a 32-bit size, so larger requests are refused here; 2^32 would
    // otherwise be cut to 0.
    if (bytes == 0 || bytes > 0xFFFFFFFFu)
        return false;
    data_ = AlignedAcquire(static_cast<std::uint32_t>(bytes));
    if (!data_)
        return false;
    bytes_ = bytes;
    explicit_bzero(data_, bytes_);
    return true;
}

void SecretBlock::Release()
{
    if (!data_)
        return;
    // The wipe needs bytes_, so it comes before the memory goes back and the fields are cleared; a
    // second Release then does nothing.
    explicit_bzero(data_, bytes_);
    AlignedRelease(data_);
    data_ = nullptr;
    bytes_ = 0;
}

bool AcquireTable(EdwardsMath& math, int w, SecretBlock* block)
{
    const std::size_t bytes = std::size_t(EdwardsMath::TableEntries(w)) * std::size_t(math.PointLimbs()) * sizeof(Limb);
    return block->Acquire(bytes);
}

bool GeneratePrivateScalar(EdwardsMath& math, IRandom& csprng, Limb* out)
{
    const int n = math.Limbs();
    for (int attempt = 0; attempt < kScalarAttempts; ++attempt) {
        csprng.Generate(out, math.Bytes());
        math.LoadBytes(out, math.Bytes(), out);
        // Clearing the top bit leaves a value below 2^(bits − 1). Draws out of range are thrown
        // away rather than reduced modulo q, which keeps the accepted scalars evenly spread: 0 and
        // 1 are refused, 2 is the smallest accepted.
        out[n - 1] &= ~(Limb{1} << 63);
        if (!math.LessWord(out, 2) && math.Less(out, math.CurveOrder()))
            return true;
    }
    // After the last failed draw the caller's buffer holds zero, not a rejected scalar.
    math.CopyWord(0, out);
    return false;
}

bool LoadPublicPoint(EdwardsMath& math, const std::uint8_t* bytes, Limb* point)
{
    if (!math.LoadAffinePoint(bytes, bytes + math.Bytes(), point))
        return false;
    // x = 0 marks the identity and the point of order two; an encoding of x
    // at or above p that folds to zero is refused as well.
    Limb* x = KeyRegisters(math).temp;
    // The test reduces a copy in temp, so point keeps the coordinates ToExtended needs; point
    // itself must therefore not be the temp register.
    math.Copy(point, x);
    math.ReduceFinal(x);
    const bool zero = math.IsZero(x);
    math.CopyWord(0, x);
    if (zero)
        return false;
    math.ToExtended(point);
    return true;
}

void ReduceBelowOrder(EdwardsMath& math, Limb* v)
{
    // For v = 3q + 5 this subtracts three times and leaves 5.
    while (!math.Less(v, math.CurveOrder()))
        math.LimbSubtract(v, math.CurveOrder(), v);
}

bool BeginKeyHash(EdwardsMath& math, Skein& key, const std::uint8_t* challenge, const std::uint8_t* responderKey,
                  const std::uint8_t* answer, Limb* h)
{
    const int k = math.Bytes();
    if (!key.BeginKey(kKeyHashBits))
        return false;
    key.Crunch(challenge, 2 * k);
    key.Crunch(responderKey, 2 * k);
    // Only Y and R of the answer go in, 96 of its 128 bytes at K = 32; E is left out because it is
    // made from the finished hash.
    key.Crunch(answer, 3 * k);
    key.End();
    key.Generate(h, k, 0);
    math.LoadBytes(h, k, h);
    return !math.LessWord(h, kMinimumKeyHash);
}

void FinishKeyHash(Skein& key, const std::uint8_t* sharedX, int bytes)
{
    key.BeginKDF();
    key.Crunch(sharedX, bytes);
    key.End();
}

void MakeResponderProof(Skein& key, std::uint8_t* out, int bytes)
{
    Skein proof;
    proof.SetKey(&key);
    proof.BeginMAC();
    proof.Crunch(protocol::kProofLabelResponder, sizeof(protocol::kProofLabelResponder));
    proof.End();
    proof.Generate(out, bytes, 0);
}

void IdentityChallengeHash(const std::uint8_t* v, const std::uint8_t* r, const std::uint8_t* x, int bytes,
                           std::uint8_t* out)
{
    Skein hash;
    hash.BeginKey(kKeyHashBits);
    hash.Crunch(v, bytes);
    hash.Crunch(r, bytes);
    hash.Crunch(x, bytes);
    hash.End();
    hash.Generate(out, bytes, 0);
}

bool KeyPairGenerator::GenerateKeyPair(EdwardsMath* math, IRandom* csprng, std::uint8_t* publicKey,
                                       int publicBytes, std::uint8_t* privateKey, int privateBytes)
{
    KeySizes sizes;
    if (!csprng || !publicKey || !privateKey || !ReadKeySizes(math, &sizes) || publicBytes != sizes.PublicBytes() ||
        privateBytes != sizes.PrivateBytes())
        return false;

    KeyRegisters r(*math);
    bool ok = GeneratePrivateScalar(*math, *csprng, r.secret);
    // Both outputs are written only once a scalar was drawn, so a failure leaves the caller's
    // buffers as they were.
    if (ok) {
        Limb* table = math->ScratchTable();
        math->BuildTable(math->Generator(), EdwardsMath::kScratchTableWidth, table);
        math->ScalarMultiplyTable(table, EdwardsMath::kScratchTableWidth, r.secret, 0, r.pointA);
        math->StoreAffineXY(r.pointA, publicKey, publicKey + sizes.bytes);
        math->StoreBytes(r.secret, privateKey, sizes.bytes);
    }
    WipeKeyRegisters(*math);
    return ok;
}

}  // namespace cat
