#pragma once
// Per-connection datagram protection of the secure connections.
//
// Datagram layout: payload (n bytes, encrypted) | tag (8) | IV trailer (3).
// The 64-bit IV of each datagram is a per-direction counter; only its low 24
// bits travel, obfuscated with the tag, and the receiver rebuilds the rest
// from the newest IV it accepted. A 1024-IV window refuses replays.
//
// Two protections share that layout and everything around it:
//  - ChaCha12 with a keyed-MD5 tag over the IV and the plaintext;
//  - AES-128-GCM with its tag truncated to 8 bytes (one cipher object per
//    thread index, so up to 16 senders and 16 receivers never share one).
//    A cipher object is keyed on the first datagram of its thread index,
//    which keeps connections small when few threads touch them.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>

#include "raknet/SpinLock.h"
#include "raknet/cat/ChaCha.h"
#include "raknet/cat/HMAC_MD5.h"
#include "raknet/cat/Skein.h"

namespace cat {

class AuthenticatedEncryption {
public:
    static constexpr int kTagBytes = 8;
    static constexpr int kIvTrailerBytes = 3;
    static constexpr int kOverheadBytes = kTagBytes + kIvTrailerBytes;
    static constexpr int kCipherSlots = 20;
    static constexpr int kMaxProofBytes = 64;
    static constexpr int kReplayWindowBits = 1024;
    static constexpr int kAesKeyBytes = 16;
    static constexpr int kAesNonceBytes = 12;  // the datagram IV, little endian, then zeros

    AuthenticatedEncryption();
    AuthenticatedEncryption(const AuthenticatedEncryption&) = delete;
    AuthenticatedEncryption& operator=(const AuthenticatedEncryption&) = delete;
    ~AuthenticatedEncryption();

    // Chooses the AES path; must be set before SetKey, which keys the AES
    // cipher objects only when it is on.
    void SetAesEnabled(bool enabled) { aesEnabled_ = enabled; }
    bool AesEnabled() const { return aesEnabled_; }

    // Derives every key of both directions from the agreed session key hash.
    // keyBytes is the cipher key length to derive (16 to 64; 32 in practice).
    // Resets both IV counters and the replay window.
    bool SetKey(int keyBytes, Skein* sessionKey, bool isInitiator, const char* keyName);

    bool GenerateProof(std::uint8_t* out, int bytes);
    // True when `proof` is what the peer's side derives from the same key.
    bool ValidateProof(const std::uint8_t* proof, int bytes);

    // Protect *msgBytes bytes of buffer in place and append the 11-byte
    // overhead; false (and nothing consumed) when bufferBytes has no room.
    bool Encrypt(std::uint8_t* buffer, int bufferBytes, int* msgBytes);
    bool EncryptAES(std::uint8_t* buffer, int bufferBytes, int* msgBytes, int cipherIndex);

    // Check and decrypt in place; on success *bufferBytes becomes the payload
    // length. A refused datagram leaves the replay state untouched.
    bool Decrypt(std::uint8_t* buffer, int* bufferBytes);
    bool DecryptAES(std::uint8_t* buffer, int* bufferBytes, int cipherIndex);

    bool IsInitiator() const { return isInitiator_; }
    // IV of the last datagram sent; the next one uses LocalIv() + 1.
    std::uint64_t LocalIv() const { return localIv_.load(std::memory_order_relaxed); }
    // Newest IV accepted from the peer.
    std::uint64_t RemoteIv() const { return remoteIv_.load(std::memory_order_relaxed); }

    // The IV with low 24 bits `low24` nearest to `newest`, in
    // newest - (2^23 - 1) ... newest + 2^23.
    static std::uint64_t ReconstructIv(std::uint32_t low24, std::uint64_t newest);

private:

    // The cipher objects of one direction, made and keyed lazily per thread
    // index: a connection pays for the threads that actually carry its
    // datagrams, and an unused one for none. Each index belongs to one
    // thread at a time, so its flag needs no lock.
    template <class Cipher>
    class AesSlots {
    public:
        ~AesSlots();
        void Rekey(const std::uint8_t key[kAesKeyBytes]);
        Cipher& At(int index);

    private:
        std::uint8_t key_[kAesKeyBytes] = {};
        std::array<bool, kCipherSlots> keyed_{};
        std::array<std::unique_ptr<Cipher>, kCipherSlots> ciphers_;
    };

    // The parts both paths share around their cipher: the IV, the trailer,
    // the replay window and the tag comparison.
    template <class Protect>
    bool Seal(std::uint8_t* buffer, int bufferBytes, int* msgBytes, Protect&& protect);
    template <class Unprotect>
    bool Open(std::uint8_t* buffer, int* bufferBytes, Unprotect&& unprotect);
    void MakeProof(bool initiatorSide, std::uint8_t* out, int bytes);
    // Takes the next IV, or nothing when the buffer has no room.
    bool NextIv(int bufferBytes, const int* msgBytes, std::uint64_t* iv);
    static void WriteTrailer(std::uint8_t* tag, std::uint64_t iv);
    // Rebuilds the IV of a received datagram (at least 11 bytes) and runs the
    // early replay test.
    bool ReadIv(const std::uint8_t* buffer, int bytes, std::uint64_t* iv) const;
    bool IsFresh(std::uint64_t iv) const;
    bool Accept(std::uint64_t iv);
    void ComputeTag(const HMAC_MD5& key, std::uint64_t iv, const std::uint8_t* payload, int bytes,
                    std::uint8_t tag[kTagBytes]) const;

    bool isInitiator_ = false;
    bool aesEnabled_ = false;
    bool aesKeyed_ = false;
    Skein keyHash_;
    HMAC_MD5 localMacKey_;
    HMAC_MD5 remoteMacKey_;
    ChaChaKey localCipherKey_;
    ChaChaKey remoteCipherKey_;
    std::atomic<std::uint64_t> localIv_{0};
    std::atomic<std::uint64_t> remoteIv_{0};
    std::array<std::atomic<std::uint64_t>, kReplayWindowBits / 64> ivWindow_{};
    RakNet::SpinLock replayLock_;
    AesSlots<CryptoPP::GCM<CryptoPP::AES>::Encryption> aesEncryptors_;
    AesSlots<CryptoPP::GCM<CryptoPP::AES>::Decryption> aesDecryptors_;
};

}  // namespace cat
