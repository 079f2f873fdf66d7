#pragma once
// The crypto kit's face towards the transport: each handshake object bundles
// its own curve math object and random generator with one side of the key
// agreement, and its finishing calls key a connection's datagram protection.
//
// A handshake object serves one thread at a time. Each holds a reference on
// the process-wide random factory for its whole life. When the factory could
// not be seeded the object has no generator, and every call that needs one
// fails, so no key is ever made without entropy.

#include <cstdint>
#include <memory>

#include "raknet/cat/EdwardsMath.h"
#include "raknet/cat/Fortuna.h"
#include "raknet/cat/KeyExchangeInitiator.h"
#include "raknet/cat/KeyExchangeResponder.h"

namespace cat {

class AuthenticatedEncryption;
class CookieJar;

class EasyHandshake {
public:
    static constexpr int kPublicKeyBytes = 64;
    static constexpr int kPrivateKeyBytes = 32;
    static constexpr int kChallengeBytes = 64;
    static constexpr int kAnswerBytes = 128;
    static constexpr int kIdentityProofBytes = 160;
    static constexpr int kSessionKeyBytes = 32;

    EasyHandshake();
    ~EasyHandshake();
    EasyHandshake(const EasyHandshake&) = delete;
    EasyHandshake& operator=(const EasyHandshake&) = delete;

    // True when the math object exists and the generator was seeded.
    bool Ready() const { return math && csprng; }

    // A new long-term key pair (64-byte public, 32-byte private).
    bool GenerateServerKey(std::uint8_t* publicKey, std::uint8_t* privateKey);
    // Random bytes from this object's generator; false without one.
    bool GenerateRandomNumber(void* buffer, int bytes);

protected:
    std::unique_ptr<EdwardsMath> math;
    std::unique_ptr<FortunaOutput> csprng;
};

// The accepting side: one per transport peer with secure connections.
class ServerEasyHandshake : public EasyHandshake {
public:
    ServerEasyHandshake() = default;

    // Takes the server's key pair (64-byte public, 32-byte private).
    bool Initialize(const std::uint8_t* publicKey, const std::uint8_t* privateKey);
    // Keys the cookie jar from this object's generator; nothing without one.
    void FillCookieJar(CookieJar* jar);
    // Answers a 64-byte challenge with 128 bytes and keys the connection's
    // datagram protection as responder.
    bool ProcessChallenge(const std::uint8_t* challenge, std::uint8_t* answer, AuthenticatedEncryption* encryption);
    // Checks a 160-byte identity proof made for `answer`; writes the client's
    // 64-byte public key on success.
    bool VerifyInitiatorIdentity(const std::uint8_t* answer, const std::uint8_t* identityProof,
                                 std::uint8_t* initiatorPublicKey);

    int ChallengesSinceRekey() const { return responder.ChallengeCount(); }

private:
    KeyExchangeResponder responder;
};

// The connecting side: one per outgoing secure connection attempt.
class ClientEasyHandshake : public EasyHandshake {
public:
    ClientEasyHandshake() = default;

    bool Initialize(const std::uint8_t* serverPublicKey);
    bool SetIdentity(const std::uint8_t* publicKey, const std::uint8_t* privateKey);
    bool GenerateChallenge(std::uint8_t* challenge);
    // Checks the server's 128-byte answer and keys the connection's datagram
    // protection as initiator; the ephemeral key is wiped on success.
    bool ProcessAnswer(const std::uint8_t* answer, AuthenticatedEncryption* encryption);
    // The same, also writing the 160-byte proof of the identity set before.
    bool ProcessAnswerWithIdentity(const std::uint8_t* answer, std::uint8_t* identityProof,
                                   AuthenticatedEncryption* encryption);

private:
    bool Finish(bool agreed, Skein& key, AuthenticatedEncryption* encryption);

    KeyExchangeInitiator initiator;
};

}  // namespace cat
