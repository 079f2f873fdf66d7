#pragma once
// The connecting side of the key agreement. It knows the responder's public
// key B, sends a fresh ephemeral public key A = a·G as its challenge and, from
// the answer (Y, nonce R, proof E), computes T = 4a·B + (H·a)·4Y, the same
// point the responder reaches, then checks E. Optionally it proves a
// long-term identity of its own with a signature bound to R.

#include <cstdint>

#include "raknet/cat/KeyAgreement.h"

namespace cat {

class KeyExchangeInitiator {
public:
    static constexpr int kTableWidth = 6;

    KeyExchangeInitiator() = default;
    ~KeyExchangeInitiator() { Release(); }
    KeyExchangeInitiator(const KeyExchangeInitiator&) = delete;
    KeyExchangeInitiator& operator=(const KeyExchangeInitiator&) = delete;

    // Takes the responder's 2K-byte public key: a curve point with x ≠ 0.
    bool Initialize(EdwardsMath* math, const std::uint8_t* responderPublicKey, int bytes);
    // An identity to prove (public 2K bytes with x ≠ 0, private K bytes).
    bool SetIdentity(EdwardsMath* math, const std::uint8_t* publicKey, int publicBytes, const std::uint8_t* privateKey,
                     int privateBytes);

    // A fresh ephemeral key; writes its 2K-byte public half.
    bool GenerateChallenge(EdwardsMath* math, IRandom* csprng, std::uint8_t* challenge, int bytes);

    // Reads the first 4K bytes of the answer, leaves the session key hash in
    // `key` and returns whether the responder's proof matches.
    bool ProcessAnswer(EdwardsMath* math, const std::uint8_t* answer, int answerBytes, Skein* key);
    // ProcessAnswer, then a 5K-byte proof of the identity bound to the answer's nonce.
    bool ProcessAnswerWithIdentity(EdwardsMath* math, IRandom* csprng, const std::uint8_t* answer, int answerBytes,
                                   Skein* key, std::uint8_t* proof, int proofBytes);

    bool HasKeyMemory() const { return keys_.Held(); }
    bool HasIdentity() const { return identity_.Held(); }
    // Overwrites the ephemeral private key; another challenge is needed before
    // an answer can be processed again.
    void ClearEphemeral();

    // Overwrites the private values and releases every block.
    void Release();

private:
    Limb* PointB() { return keys_.Limbs(); }
    Limb* Ephemeral() { return keys_.Limbs() + 4 * sizes_.limbs; }
    std::uint8_t* ResponderBytes() { return keys_.Bytes() + 5 * sizes_.limbs * sizeof(Limb); }
    std::uint8_t* ChallengeBytes() { return ResponderBytes() + sizes_.PublicBytes(); }
    Limb* IdentityPrivate() { return identity_.Limbs(); }
    std::uint8_t* IdentityPublic() { return identity_.Bytes() + sizes_.limbs * sizeof(Limb); }

    bool Usable(EdwardsMath* math, KeySizes* sizes) const;

    KeySizes sizes_;
    // B | a | B bytes | A bytes
    SecretBlock keys_;
    SecretBlock generatorTable_;
    SecretBlock responderTable_;
    SecretBlock answerTable_;
    // i | I bytes
    SecretBlock identity_;
    bool haveChallenge_ = false;
};

}  // namespace cat
