/*
 * Sets up the responder's keys, answers challenges and checks the signature an initiator may send
 * back. Initialize fills the key block and the generator table that the other calls rely on, so it
 * has to succeed first. ProcessChallenge renews the ephemeral pair when due, writes Y, nonce and
 * proof to the answer and derives the key from the shared point; VerifyInitiatorIdentity later
 * needs that same answer for its nonce. Points and scalars are worked out in registers of the
 * caller's math object, so one math object cannot serve two calls at once.
 */
#include "raknet/cat/KeyExchangeResponder.h"

#include <cstring>
#include <strings.h>

#include "raknet/cat/SecureEqual.h"

namespace cat {
namespace {

// New nonces tried when the key hash comes out below its minimum (about one
// chance in 2^246 each), bounded so a broken generator cannot hang the caller.
constexpr int kNonceAttempts = 64;

// Room for 8 limbs, so a k of 32, 48 or 64 bytes fits the stack buffers below.
constexpr int kMaxKeyBytes = 64;

}  // namespace

void KeyExchangeResponder::Release()
{
    keys_.Release();
    generatorTable_.Release();
    challengeCount_.store(0, std::memory_order_relaxed);
    active_ = 0;
    sizes_ = {};
}

bool KeyExchangeResponder::Initialize(EdwardsMath* math, IRandom* csprng, const std::uint8_t* publicKey,
                                      int publicBytes, const std::uint8_t* privateKey, int privateBytes)
{
    KeySizes sizes;
    if (!ReadKeySizes(math, &sizes) || !csprng || !publicKey || !privateKey)
        return false;
    // The old keys go before the lengths are checked: a wrong length leaves the object
    // uninitialised, while a null key pointer or csprng, caught above, leaves the previous keys in
    // place.
    Release();
    if (privateBytes != sizes.PrivateBytes() || publicBytes != sizes.PublicBytes())
        return false;
    // The accessors into keys_ compute their offsets from sizes_, so it must be set before any of
    // them is used.
    sizes_ = sizes;
    // Three scalars, then three public keys: 4 limbs and 64-byte public keys give 96 + 192 = 288
    // bytes. The limbs come first, so the byte arrays cannot misalign them.
    const std::size_t limbBytes = 3 * std::size_t(sizes.limbs) * sizeof(Limb);
    if (!keys_.Acquire(limbBytes + 3 * std::size_t(sizes.PublicBytes())) ||
        !AcquireTable(*math, kGeneratorTableWidth, &generatorTable_)) {
        Release();
        return false;
    }
    math->BuildTable(math->Generator(), kGeneratorTableWidth, generatorTable_.Limbs());
    math->LoadBytes(privateKey, sizes.bytes, PrivateKey());

    KeyRegisters r(*math);
    if (!LoadPublicPoint(*math, publicKey, r.pointB)) {
        Release();
        return false;
    }
    std::memcpy(PublicBytes(), publicKey, sizes.PublicBytes());
    challengeCount_.store(0, std::memory_order_relaxed);
    // Slot 0 is still empty; naming it active makes Rekey fill slot 1, where the first pair lives.
    // Rekey also needs the generator table built above.
    active_ = 0;
    const bool ok = Rekey(*math, *csprng);
    WipeKeyRegisters(*math);
    if (!ok)
        Release();
    return ok;
}

bool KeyExchangeResponder::Rekey(EdwardsMath& math, IRandom& csprng)
{
    const int slot = active_ ^ 1;
    if (!GeneratePrivateScalar(math, csprng, EphemeralPrivate(slot)))
        return false;
    // Runs in the middle of a challenge: point A holds the challenge, so T is the scratch.
    KeyRegisters r(math);
    math.ScalarMultiplyTable(generatorTable_.Limbs(), kGeneratorTableWidth, EphemeralPrivate(slot), 0, r.pointT);
    math.StoreAffineXY(r.pointT, EphemeralPublic(slot), EphemeralPublic(slot) + sizes_.bytes);
    // The switch waits until both halves are stored. A failure above returns before it, so the
    // current pair stays active.
    active_ = slot;
    challengeCount_.exchange(0, std::memory_order_acq_rel);
    return true;
}

bool KeyExchangeResponder::ProcessChallenge(EdwardsMath* math, IRandom* csprng, const std::uint8_t* challenge,
                                            int challengeBytes, std::uint8_t* answer, int answerBytes, Skein* key)
{
    KeySizes sizes;
    if (!Initialized() || !ReadKeySizes(math, &sizes) || sizes.bytes != sizes_.bytes || !csprng || !challenge ||
        !answer || !key || challengeBytes != sizes.ChallengeBytes() || answerBytes != sizes.AnswerBytes())
        return false;
    const int k = sizes.bytes;

    KeyRegisters r(*math);
    if (!LoadPublicPoint(*math, challenge, r.pointA))
        return false;
    // hA = 4·A: the cofactor is 4, so this lands in the prime-order subgroup.
    math->DoubleAffineNoT(r.pointA, r.pointA);
    math->Double(r.pointA, r.pointA);

    // A failed rekey leaves the count past the limit, so the next challenge tries again.
    bool ok = challengeCount_.fetch_add(1, std::memory_order_acq_rel) < kChallengesPerKey || Rekey(*math, *csprng);
    // Read after a possible Rekey, so that y and Y come from the same pair. The challenge that
    // finds a count of 100 is answered with the new pair, but the reset to 0 erases its own
    // increment; 100 more follow before the next rekey, hence 101.
    const int slot = active_;
    if (ok) {
        // For k = 32, Y, nonce and proof start at 0, 64 and 96. Y goes in first because the key
        // hash covers it along with the nonce.
        std::memcpy(answer, EphemeralPublic(slot), sizes.PublicBytes());
        ok = false;
        for (int attempt = 0; attempt < kNonceAttempts && !ok; ++attempt) {
            csprng->Generate(answer + 2 * k, k);
            ok = BeginKeyHash(*math, *key, challenge, PublicBytes(), answer, r.h);
        }
    }
    if (ok) {
        // S = (H·y + b) mod q
        const Limb* q = math->CurveOrder();
        math->Multiply(r.h, EphemeralPrivate(slot), r.product);
        math->ModulusProduct(r.product, q, nullptr, r.s);
        // A carry means the sum passed 2^bits. As r.s is below q, taking q off once brings it back
        // into range with the same residue. A sum without carry may still be q or more, which is
        // left to ReduceBelowOrder.
        if (math->LimbAdd(r.s, PrivateKey(), r.s))
            math->LimbSubtract(r.s, q, r.s);
        ReduceBelowOrder(*math, r.s);

        // T = S·hA
        Limb* table = math->ScratchTable();
        math->BuildTable(r.pointA, kChallengeTableWidth, table);
        math->ScalarMultiplyTable(table, kChallengeTableWidth, r.s, 0, r.pointT);
        std::uint8_t sharedX[kMaxKeyBytes];
        math->StoreAffineX(r.pointT, sharedX);
        FinishKeyHash(*key, sharedX, k);
        MakeResponderProof(*key, answer + 3 * k, k);
        // A plain memset on a buffer about to go out of scope could be optimised away.
        explicit_bzero(sharedX, sizeof(sharedX));
    }
    WipeKeyRegisters(*math);
    return ok;
}

bool KeyExchangeResponder::VerifyInitiatorIdentity(EdwardsMath* math, const std::uint8_t* answer, int answerBytes,
                                                   const std::uint8_t* proof, int proofBytes, std::uint8_t* publicKey,
                                                   int publicBytes)
{
    KeySizes sizes;
    if (!Initialized() || !ReadKeySizes(math, &sizes) || sizes.bytes != sizes_.bytes || !answer || !proof ||
        !publicKey || answerBytes != sizes.AnswerBytes() || proofBytes != sizes.IdentityProofBytes() ||
        publicBytes != sizes.PublicBytes())
        return false;
    const int k = sizes.bytes;
    const Limb* q = math->CurveOrder();

    KeyRegisters r(*math);
    // The proof holds I, a K-byte value that is hashed, e and s; for k = 32 they start at 0, 64,
    // 96 and 128. The multiplication uses e reduced below q, the final comparison the bytes as
    // sent.
    math->LoadBytes(proof + 3 * k, k, r.e);
    ReduceBelowOrder(*math, r.e);
    math->LoadBytes(proof + 4 * k, k, r.s);
    // s has to be below q already and is not reduced, or s and s + q would be two encodings of one
    // signature. pointB is usable only if ok ends up true.
    bool ok = !math->IsZero(r.e) && !math->IsZero(r.s) && math->Less(r.s, q) &&
              LoadPublicPoint(*math, proof, r.pointB);

    SecretBlock identityTable;
    ok = ok && AcquireTable(*math, kGeneratorTableWidth, &identityTable);
    if (ok) {
        // s·G + e·I = k·G for the signer's nonce k when s = k − e·i.
        math->BuildTable(r.pointB, kGeneratorTableWidth, identityTable.Limbs());
        math->DualScalarMultiplyTable(generatorTable_.Limbs(), identityTable.Limbs(), kGeneratorTableWidth, r.s, 0,
                                      r.e, 0, r.pointT);
        std::uint8_t x[kMaxKeyBytes];
        std::uint8_t e[kMaxKeyBytes];
        math->StoreAffineX(r.pointT, x);
        // Hashing the answer's nonce ties the proof to that answer, so the caller must pass the
        // answer it sent.
        IdentityChallengeHash(proof + 2 * k, answer + 2 * k, x, k, e);
        ok = SecureEqual(e, proof + 3 * k, k);
        if (ok)
            std::memcpy(publicKey, proof, sizes.PublicBytes());
    }
    WipeKeyRegisters(*math);
    return ok;
}

}  // namespace cat
