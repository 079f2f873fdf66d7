/*
 * Runs the initiating side of the key agreement: it makes a fresh public point, checks the
 * responder's answer, derives the session key and can add a signature proving its own long-term
 * identity. Initialize must come first, since it stores the responder's key and builds the tables
 * later calls multiply with. GenerateChallenge then leaves the ephemeral scalar and challenge
 * bytes that ProcessAnswer combines with the answer. SetIdentity is needed only before
 * ProcessAnswerWithIdentity, which runs ProcessAnswer before it signs. The caller passes in the
 * math object, which must keep the width given to Initialize.
 */
#include "raknet/cat/KeyExchangeInitiator.h"

#include <cstring>
#include <strings.h>

#include "raknet/cat/SecureEqual.h"

namespace cat {
namespace {

// Signature nonces tried when e or s comes out zero (each about one chance
// in 2^254), bounded so a broken generator cannot hang the caller.
constexpr int kSignatureAttempts = 64;

constexpr int kMaxKeyBytes = 64;

}  // namespace

void KeyExchangeInitiator::Release()
{
    keys_.Release();
    generatorTable_.Release();
    responderTable_.Release();
    answerTable_.Release();
    // The identity goes too, so SetIdentity has to be called again after an Initialize that gets
    // this far.
    identity_.Release();
    haveChallenge_ = false;
    sizes_ = {};
}

void KeyExchangeInitiator::ClearEphemeral()
{
    if (keys_.Held())
        explicit_bzero(Ephemeral(), sizes_.limbs * sizeof(Limb));
    haveChallenge_ = false;
}

bool KeyExchangeInitiator::Usable(EdwardsMath* math, KeySizes* sizes) const
{
    return keys_.Held() && ReadKeySizes(math, sizes) && sizes->bytes == sizes_.bytes;
}

bool KeyExchangeInitiator::Initialize(EdwardsMath* math, const std::uint8_t* responderPublicKey, int bytes)
{
    KeySizes sizes;
    if (!ReadKeySizes(math, &sizes) || !responderPublicKey)
        return false;
    // Failures above leave the earlier state usable; from here on a wrong length, lack of memory
    // or a bad point leaves the object empty.
    Release();
    if (bytes != sizes.PublicBytes())
        return false;
    sizes_ = sizes;
    // Room for the point B (four registers' worth of limbs) and the ephemeral scalar (one), then
    // the responder's and the challenge's bytes: 160 + 128 = 288 bytes at 256 bits.
    const std::size_t limbBytes = 5 * std::size_t(sizes.limbs) * sizeof(Limb);
    if (!keys_.Acquire(limbBytes + 2 * std::size_t(sizes.PublicBytes())) ||
        !AcquireTable(*math, kTableWidth, &generatorTable_) || !AcquireTable(*math, kTableWidth, &responderTable_) ||
        !LoadPublicPoint(*math, responderPublicKey, PointB())) {
        Release();
        return false;
    }
    math->BuildTable(math->Generator(), kTableWidth, generatorTable_.Limbs());
    std::memcpy(ResponderBytes(), responderPublicKey, sizes.PublicBytes());
    math->BuildTable(PointB(), kTableWidth, responderTable_.Limbs());
    WipeKeyRegisters(*math);
    return true;
}

bool KeyExchangeInitiator::SetIdentity(EdwardsMath* math, const std::uint8_t* publicKey, int publicBytes,
                                       const std::uint8_t* privateKey, int privateBytes)
{
    KeySizes sizes;
    if (!Usable(math, &sizes) || !publicKey || !privateKey || publicBytes != sizes.PublicBytes() ||
        privateBytes != sizes.PrivateBytes())
        return false;
    KeyRegisters r(*math);
    const bool onCurve = LoadPublicPoint(*math, publicKey, r.pointA);
    WipeKeyRegisters(*math);
    if (!onCurve)
        return false;
    if (!identity_.Held() && !identity_.Acquire(sizes.limbs * sizeof(Limb) + sizes.PublicBytes()))
        return false;
    math->LoadBytes(privateKey, sizes.bytes, IdentityPrivate());
    std::memcpy(IdentityPublic(), publicKey, sizes.PublicBytes());
    return true;
}

bool KeyExchangeInitiator::GenerateChallenge(EdwardsMath* math, IRandom* csprng, std::uint8_t* challenge, int bytes)
{
    KeySizes sizes;
    if (!Usable(math, &sizes) || !csprng || !challenge || bytes != sizes.ChallengeBytes())
        return false;
    // Cleared before the draw, so a failed generator leaves no challenge that ProcessAnswer would
    // take an answer to.
    haveChallenge_ = false;
    if (!GeneratePrivateScalar(*math, *csprng, Ephemeral()))
        return false;
    KeyRegisters r(*math);
    math->ScalarMultiplyTable(generatorTable_.Limbs(), kTableWidth, Ephemeral(), 0, r.pointA);
    math->StoreAffineXY(r.pointA, challenge, challenge + sizes.bytes);
    std::memcpy(ChallengeBytes(), challenge, sizes.ChallengeBytes());
    haveChallenge_ = true;
    WipeKeyRegisters(*math);
    return true;
}

// key is rewritten before the proof is compared, so its content counts only when this returns
// true. An answer longer than 4K passes, and the extra bytes are ignored.
bool KeyExchangeInitiator::ProcessAnswer(EdwardsMath* math, const std::uint8_t* answer, int answerBytes, Skein* key)
{
    KeySizes sizes;
    if (!Usable(math, &sizes) || !haveChallenge_ || !answer || !key || answerBytes < sizes.AnswerBytes())
        return false;
    const int k = sizes.bytes;
    const Limb* q = math->CurveOrder();

    KeyRegisters r(*math);
    if (!LoadPublicPoint(*math, answer, r.pointA))
        return false;
    // hY = 4·Y, in the prime-order subgroup whatever Y was.
    math->DoubleAffineNoT(r.pointA, r.pointA);
    math->Double(r.pointA, r.pointA);

    bool ok = (answerTable_.Held() || AcquireTable(*math, kTableWidth, &answerTable_)) &&
              BeginKeyHash(*math, *key, ChallengeBytes(), ResponderBytes(), answer, r.h);
    if (ok) {
        // e ≡ 4a (mod q), d = H·a mod q
        math->Copy(Ephemeral(), r.e);
        // A doubling that overflows the register is brought back by subtracting q, which keeps the
        // residue; a = 5 simply becomes 10, then 20.
        for (int i = 0; i < 2; ++i) {
            if (math->LimbDouble(r.e, r.e))
                math->LimbSubtract(r.e, q, r.e);
        }
        math->Multiply(r.h, Ephemeral(), r.product);
        math->ModulusProduct(r.product, q, nullptr, r.d);

        // T = 4a·B + (H·a)·4Y
        math->BuildTable(r.pointA, kTableWidth, answerTable_.Limbs());
        // The sum equals 4a·(B + H·Y). With A = a·G, B = b·G and Y = y·G it is also 4·(b + H·y)·A,
        // so each side can reach the same point from its own secrets.
        math->DualScalarMultiplyTable(responderTable_.Limbs(), answerTable_.Limbs(), kTableWidth, r.e, 0, r.d, 0,
                                      r.pointT);
        std::uint8_t sharedX[kMaxKeyBytes];
        std::uint8_t proof[kMaxKeyBytes];
        math->StoreAffineX(r.pointT, sharedX);
        FinishKeyHash(*key, sharedX, k);
        MakeResponderProof(*key, proof, k);
        ok = SecureEqual(proof, answer + 3 * k, k);
        explicit_bzero(sharedX, sizeof(sharedX));
    }
    WipeKeyRegisters(*math);
    return ok;
}

bool KeyExchangeInitiator::ProcessAnswerWithIdentity(EdwardsMath* math, IRandom* csprng, const std::uint8_t* answer,
                                                     int answerBytes, Skein* key, std::uint8_t* proof, int proofBytes)
{
    KeySizes sizes;
    if (!Usable(math, &sizes) || !HasIdentity() || !csprng || !proof || proofBytes != sizes.IdentityProofBytes() ||
        !ProcessAnswer(math, answer, answerBytes, key))
        return false;
    const int k = sizes.bytes;
    const Limb* q = math->CurveOrder();

    std::memcpy(proof, IdentityPublic(), sizes.PublicBytes());
    csprng->Generate(proof + 2 * k, k);

    KeyRegisters r(*math);
    bool ok = false;
    for (int attempt = 0; attempt < kSignatureAttempts && !ok; ++attempt) {
        // Each attempt takes a new k: two signatures sharing one k with different e would let the
        // private scalar be computed.
        if (!GeneratePrivateScalar(*math, *csprng, r.secret))
            break;
        std::uint8_t x[kMaxKeyBytes];
        math->ScalarMultiplyTable(generatorTable_.Limbs(), kTableWidth, r.secret, 0, r.pointT);
        math->StoreAffineX(r.pointT, x);
        IdentityChallengeHash(proof + 2 * k, answer + 2 * k, x, k, proof + 3 * k);
        math->LoadBytes(proof + 3 * k, k, r.e);
        ReduceBelowOrder(*math, r.e);
        if (math->IsZero(r.e))
            continue;

        // s = (k − e·i) mod q
        math->Multiply(r.e, IdentityPrivate(), r.product);
        math->ModulusProduct(r.product, q, nullptr, r.d);
        // A borrow means k was smaller than d, and adding q once puts the result back in range:
        // with q = 11, k = 3 and d = 5, s is 9.
        if (math->LimbSubtract(r.secret, r.d, r.s))
            math->LimbAdd(r.s, q, r.s);
        ReduceBelowOrder(*math, r.s);
        if (math->IsZero(r.s))
            continue;
        math->StoreBytes(r.s, proof + 4 * k, k);
        ok = true;
    }
    WipeKeyRegisters(*math);
    return ok;
}

}  // namespace cat
