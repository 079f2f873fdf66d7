#pragma once
// Pieces shared by both sides of the authenticated key agreement: the sizes
// of a curve width, the register plan of a handshake's math object, private
// scalars, the key hash both sides build, the responder proof and the
// challenge hash of an identity proof.
//
// Message formats (K key bytes, 32 on the 256-bit curve):
//   challenge       A = a·G                          2K
//   answer          Y = y·G | nonce R | proof E      4K
//   identity proof  I | nonce V | hash e | scalar s  5K

#include <cstddef>
#include <cstdint>

#include "raknet/cat/EdwardsMath.h"
#include "raknet/cat/IRandom.h"
#include "raknet/cat/Skein.h"

namespace cat {

// Caller registers a handshake's math object needs for the key agreement.
inline constexpr int kKeyAgreementRegisters = 21;

// A key hash below this value is refused: H multiplies the responder's
// ephemeral key, and a tiny H would make it nearly irrelevant.
inline constexpr Limb kMinimumKeyHash = 1000;

// The sizes of the math object's curve width.
struct KeySizes {
    int bits = 0;
    int bytes = 0;  // K
    int limbs = 0;  // N

    int PublicBytes() const { return 2 * bytes; }
    int PrivateBytes() const { return bytes; }
    int ChallengeBytes() const { return 2 * bytes; }
    int AnswerBytes() const { return 4 * bytes; }
    int IdentityProofBytes() const { return 5 * bytes; }
};

// False for a null math object, an unusable one, one with too few registers
// or a width other than 256, 384 or 512 bits.
bool ReadKeySizes(EdwardsMath* math, KeySizes* sizes);

// The registers of one math object as the key agreement uses them. Points
// take four consecutive registers, a product two.
struct KeyRegisters {
    explicit KeyRegisters(EdwardsMath& math)
        : pointA(math.Register(0)), pointB(math.Register(4)), pointT(math.Register(8)),
          product(math.Register(12)), h(math.Register(14)), s(math.Register(15)), e(math.Register(16)),
          d(math.Register(17)), temp(math.Register(18)), secret(math.Register(19))
    {
    }
    Limb* pointA;
    Limb* pointB;
    Limb* pointT;
    Limb* product;
    Limb* h;
    Limb* s;
    Limb* e;
    Limb* d;
    Limb* temp;
    Limb* secret;
};

// Overwrites the registers that held secrets or values derived from them.
void WipeKeyRegisters(EdwardsMath& math);

// A cache-line aligned block for key material: zero-filled when acquired,
// overwritten with zeros before it is released.
class SecretBlock {
public:
    SecretBlock() = default;
    ~SecretBlock() { Release(); }
    SecretBlock(const SecretBlock&) = delete;
    SecretBlock& operator=(const SecretBlock&) = delete;

    // Releases any earlier block first; false when no memory is left.
    bool Acquire(std::size_t bytes);
    void Release();

    bool Held() const { return data_ != nullptr; }
    std::uint8_t* Bytes() { return static_cast<std::uint8_t*>(data_); }
    Limb* Limbs() { return static_cast<Limb*>(data_); }

private:
    void* data_ = nullptr;
    std::size_t bytes_ = 0;
};

// A window table of the math object's point size for width w.
bool AcquireTable(EdwardsMath& math, int w, SecretBlock* block);

// A private scalar: K random bytes with the top bit cleared, accepted when
// 2 ≤ value < q. False only when the generator keeps failing to give one.
bool GeneratePrivateScalar(EdwardsMath& math, IRandom& csprng, Limb* out);

// Loads an affine point (x then y, K bytes each) and completes it with T and
// Z = 1; false when it is not on the curve or its x is zero modulo p.
bool LoadPublicPoint(EdwardsMath& math, const std::uint8_t* bytes, Limb* point);

// v = v mod q by repeated subtraction (v < 2^bits, so a few at most).
void ReduceBelowOrder(EdwardsMath& math, Limb* v);

// Key-hash steps both sides share: `key` becomes the Skein-256 key hash of
// A (2K), B (2K) and the answer's Y and R (3K), and H its first K output bytes
// read as a number. False when the hash cannot start or H is below the minimum.
bool BeginKeyHash(EdwardsMath& math, Skein& key, const std::uint8_t* challenge, const std::uint8_t* responderKey,
                  const std::uint8_t* answer, Limb* h);
// Folds the shared point's x (K bytes) in: `key` then holds the session key hash.
void FinishKeyHash(Skein& key, const std::uint8_t* sharedX, int bytes);
// The responder's proof E of knowing the session key (K bytes).
void MakeResponderProof(Skein& key, std::uint8_t* out, int bytes);
// e of an identity proof: Skein-256 of nonce V, responder nonce R and x of k·G.
void IdentityChallengeHash(const std::uint8_t* v, const std::uint8_t* r, const std::uint8_t* x, int bytes,
                           std::uint8_t* out);

// Generator of long-term key pairs.
struct KeyPairGenerator {
    // A private scalar x and its public point x·G; public key 2K bytes (affine
    // x then y), private key K bytes, little-endian.
    static bool GenerateKeyPair(EdwardsMath* math, IRandom* csprng, std::uint8_t* publicKey, int publicBytes,
                                std::uint8_t* privateKey, int privateBytes);
};

}  // namespace cat
