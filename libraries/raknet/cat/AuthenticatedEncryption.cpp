/*
 * Seals and opens datagrams in place, laid out as message, tag and a three-byte trailer that
 * carries the low bits of the IV. SetKey derives separate MAC keys, cipher keys and starting IVs
 * for the two directions from one session key, and must succeed before the other calls. Seal and
 * Open hold the steps shared by the ChaCha and AES variants, which pass in only their cipher work.
 * localIv_ counts what was sent, while remoteIv_ and ivWindow_ record what was received, so that
 * an IV is accepted only once.
 */
#include "raknet/cat/AuthenticatedEncryption.h"

#include <cstring>
#include <mutex>
#include <strings.h>

#include "raknet/cat/Endian.h"
#include "raknet/cat/ProtocolConstants.h"
#include "raknet/cat/SecureEqual.h"

namespace cat {
namespace {

constexpr std::uint32_t kLow24 = 0xFFFFFF;
constexpr int kMinKeyBytes = 16;
constexpr int kMaxKeyBytes = 64;

struct Label {
    const char* text;
    int bytes;  // with the terminating zero
};

// N is deduced from the literal and counts its terminating zero, so the zero enters the derivation
// along with the text.
template <std::size_t N>
constexpr Label L(const char (&text)[N])
{
    return {text, static_cast<int>(N)};
}

// A key-derivation input of `label` under `keyHash`, ready for Generate.
Skein Kdf(Skein& keyHash, Label label)
{
    Skein kdf;
    kdf.SetKey(&keyHash);
    kdf.BeginKDF();
    kdf.Crunch(label.text, label.bytes);
    kdf.End();
    return kdf;
}

}  // namespace

template <class Cipher>
AuthenticatedEncryption::AesSlots<Cipher>::~AesSlots()
{
    explicit_bzero(key_, sizeof(key_));
}

// Only stores the key and marks the slots stale. At keys each cipher when its index is first used,
// and existing cipher objects are kept for reuse.
template <class Cipher>
void AuthenticatedEncryption::AesSlots<Cipher>::Rekey(const std::uint8_t key[kAesKeyBytes])
{
    std::memcpy(key_, key, kAesKeyBytes);
    keyed_.fill(false);
}

template <class Cipher>
Cipher& AuthenticatedEncryption::AesSlots<Cipher>::At(int index)
{
    if (!keyed_[index]) {
        if (ciphers_[index] == nullptr)
            ciphers_[index] = std::make_unique<Cipher>();
        const std::uint8_t zeroNonce[kAesNonceBytes] = {};
        // The zero nonce only satisfies the keying call; RunGcm sets the datagram's own nonce
        // before it processes data.
        ciphers_[index]->SetKeyWithIV(key_, kAesKeyBytes, zeroNonce, kAesNonceBytes);
        keyed_[index] = true;
    }
    return *ciphers_[index];
}

AuthenticatedEncryption::AuthenticatedEncryption() = default;

AuthenticatedEncryption::~AuthenticatedEncryption() = default;

// Finds the 64-bit IV nearest to the newest one that has these low 24 bits. With newest 0x1FFFFFE
// and low bits 1, the first guess 0x1000001 lies below newest, so 2^24 is added, giving 0x2000001,
// three ahead. With newest 0x2000001 and low bits 0xFFFFFE, the guess 0x2FFFFFE is more than half
// the range ahead, so 2^24 is taken off, giving 0x1FFFFFE.
std::uint64_t AuthenticatedEncryption::ReconstructIv(std::uint32_t low24, std::uint64_t newest)
{
    const std::uint32_t u = low24 & kLow24;
    const auto r = static_cast<std::uint32_t>(newest & kLow24);
    std::uint64_t v = (newest & ~static_cast<std::uint64_t>(kLow24)) | u;
    if (u < r)
        v += 1ULL << 24;
    if (((u - r) & kLow24) > (1u << 23))
        v -= 1ULL << 24;
    return v;
}

bool AuthenticatedEncryption::SetKey(int keyBytes, Skein* sessionKey, bool isInitiator, const char* keyName)
{
    isInitiator_ = isInitiator;
    for (auto& w : ivWindow_)
        w.store(0, std::memory_order_relaxed);

    if (!sessionKey || keyBytes < kMinKeyBytes || keyBytes > kMaxKeyBytes)
        return false;

    keyHash_.SetKey(sessionKey);
    keyHash_.BeginKDF();
    if (keyName)
        keyHash_.Crunch(keyName, static_cast<int>(std::strlen(keyName)) + 1);
    else
        keyHash_.Crunch("", 1);
    keyHash_.End();

    using namespace protocol;
    // The labels name the sending side, so what one end derives as local the other derives as
    // remote. Swapping a pair on one end alone would make every datagram fail its tag check.
    const bool i = isInitiator;
    Skein kdf = Kdf(keyHash_, i ? L(kMacLabelInitiator) : L(kMacLabelResponder));
    localMacKey_.SetKey(&kdf);
    kdf = Kdf(keyHash_, i ? L(kMacLabelResponder) : L(kMacLabelInitiator));
    remoteMacKey_.SetKey(&kdf);

    std::uint8_t key[kMaxKeyBytes];
    auto deriveCipher = [&](Label label, ChaChaKey& chacha, auto& aes) {
        Kdf(keyHash_, label).Generate(key, keyBytes, 0);
        chacha.Set(key, keyBytes);
        if (aesEnabled_)
            aes.Rekey(key);
    };
    deriveCipher(i ? L(kCipherLabelInitiator) : L(kCipherLabelResponder), localCipherKey_, aesEncryptors_);
    deriveCipher(i ? L(kCipherLabelResponder) : L(kCipherLabelInitiator), remoteCipherKey_, aesDecryptors_);
    // The AES calls test this flag, which takes the option's value at the moment the slots did or
    // did not receive their key.
    aesKeyed_ = aesEnabled_;
    explicit_bzero(key, sizeof(key));

    std::uint8_t iv[8];
    // Both ends derive the starting IVs, so they never have to be sent. NextIv adds one before
    // use, which makes the first datagram the start plus one.
    Kdf(keyHash_, i ? L(kIvLabelInitiator) : L(kIvLabelResponder)).Generate(iv, 8, 0);
    localIv_.store(Load64LE(iv), std::memory_order_relaxed);
    Kdf(keyHash_, i ? L(kIvLabelResponder) : L(kIvLabelInitiator)).Generate(iv, 8, 0);
    remoteIv_.store(Load64LE(iv), std::memory_order_relaxed);
    return true;
}

void AuthenticatedEncryption::MakeProof(bool initiatorSide, std::uint8_t* out, int bytes)
{
    Skein proof;
    proof.SetKey(&keyHash_);
    proof.BeginMAC();
    const Label label = initiatorSide ? L(protocol::kProofLabelInitiator) : L(protocol::kProofLabelResponder);
    proof.Crunch(label.text, label.bytes);
    proof.End();
    proof.Generate(out, bytes, 0);
}

bool AuthenticatedEncryption::GenerateProof(std::uint8_t* out, int bytes)
{
    MakeProof(isInitiator_, out, bytes);
    return true;
}

bool AuthenticatedEncryption::ValidateProof(const std::uint8_t* proof, int bytes)
{
    // An empty proof would prove nothing, so it is refused like an oversized one.
    if (!proof || bytes <= 0 || bytes > kMaxProofBytes)
        return false;
    std::uint8_t want[kMaxProofBytes];
    // Computed with the other side's label, so a peer that merely echoes our own proof does not
    // pass.
    MakeProof(!isInitiator_, want, bytes);
    const bool ok = SecureEqual(want, proof, bytes);
    explicit_bzero(want, sizeof(want));
    return ok;
}

// The room is checked before the counter moves, so a refused buffer spends no IV. The sum is done
// in long long because a message length near the int limit would overflow. The atomic add gives
// parallel senders different IVs.
bool AuthenticatedEncryption::NextIv(int bufferBytes, const int* msgBytes, std::uint64_t* iv)
{
    if (!msgBytes || *msgBytes < 0 ||
        static_cast<long long>(bufferBytes) < static_cast<long long>(*msgBytes) + kOverheadBytes)
        return false;
    *iv = localIv_.fetch_add(1, std::memory_order_relaxed) + 1;
    return true;
}

// The low IV bits are masked with the first four tag bytes as they will travel, so this must run
// after the tag has its final, possibly encrypted, form.
void AuthenticatedEncryption::WriteTrailer(std::uint8_t* tag, std::uint64_t iv)
{
    const std::uint32_t w = (static_cast<std::uint32_t>(iv) ^ Load32LE(tag) ^ protocol::kIvObfuscation) & kLow24;
    tag[kTagBytes + 0] = static_cast<std::uint8_t>(w);
    tag[kTagBytes + 1] = static_cast<std::uint8_t>(w >> 8);
    tag[kTagBytes + 2] = static_cast<std::uint8_t>(w >> 16);
}

// Undoes WriteTrailer, and therefore must run before the tag bytes are decrypted in place. The
// caller guarantees at least kOverheadBytes bytes.
bool AuthenticatedEncryption::ReadIv(const std::uint8_t* buffer, int bytes, std::uint64_t* iv) const
{
    const std::uint8_t* tag = buffer + bytes - kOverheadBytes;
    const std::uint8_t* trailer = tag + kTagBytes;
    const std::uint32_t sent = trailer[0] | (trailer[1] << 8) | (trailer[2] << 16);
    const std::uint32_t u = (sent ^ Load32LE(tag) ^ protocol::kIvObfuscation) & kLow24;
    *iv = ReconstructIv(u, remoteIv_.load(std::memory_order_relaxed));
    return IsFresh(*iv);
}

bool AuthenticatedEncryption::IsFresh(std::uint64_t iv) const
{
    const std::uint64_t newest = remoteIv_.load(std::memory_order_relaxed);
    // The signed 32-bit difference tells older from newer. With newest 100, IV 97 gives 3 and is
    // looked up in bit 3 of word 0, while IV 101 gives -1 and counts as fresh.
    const auto behind = static_cast<std::int32_t>(static_cast<std::uint32_t>(newest - iv));
    if (behind < 0)
        return true;
    // Too old for the window to remember, so it is refused even if it never arrived.
    if (behind >= kReplayWindowBits)
        return false;
    const std::uint64_t word = ivWindow_[behind / 64].load(std::memory_order_relaxed);
    return ((word >> (behind % 64)) & 1) == 0;
}

// Records an IV as received. Open calls it only after the tag has matched, so a damaged or forged
// datagram cannot move the window. The lock makes the test and the update one step between receive
// threads.
bool AuthenticatedEncryption::Accept(std::uint64_t iv)
{
    std::lock_guard<RakNet::SpinLock> guard(replayLock_);
    // Another receive thread may have taken this IV since the early test.
    if (!IsFresh(iv))
        return false;

    const std::uint64_t newest = remoteIv_.load(std::memory_order_relaxed);
    const auto delta = static_cast<std::int32_t>(static_cast<std::uint32_t>(iv - newest));
    constexpr int kWords = kReplayWindowBits / 64;

    // A late arrival only sets its own bit; the newest IV and the rest of the window stay.
    if (delta <= 0) {
        const int bit = -delta;
        ivWindow_[bit / 64].fetch_or(1ULL << (bit % 64), std::memory_order_relaxed);
        return true;
    }

    // A jump of a whole window or more leaves these words zero, since no remembered IV is still
    // within reach.
    std::uint64_t w[kWords] = {};
    if (delta < kReplayWindowBits) {
        const int words = delta / 64;
        const int bits = delta % 64;
        std::uint64_t old[kWords];
        for (int i = 0; i < kWords; ++i)
            old[i] = ivWindow_[i].load(std::memory_order_relaxed);
        // Shifts the window toward older positions. For a delta of 70, words is 1 and bits is 6,
        // so w[2] gets old[1] shifted up by 6 plus the top 6 bits of old[0].
        for (int i = kWords - 1; i >= words; --i) {
            w[i] = old[i - words] << bits;
            // With bits at 0 the right shift would be by 64, which is undefined for a 64-bit
            // value.
            if (bits != 0 && i - words - 1 >= 0)
                w[i] |= old[i - words - 1] >> (64 - bits);
        }
    }
    // Bit 0 stands for the newest IV, which is now the one being accepted.
    w[0] |= 1;
    for (int i = 0; i < kWords; ++i)
        ivWindow_[i].store(w[i], std::memory_order_relaxed);
    remoteIv_.store(iv, std::memory_order_relaxed);
    return true;
}

void AuthenticatedEncryption::ComputeTag(const HMAC_MD5& key, std::uint64_t iv, const std::uint8_t* payload,
                                         int bytes, std::uint8_t tag[kTagBytes]) const
{
    // Works on a copy, so the keyed object stays ready for the next datagram and can serve several
    // threads.
    HMAC_MD5 mac(key);
    std::uint8_t ivBytes[8];
    Store64LE(ivBytes, iv);
    mac.BeginMAC();
    // All 64 bits of the IV are authenticated although only 24 travel, so a wrongly reconstructed
    // IV shows up as a tag mismatch.
    mac.Crunch(ivBytes, 8);
    mac.Crunch(payload, bytes);
    mac.End();
    mac.Generate(tag, kTagBytes);
}

// Takes an IV, lets protect transform the message and write the tag right behind it, then adds the
// trailer. The length grows only on success, but a failing protect may already have changed the
// buffer.
template <class Protect>
bool AuthenticatedEncryption::Seal(std::uint8_t* buffer, int bufferBytes, int* msgBytes, Protect&& protect)
{
    std::uint64_t iv;
    if (!buffer || !NextIv(bufferBytes, msgBytes, &iv))
        return false;
    const int n = *msgBytes;
    if (!protect(iv, n))
        return false;
    WriteTrailer(buffer + n, iv);
    *msgBytes = n + kOverheadBytes;
    return true;
}

template <class Unprotect>
bool AuthenticatedEncryption::Open(std::uint8_t* buffer, int* bufferBytes, Unprotect&& unprotect)
{
    if (!buffer || !bufferBytes || *bufferBytes < kOverheadBytes)
        return false;
    const int n = *bufferBytes - kOverheadBytes;

    std::uint64_t iv;
    // Stale and repeated IVs are turned away here, before any cipher work is spent on them.
    if (!ReadIv(buffer, *bufferBytes, &iv))
        return false;
    std::uint8_t tag[kTagBytes];
    // The order matters: unprotect yields the expected tag, the comparison proves the datagram
    // genuine, and only then is its IV recorded. On failure the length is unchanged, though the
    // contents may already be decrypted.
    if (!unprotect(iv, n, tag) || !SecureEqual(tag, buffer + n, kTagBytes) || !Accept(iv))
        return false;
    *bufferBytes = n;
    return true;
}

namespace {

// One GCM pass over buffer[0, n) in place under the datagram's IV, leaving the
// truncated tag in `tag`. Encryption and decryption differ only in the object.
template <class Cipher>
bool RunGcm(Cipher& gcm, std::uint64_t iv, std::uint8_t* buffer, int n, std::uint8_t* tag)
{
    // The IV fills the first eight bytes, low byte first, and the rest of the nonce stays zero.
    std::uint8_t nonce[AuthenticatedEncryption::kAesNonceBytes] = {};
    Store64LE(nonce, iv);
    try {
        gcm.Resynchronize(nonce, sizeof(nonce));
        gcm.ProcessData(buffer, buffer, static_cast<std::size_t>(n));
        gcm.TruncatedFinal(tag, AuthenticatedEncryption::kTagBytes);
    } catch (const CryptoPP::Exception&) {
        return false;
    }
    return true;
}

}  // namespace

bool AuthenticatedEncryption::Encrypt(std::uint8_t* buffer, int bufferBytes, int* msgBytes)
{
    return Seal(buffer, bufferBytes, msgBytes, [&](std::uint64_t iv, int n) {
        // The tag covers the plain message and is then encrypted together with it, hence the
        // length n + kTagBytes.
        ComputeTag(localMacKey_, iv, buffer, n, buffer + n);
        ChaChaStream stream;
        stream.Begin(localCipherKey_, iv);
        stream.Crypt(buffer, buffer, n + kTagBytes);
        return true;
    });
}

bool AuthenticatedEncryption::Decrypt(std::uint8_t* buffer, int* bufferBytes)
{
    return Open(buffer, bufferBytes, [&](std::uint64_t iv, int n, std::uint8_t* tag) {
        ChaChaStream stream;
        stream.Begin(remoteCipherKey_, iv);
        // Decrypting first restores both the message and the sent tag in the buffer; the tag is
        // then recomputed over the plain message for Open to compare.
        stream.Crypt(buffer, buffer, n + kTagBytes);
        ComputeTag(remoteMacKey_, iv, buffer, n, tag);
        return true;
    });
}

bool AuthenticatedEncryption::EncryptAES(std::uint8_t* buffer, int bufferBytes, int* msgBytes, int cipherIndex)
{
    // A slot's cipher keeps state while it works, so threads calling at the same time must use
    // different indices.
    if (!aesKeyed_ || cipherIndex < 0 || cipherIndex >= kCipherSlots)
        return false;
    // A failure after the IV is taken spends it; the datagram is dropped like any failed send.
    return Seal(buffer, bufferBytes, msgBytes, [&](std::uint64_t iv, int n) {
        return RunGcm(aesEncryptors_.At(cipherIndex), iv, buffer, n, buffer + n);
    });
}

bool AuthenticatedEncryption::DecryptAES(std::uint8_t* buffer, int* bufferBytes, int cipherIndex)
{
    if (!aesKeyed_ || cipherIndex < 0 || cipherIndex >= kCipherSlots)
        return false;
    return Open(buffer, bufferBytes, [&](std::uint64_t iv, int n, std::uint8_t* tag) {
        // The tag goes to Open's local array, because the received one in the buffer, which GCM
        // leaves unencrypted, is still needed for the comparison.
        return RunGcm(aesDecryptors_.At(cipherIndex), iv, buffer, n, tag);
    });
}

}  // namespace cat
