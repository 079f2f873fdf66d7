#pragma once
// The accepting side of the key agreement. It holds the long-term key pair
// (b, B = b·G) that initiators know, and answers each challenge A with one of
// two ephemeral key pairs (y, Y = y·G), a fresh nonce and a proof. Both sides
// then share T = 4·a·(H·y + b)·G, H being the key hash of A, B, Y and the nonce.
//
// The ephemeral pairs alternate: the first answers 100 challenges, every
// later one 101, so a challenge never pays for a key generation and a rekey
// never alters the pair an answer in progress uses.

#include <atomic>
#include <cstdint>

#include "raknet/cat/KeyAgreement.h"

namespace cat {

class KeyExchangeResponder {
public:
    // Challenges the first ephemeral pair answers before it is replaced.
    static constexpr int kChallengesPerKey = 100;
    static constexpr int kGeneratorTableWidth = 8;
    static constexpr int kChallengeTableWidth = 6;

    KeyExchangeResponder() = default;
    ~KeyExchangeResponder() { Release(); }
    KeyExchangeResponder(const KeyExchangeResponder&) = delete;
    KeyExchangeResponder& operator=(const KeyExchangeResponder&) = delete;

    // Takes the long-term pair (public 2K bytes, private K bytes); the public
    // key must be a curve point with x ≠ 0. The two halves are not checked
    // against each other. Makes the first ephemeral pair.
    bool Initialize(EdwardsMath* math, IRandom* csprng, const std::uint8_t* publicKey, int publicBytes,
                    const std::uint8_t* privateKey, int privateBytes);

    // Answers a 2K-byte challenge with 4K bytes and leaves the session key
    // hash in `key`. False for a point off the curve or with x = 0.
    bool ProcessChallenge(EdwardsMath* math, IRandom* csprng, const std::uint8_t* challenge, int challengeBytes,
                          std::uint8_t* answer, int answerBytes, Skein* key);

    // Checks an initiator's 5K-byte identity proof made for `answer`; on
    // success copies the initiator's 2K-byte public key out.
    bool VerifyInitiatorIdentity(EdwardsMath* math, const std::uint8_t* answer, int answerBytes,
                                 const std::uint8_t* proof, int proofBytes, std::uint8_t* publicKey, int publicBytes);

    bool Initialized() const { return keys_.Held(); }
    // Challenges answered since the ephemeral pair last changed.
    int ChallengeCount() const { return challengeCount_.load(std::memory_order_relaxed); }

    // Overwrites the private values and releases every block.
    void Release();

private:
    // Replaces the ephemeral pair not in use and switches to it.
    bool Rekey(EdwardsMath& math, IRandom& csprng);

    Limb* PrivateKey() { return keys_.Limbs(); }
    Limb* EphemeralPrivate(int slot) { return keys_.Limbs() + (1 + slot) * sizes_.limbs; }
    std::uint8_t* PublicBytes() { return keys_.Bytes() + 3 * sizes_.limbs * sizeof(Limb); }
    std::uint8_t* EphemeralPublic(int slot) { return PublicBytes() + (1 + slot) * sizes_.PublicBytes(); }

    KeySizes sizes_;
    // b | y[0] | y[1] | B bytes | Y[0] bytes | Y[1] bytes
    SecretBlock keys_;
    SecretBlock generatorTable_;
    std::atomic<int> challengeCount_{0};
    int active_ = 0;
};

}  // namespace cat
