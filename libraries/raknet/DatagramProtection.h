#pragma once
// What the transport needs of its crypto kit: a connection's datagram
// protection, and the server side of the secure handshake. The transport only
// talks to these interfaces; the crypto kit plugs in behind them.

#include <cstdint>
#include <memory>

namespace RakNet {

// Bytes a protected datagram carries beyond its plaintext (tag and IV trailer).
constexpr int kDatagramProtectionOverhead = 11;

// Cipher instances per direction; a sender or receiver thread uses the one of
// its own index, so no two threads ever share one (sending: the update
// cycle's shards and up to 16 send threads).
constexpr int kCipherIndexCount = 20;

// One connection's datagram protection. Send workers protect with their own
// cipher index, receive threads check with theirs, the update thread uses 0.
class DatagramProtection {
public:
    virtual ~DatagramProtection() = default;
    // Protects the first *length bytes of buffer in place and appends the
    // overhead; *length grows accordingly. False, with nothing changed, when
    // length + overhead exceeds capacity or the cipher fails.
    virtual bool Protect(std::uint8_t* buffer, int capacity, int* length, int cipherIndex) = 0;
    // Checks and strips the protection in place; *length becomes the
    // plaintext length. False for a forged, replayed or short datagram.
    virtual bool Unprotect(std::uint8_t* buffer, int* length, int cipherIndex) = 0;
    // 32-byte proof, sent in the connection request, that both ends derived
    // the same keys. Without keys there is nothing to prove.
    virtual bool GenerateProof(std::uint8_t* /*proof32*/) { return false; }
    virtual bool ValidateProof(const std::uint8_t* /*proof32*/) { return false; }
    // Picks the datagram cipher the server's handshake variant asks for. Both
    // ends call it before the handshake sets the keys.
    virtual void SelectCipher(std::uint32_t /*handshakeVariant*/) {}
};

// Keeps datagrams as they are, for connections without security. It still
// refuses a datagram that would not have room for the protection overhead, so
// sizes behave as they will once real protection is in place.
class PassThroughProtection final : public DatagramProtection {
public:
    bool Protect(std::uint8_t*, int capacity, int* length, int) override
    {
        return *length + kDatagramProtectionOverhead <= capacity;
    }
    bool Unprotect(std::uint8_t*, int* length, int) override { return *length >= 0; }
};

// The server's half of the secure handshake and its cookie jar.
class ServerHandshake {
public:
    virtual ~ServerHandshake() = default;
    // True when the key pair (64-byte public, 32-byte private) is usable.
    virtual bool Initialize(const std::uint8_t* publicKey, const std::uint8_t* privateKey) = 0;
    // Key agreement as responder; on success the connection's datagram keys
    // are set and the 128-byte answer written.
    virtual bool ProcessChallenge(const std::uint8_t* challenge64, std::uint8_t* answer128,
                                  DatagramProtection* protection) = 0;
    virtual bool VerifyInitiatorIdentity(const std::uint8_t* answer128, const std::uint8_t* identity160,
                                         std::uint8_t* clientPublicKey64) = 0;
    // 32-bit cookies over the sender's address, valid for a few seconds.
    virtual std::uint32_t GenerateCookie(const void* addressBytes, int length) = 0;
    virtual bool VerifyCookie(const void* addressBytes, int length, std::uint32_t cookie) = 0;
};

// The client's half of the secure handshake, one per outgoing attempt.
class ClientHandshake {
public:
    virtual ~ClientHandshake() = default;
    virtual bool Initialize(const std::uint8_t* serverPublicKey64) = 0;
    virtual bool SetIdentity(const std::uint8_t* publicKey64, const std::uint8_t* privateKey32) = 0;
    virtual bool GenerateChallenge(std::uint8_t* challenge64) = 0;
    // On success the connection's datagram keys are set.
    virtual bool ProcessAnswer(const std::uint8_t* answer128, DatagramProtection* protection) = 0;
    virtual bool ProcessAnswerWithIdentity(const std::uint8_t* answer128, std::uint8_t* identity160,
                                           DatagramProtection* protection) = 0;
};

// The crypto kit's objects behind these interfaces. A handshake whose random
// generator could not be seeded refuses every key, so security then cannot be
// switched on.

// One connection's protection; the peer gives one to every remote-system
// record at start-up and keeps it for the record's life, since receive
// threads may still hold a record that is being handed to a new connection.
std::unique_ptr<DatagramProtection> CreateDatagramProtection();

// Makes the client handshake of a secure Connect.
std::unique_ptr<ClientHandshake> CreateClientHandshake();

// Makes the handshake object of InitializeSecurity.
std::unique_ptr<ServerHandshake> CreateServerHandshake();

}  // namespace RakNet
