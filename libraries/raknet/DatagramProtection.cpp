/*
 * Connects the transport's protection and handshake interfaces to the crypto kit. A handshake
 * object receives a connection's DatagramProtection, finds the kit encryption inside it and passes
 * that to the key agreement, which sets it up for the datagrams that follow. SelectCipher decides
 * which of two cipher paths those datagrams take. The factories at the end are the only way to get
 * these objects, as the classes are local to this code.
 */
#include "raknet/DatagramProtection.h"

#include <new>

#include "raknet/cat/AuthenticatedEncryption.h"
#include "raknet/cat/CookieJar.h"
#include "raknet/cat/EasyHandshake.h"
#include "raknet/cat/ProtocolConstants.h"

namespace RakNet {

static_assert(kCipherIndexCount <= cat::AuthenticatedEncryption::kCipherSlots,
              "every cipher index a thread may use needs a cipher instance");

namespace {

// Has to match the 32-byte buffers the proof methods receive, since those pass no length of their
// own.
constexpr int kProofBytes = 32;

// Forwards to one kit encryption object per connection. The cipher choice is looked up on each
// call, so both ends must have selected the same one or datagrams will not open.
class KitProtection final : public DatagramProtection {
public:
    bool Protect(std::uint8_t* buffer, int capacity, int* length, int cipherIndex) override
    {
        // cipherIndex reaches only the AES path; the other cipher takes no index.
        return encryption.AesEnabled() ? encryption.EncryptAES(buffer, capacity, length, cipherIndex)
                                       : encryption.Encrypt(buffer, capacity, length);
    }
    bool Unprotect(std::uint8_t* buffer, int* length, int cipherIndex) override
    {
        return encryption.AesEnabled() ? encryption.DecryptAES(buffer, length, cipherIndex)
                                       : encryption.Decrypt(buffer, length);
    }
    bool GenerateProof(std::uint8_t* proof32) override { return encryption.GenerateProof(proof32, kProofBytes); }
    bool ValidateProof(const std::uint8_t* proof32) override { return encryption.ValidateProof(proof32, kProofBytes); }
    void SelectCipher(std::uint32_t handshakeVariant) override
    {
        // Any variant other than the AES one turns AES off, so an unknown value falls back to the
        // other cipher instead of failing.
        encryption.SetAesEnabled(handshakeVariant == cat::protocol::kAesHandshakeVariant);
    }

    // Public so that EncryptionOf can hand its address to a handshake. The pointer is valid only
    // as long as this protection object lives.
    cat::AuthenticatedEncryption encryption;
};

// The kit's encryption behind a connection's protection; null for any other kind.
cat::AuthenticatedEncryption* EncryptionOf(DatagramProtection* protection)
{
    // The cast yields null for a null pointer or a pass-through protection, which lets the
    // handshakes refuse such a connection instead of setting keys on the wrong type.
    auto* kit = dynamic_cast<KitProtection*>(protection);
    return kit != nullptr ? &kit->encryption : nullptr;
}

// Pairs the responder's key agreement with the cookie jar, so one successful Initialize readies
// both.
class KitServerHandshake final : public ServerHandshake {
public:
    bool Initialize(const std::uint8_t* publicKey, const std::uint8_t* privateKey) override
    {
        if (!handshake.Initialize(publicKey, privateKey))
            return false;
        // The jar is filled from the handshake only after the keys were accepted; cookies must not
        // be generated or verified before that.
        handshake.FillCookieJar(&jar);
        return true;
    }
    bool ProcessChallenge(const std::uint8_t* challenge64, std::uint8_t* answer128,
                          DatagramProtection* protection) override
    {
        cat::AuthenticatedEncryption* encryption = EncryptionOf(protection);
        // The null test comes first, so with a foreign protection the kit is not called and
        // answer128 stays unwritten.
        return encryption != nullptr && handshake.ProcessChallenge(challenge64, answer128, encryption);
    }
    bool VerifyInitiatorIdentity(const std::uint8_t* answer128, const std::uint8_t* identity160,
                                 std::uint8_t* clientPublicKey64) override
    {
        return handshake.VerifyInitiatorIdentity(answer128, identity160, clientPublicKey64);
    }
    std::uint32_t GenerateCookie(const void* addressBytes, int length) override
    {
        return jar.Generate(addressBytes, length);
    }
    bool VerifyCookie(const void* addressBytes, int length, std::uint32_t cookie) override
    {
        // The address bytes and length must be built the same way as for GenerateCookie, or a
        // genuine cookie will not match.
        return jar.Verify(addressBytes, length, cookie);
    }

private:
    cat::ServerEasyHandshake handshake;
    cat::CookieJar jar;
};

// Keeps the state between sending a challenge and processing its answer, so both steps must use
// the same object.
class KitClientHandshake final : public ClientHandshake {
public:
    bool Initialize(const std::uint8_t* serverPublicKey64) override { return handshake.Initialize(serverPublicKey64); }
    bool SetIdentity(const std::uint8_t* publicKey64, const std::uint8_t* privateKey32) override
    {
        return handshake.SetIdentity(publicKey64, privateKey32);
    }
    bool GenerateChallenge(std::uint8_t* challenge64) override { return handshake.GenerateChallenge(challenge64); }
    bool ProcessAnswer(const std::uint8_t* answer128, DatagramProtection* protection) override
    {
        cat::AuthenticatedEncryption* encryption = EncryptionOf(protection);
        return encryption != nullptr && handshake.ProcessAnswer(answer128, encryption);
    }
    bool ProcessAnswerWithIdentity(const std::uint8_t* answer128, std::uint8_t* identity160,
                                   DatagramProtection* protection) override
    {
        cat::AuthenticatedEncryption* encryption = EncryptionOf(protection);
        // Same key setup as ProcessAnswer, but also passes the buffer for the 160-byte identity; a
        // protection of another kind fails before it is touched.
        return encryption != nullptr && handshake.ProcessAnswerWithIdentity(answer128, identity160, encryption);
    }

private:
    cat::ClientEasyHandshake handshake;
};

}  // namespace

std::unique_ptr<DatagramProtection> CreateDatagramProtection()
{
    // A failed allocation gives an empty pointer rather than an exception, here and in the two
    // factories below, so callers must test the result.
    return std::unique_ptr<DatagramProtection>(new (std::nothrow) KitProtection);
}

std::unique_ptr<ServerHandshake> CreateServerHandshake()
{
    return std::unique_ptr<ServerHandshake>(new (std::nothrow) KitServerHandshake);
}

std::unique_ptr<ClientHandshake> CreateClientHandshake()
{
    return std::unique_ptr<ClientHandshake>(new (std::nothrow) KitClientHandshake);
}

}  // namespace RakNet
