/*
 * Checks sealing and opening of datagrams end to end: round trips, wire bytes, replay handling,
 * tamper refusal, rekeying, handshake proofs and use from several threads. Most tests build a
 * `Pair` keyed from one session secret, push a patterned payload through `Seal` on one side and
 * `Open` on the other, and compare bytes and IV counters. The parameterised tests run once over
 * ChaCha and once over AES-GCM. The wire tests instead rebuild the expected bytes from the hash
 * and cipher primitives. Both helpers work in place, so a test that needs a sealed datagram again
 * must copy it first.
 */
#include "raknet/cat/AuthenticatedEncryption.h"

#include <gtest/gtest.h>

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "raknet/cat/ChaCha.h"
#include "raknet/cat/HMAC_MD5.h"
#include "raknet/cat/ProtocolConstants.h"
#include "raknet/cat/Skein.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using cat::AuthenticatedEncryption;
namespace proto = cat::protocol;

// Bytes that sealing adds to a payload: an 8-byte tag followed by a 3-byte masked IV trailer, 11
// in total.
constexpr int kOverhead = AuthenticatedEncryption::kOverheadBytes;

enum class Path { ChaCha, Aes };

// Byte i is seed * 101 + i * 7 modulo 256, so seed 1 gives 101, 108, 115 and so on. Neighbouring
// seeds differ at every position, which lets a test tell payloads apart, but seeds 256 apart give
// identical bytes.
Bytes Pattern(std::size_t n, unsigned seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed * 101 + i * 7);
    return b;
}

std::uint32_t Load24(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }
// The top byte is widened to unsigned before the shift; as a promoted int, a value of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t Load32(const std::uint8_t* p) { return Load24(p) | (static_cast<std::uint32_t>(p[3]) << 24); }

// Low 24 bits of a sealed datagram's IV, as a receiver reads them.
std::uint32_t IvLow24(const Bytes& d)
{
    // The tag starts 11 bytes before the end and the trailer 8 bytes after that. The trailer was
    // masked with the tag as it appears on the wire, so this needs no key but does need an
    // unmodified datagram of at least 11 bytes.
    const std::uint8_t* tag = d.data() + d.size() - kOverhead;
    return (Load24(tag + 8) ^ Load32(tag) ^ proto::kIvObfuscation) & 0xFFFFFF;
}

// Hashes the secret together with its terminating zero byte. The wire tests call this too, so
// their recomputed keys start from the same state as a `Pair` given the same secret.
cat::Skein SessionKey(const char* secret)
{
    cat::Skein key;
    key.BeginKey(256);
    key.Crunch(secret, static_cast<int>(std::strlen(secret)) + 1);
    key.End();
    return key;
}

// An initiator and a responder keyed from the same session key, as the two
// handshake finishers leave them.
struct Pair {
    std::unique_ptr<AuthenticatedEncryption> initiator = std::make_unique<AuthenticatedEncryption>();
    std::unique_ptr<AuthenticatedEncryption> responder = std::make_unique<AuthenticatedEncryption>();

    // Both ends get the same session key and key name and differ only in the initiator flag, which
    // decides whose labels serve for sending and whose for receiving. AES is switched on before
    // `SetKey`, since an end keyed without it refuses to seal on the AES path. EXPECT is used
    // because a fatal ASSERT cannot return from a constructor.
    explicit Pair(bool aes, const char* secret = "agreed session key")
    {
        cat::Skein key = SessionKey(secret);
        initiator->SetAesEnabled(aes);
        responder->SetAesEnabled(aes);
        EXPECT_TRUE(initiator->SetKey(32, &key, true, proto::kKeyName));
        EXPECT_TRUE(responder->SetKey(32, &key, false, proto::kKeyName));
    }
};

// Grows the buffer by the overhead, seals in place and leaves `d` as the full datagram. The cipher
// index matters only to the AES path.
bool Seal(AuthenticatedEncryption& e, Path path, Bytes& d, int cipherIndex = 0)
{
    int n = static_cast<int>(d.size());
    d.resize(n + kOverhead);
    const bool ok = path == Path::Aes ? e.EncryptAES(d.data(), static_cast<int>(d.size()), &n, cipherIndex)
                                      : e.Encrypt(d.data(), static_cast<int>(d.size()), &n);
    // On failure the added room is cut off again, so the caller gets back a buffer of the original
    // payload length.
    d.resize(ok ? n : d.size() - kOverhead);
    return ok;
}

// Decrypts in place and shrinks `d` to the payload on success. After a failure the length is
// unchanged but the contents should not be relied on, so callers pass a copy if they want to try
// again.
bool Open(AuthenticatedEncryption& e, Path path, Bytes& d, int cipherIndex = 0)
{
    int n = static_cast<int>(d.size());
    const bool ok = path == Path::Aes ? e.DecryptAES(d.data(), &n, cipherIndex) : e.Decrypt(d.data(), &n);
    if (ok)
        d.resize(n);
    return ok;
}

// Runs each TEST_P below on both paths. GoogleTest builds a new fixture for each test, so every
// one begins with a newly keyed pair whose IVs are at their derived start.
class DatagramTest : public ::testing::TestWithParam<Path> {
protected:
    Path path() const { return GetParam(); }
    Pair pair{GetParam() == Path::Aes};
    AuthenticatedEncryption& sender() { return *pair.initiator; }
    AuthenticatedEncryption& receiver() { return *pair.responder; }

    // `count` consecutive datagrams from the initiator, payload i tagged by index.
    std::vector<Bytes> SealMany(int count)
    {
        std::vector<Bytes> out;
        // Datagram i carries IV start + 1 + i when the sender is fresh, which is what lets the
        // replay cases reason in indices.
        for (int i = 0; i < count; ++i) {
            Bytes d = Pattern(20, i);
            EXPECT_TRUE(Seal(sender(), path(), d));
            out.push_back(std::move(d));
        }
        return out;
    }
};

INSTANTIATE_TEST_SUITE_P(Paths, DatagramTest, ::testing::Values(Path::ChaCha, Path::Aes),
                         [](const auto& info) { return info.param == Path::Aes ? "Aes" : "ChaCha"; });

TEST_P(DatagramTest, RoundTripsEveryLengthBothWays)
{
    // The lengths include empty input and both sides of the 64-byte ChaCha block. The pair is kept
    // across the loop, so the IVs of both directions keep advancing while the lengths change.
    for (int len : {0, 1, 7, 8, 63, 64, 65, 512, 1400, 1481}) {
        for (bool fromInitiator : {true, false}) {
            auto& from = fromInitiator ? *pair.initiator : *pair.responder;
            auto& to = fromInitiator ? *pair.responder : *pair.initiator;
            const Bytes plain = Pattern(len, len);
            Bytes d = plain;
            ASSERT_TRUE(Seal(from, path(), d));
            ASSERT_EQ(d.size(), plain.size() + kOverhead);
            // Very short ciphertext can equal its plaintext by chance, one time in 256 for a
            // single byte, and empty input always does, so the difference is checked only from 16
            // bytes up.
            if (len >= 16) {
                EXPECT_NE(Bytes(d.begin(), d.begin() + len), plain);
            }
            ASSERT_TRUE(Open(to, path(), d)) << len;
            EXPECT_EQ(d, plain);
        }
    }
}

TEST_P(DatagramTest, IvsStartFromTheDerivedValuesOfThePeer)
{
    EXPECT_EQ(pair.initiator->LocalIv(), pair.responder->RemoteIv());
    EXPECT_EQ(pair.responder->LocalIv(), pair.initiator->RemoteIv());
    EXPECT_NE(pair.initiator->LocalIv(), pair.responder->LocalIv());

    // `LocalIv` is the last IV used, not the next one: the first datagram carries start + 1. The
    // receiver's `RemoteIv` likewise moves to start + 1 only once that datagram has been opened.
    const std::uint64_t start = sender().LocalIv();
    Bytes d;
    ASSERT_TRUE(Seal(sender(), path(), d));
    EXPECT_EQ(d.size(), 11u);
    EXPECT_EQ(sender().LocalIv(), start + 1);
    EXPECT_EQ(IvLow24(d), (start + 1) & 0xFFFFFF);
    ASSERT_TRUE(Open(receiver(), path(), d));
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(receiver().RemoteIv(), start + 1);
}

TEST_P(DatagramTest, NeedsRoomForTheOverheadAndSpendsNoIvWithout)
{
    const std::uint64_t start = sender().LocalIv();
    Bytes buf(40 + kOverhead);
    int n = 40;
    // Resets `n` on each call because a successful seal overwrites it with the sealed length. The
    // real buffer stays 51 bytes; only the size claimed to the callee varies.
    auto seal = [&](int bufferBytes) {
        n = 40;
        return path() == Path::Aes ? sender().EncryptAES(buf.data(), bufferBytes, &n, 0)
                                   : sender().Encrypt(buf.data(), bufferBytes, &n);
    };
    // Claims 50 bytes where 51 are needed. The refusal must leave both the length and the IV
    // counter alone, so the next successful seal still uses start + 1.
    EXPECT_FALSE(seal(40 + kOverhead - 1));
    EXPECT_EQ(n, 40);
    EXPECT_EQ(sender().LocalIv(), start);
    EXPECT_TRUE(seal(40 + kOverhead));
    EXPECT_EQ(n, 40 + kOverhead);
    EXPECT_EQ(sender().LocalIv(), start + 1);

    // Ten bytes cannot hold even the tag and trailer of an empty payload, so opening must fail on
    // length.
    int tiny = kOverhead - 1;
    Bytes shortDatagram(tiny, 0);
    EXPECT_FALSE(path() == Path::Aes ? receiver().DecryptAES(shortDatagram.data(), &tiny, 0)
                                     : receiver().Decrypt(shortDatagram.data(), &tiny));
}

TEST_P(DatagramTest, TrailerDependsOnTheTag)
{
    // Two datagrams whose IVs share their low bits but whose payloads differ
    // show different trailers, since the trailer is masked with the tag.
    Pair a(path() == Path::Aes), b(path() == Path::Aes);
    // Both pairs use the default secret, so each initiator's first datagram has the same IV, and
    // the different payloads are what make the tags, and so the trailers, differ.
    Bytes da = Pattern(30, 1), db = Pattern(30, 2);
    ASSERT_TRUE(Seal(*a.initiator, path(), da));
    ASSERT_TRUE(Seal(*b.initiator, path(), db));
    EXPECT_EQ(IvLow24(da), IvLow24(db));
    EXPECT_NE(Bytes(da.end() - 3, da.end()), Bytes(db.end() - 3, db.end()));
}

// One replay scenario: how many datagrams to seal, then the order in which they arrive and the
// verdict expected for each arrival.
struct ReplayCase {
    const char* name;
    int sealed;  // datagrams made, IVs start+1 ... start+sealed
    std::vector<std::pair<int, bool>> deliveries;  // index delivered, accepted?
};

TEST_P(DatagramTest, ReplayWindow)
{
    // The window spans 1024 IVs counting the newest. With index 1499 newest, index 476 is 1023
    // behind and still accepted, while 475 is 1024 behind and refused even though it never
    // arrived. The shift cases move the newest by multiples of 64, for example 100 to 228, then
    // deliver indices not yet seen to show that no old mark has landed on them.
    const ReplayCase cases[] = {
        {"out of order then repeat", 4, {{1, true}, {3, true}, {2, true}, {2, false}, {0, true}, {0, false}}},
        {"1023 behind accepted once, 1024 refused", 1025, {{1024, true}, {1, true}, {1, false}, {0, false}}},
        {"newest repeated", 2, {{1, true}, {1, false}, {0, true}}},
        {"whole-word shift carries no stale bits", 200, {{64, true}, {128, true}, {0, true}, {0, false}}},
        {"two-word shift", 300, {{100, true}, {228, true}, {36, true}, {164, true}}},
        {"jump beyond the window clears it", 1500, {{0, true}, {1499, true}, {476, true}, {475, false}, {0, false}}},
    };
    for (const auto& c : cases) {
        // Swapping in a fresh pair puts the sender's IV and the receiver's window back to their
        // start, so that one case cannot influence the next.
        Pair fresh(path() == Path::Aes);
        pair.initiator.swap(fresh.initiator);
        pair.responder.swap(fresh.responder);
        const std::vector<Bytes> sealed = SealMany(c.sealed);
        for (const auto& [index, accepted] : c.deliveries) {
            // A repeat delivery needs the sealed bytes again, and `Open` overwrites its argument.
            Bytes d = sealed[index];
            EXPECT_EQ(Open(receiver(), path(), d), accepted) << c.name << ": datagram " << index;
            if (accepted) {
                EXPECT_EQ(d, Pattern(20, index)) << c.name;
            }
        }
    }
}

TEST_P(DatagramTest, FlippedBitIsRefusedWithoutTouchingTheWindow)
{
    const std::vector<Bytes> sealed = SealMany(3);
    // Accepting the middle datagram first leaves index 0 one behind the newest and index 2 one
    // ahead, so the loop covers tampering on both sides of the window's edge.
    ASSERT_TRUE([&] { Bytes d = sealed[1]; return Open(receiver(), path(), d); }());
    const std::uint64_t newest = receiver().RemoteIv();

    const std::size_t len = sealed[0].size();
    // For these 31-byte datagrams the positions are 0 and 15 in the payload, 20 and 27 as first
    // and last tag byte, and 28 and 30 as first and last trailer byte. A trailer flip changes the
    // IV the receiver reconstructs; so does a flip at 20, because the first tag bytes mask the
    // trailer.
    for (std::size_t pos : {std::size_t{0}, len / 2, len - 11, len - 4, len - 3, len - 1}) {
        for (std::uint8_t bit : {0x01, 0x80}) {
            for (int index : {0, 2}) {
                Bytes d = sealed[index];
                d[pos] ^= bit;
                EXPECT_FALSE(Open(receiver(), path(), d)) << "byte " << pos << " of datagram " << index;
                EXPECT_EQ(receiver().RemoteIv(), newest);
            }
        }
    }
    // The untouched originals still pass: nothing was marked as seen.
    for (int index : {0, 2}) {
        Bytes d = sealed[index];
        EXPECT_TRUE(Open(receiver(), path(), d)) << index;
    }
}

TEST_P(DatagramTest, AnotherSessionKeyCannotOpen)
{
    Pair other(path() == Path::Aes, "some other session");
    Bytes d = Pattern(50, 1);
    ASSERT_TRUE(Seal(sender(), path(), d));
    Bytes copy = d;
    EXPECT_FALSE(Open(*other.responder, path(), copy));
    // Nor does the sender accept its own datagram (the directions have their own keys).
    copy = d;
    EXPECT_FALSE(Open(sender(), path(), copy));
}

TEST(Datagram, PathsDoNotOpenEachOthersDatagrams)
{
    // Enabling AES leaves the ChaCha path usable, so one pair can seal on either.
    Pair pair(true);
    for (Path from : {Path::ChaCha, Path::Aes}) {
        const Path to = from == Path::Aes ? Path::ChaCha : Path::Aes;
        Bytes d = Pattern(64, 3);
        ASSERT_TRUE(Seal(*pair.initiator, from, d));
        Bytes wrong = d;
        // The refused attempt must not mark the IV as seen, or opening the same datagram on its
        // own path just below would be rejected as a replay.
        EXPECT_FALSE(Open(*pair.responder, to, wrong));
        EXPECT_TRUE(Open(*pair.responder, from, d));
    }
}

TEST(Datagram, AesPathNeedsItsKeysAndAValidCipherIndex)
{
    Pair chachaOnly(false);
    Bytes d = Pattern(10, 1);
    EXPECT_FALSE(Seal(*chachaOnly.initiator, Path::Aes, d));
    EXPECT_EQ(d.size(), 10u);

    Pair aes(true);
    // The indices just outside the valid range, one on each side.
    for (int index : {-1, AuthenticatedEncryption::kCipherSlots}) {
        Bytes e = Pattern(10, 1);
        EXPECT_FALSE(Seal(*aes.initiator, Path::Aes, e, index)) << index;
    }
    for (int index = 0; index < AuthenticatedEncryption::kCipherSlots; ++index) {
        Bytes e = Pattern(10, index);
        ASSERT_TRUE(Seal(*aes.initiator, Path::Aes, e, index));
        // Opens with the mirrored slot, so slot 0 is opened by the last one. The slot is a local
        // choice that is not carried in the datagram, and every slot must hold the same key.
        ASSERT_TRUE(Open(*aes.responder, Path::Aes, e, AuthenticatedEncryption::kCipherSlots - 1 - index));
        EXPECT_EQ(e, Pattern(10, index));
    }
}

// The derivation the two ends share, recomputed through the hash API.
Bytes DeriveLabel(const char* secret, const char* label, int bytes)
{
    cat::Skein session = SessionKey(secret);
    cat::Skein keyHash;
    keyHash.SetKey(&session);
    keyHash.BeginKDF();
    keyHash.Crunch(proto::kKeyName, sizeof(proto::kKeyName));
    keyHash.End();
    cat::Skein kdf;
    kdf.SetKey(&keyHash);
    kdf.BeginKDF();
    kdf.Crunch(label, static_cast<int>(std::strlen(label)) + 1);
    kdf.End();
    Bytes out(bytes);
    kdf.Generate(out.data(), bytes, 0);
    return out;
}

// Reads the first eight bytes, least significant first, so 01 02 followed by zeros gives 0x0201.
// The input must hold at least eight bytes.
std::uint64_t Le64(const Bytes& b)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[i];
    return v;
}

// The inverse of `IvLow24`. `d` must end with the 8-byte tag in its final wire form, so on the
// ChaCha path this comes after encryption; masking with the plaintext MAC would give other bytes.
void AppendTrailer(Bytes& d, std::uint64_t iv)
{
    const std::size_t tag = d.size() - 8;
    const std::uint32_t w = (static_cast<std::uint32_t>(iv) ^ Load32(d.data() + tag) ^ proto::kIvObfuscation) & 0xFFFFFF;
    d.push_back(static_cast<std::uint8_t>(w));
    d.push_back(static_cast<std::uint8_t>(w >> 8));
    d.push_back(static_cast<std::uint8_t>(w >> 16));
}

TEST(DatagramWire, ChaChaPathBytes)
{
    const char* secret = "wire layout";
    Pair pair(false, secret);
    // The derived value is the starting IV, and the first datagram uses the one after it.
    const std::uint64_t iv = Le64(DeriveLabel(secret, proto::kIvLabelInitiator, 8)) + 1;
    ASSERT_EQ(pair.initiator->LocalIv() + 1, iv);

    const Bytes plain = Pattern(100, 4);
    Bytes d = plain;
    ASSERT_TRUE(Seal(*pair.initiator, Path::ChaCha, d));

    // payload | MAC(iv, payload)[0..8), both under ChaCha(iv) | trailer
    cat::Skein macParent = SessionKey(secret);
    {
        // The same chain as `DeriveLabel`, but stopped before any bytes are generated, because the
        // MAC is keyed from the hash object itself.
        cat::Skein keyHash;
        keyHash.SetKey(&macParent);
        keyHash.BeginKDF();
        keyHash.Crunch(proto::kKeyName, sizeof(proto::kKeyName));
        keyHash.End();
        macParent.SetKey(&keyHash);
        macParent.BeginKDF();
        macParent.Crunch(proto::kMacLabelInitiator, sizeof(proto::kMacLabelInitiator));
        macParent.End();
    }
    cat::HMAC_MD5 mac;
    mac.SetKey(&macParent);
    mac.BeginMAC();
    std::uint8_t ivBytes[8];
    for (int i = 0; i < 8; ++i)
        ivBytes[i] = static_cast<std::uint8_t>(iv >> (8 * i));
    // The full 64-bit IV goes into the MAC before the payload, although only 24 bits of it travel
    // in the datagram. A wrongly reconstructed IV therefore fails authentication.
    mac.Crunch(ivBytes, 8);
    mac.Crunch(plain.data(), 100);
    mac.End();
    Bytes want = plain;
    want.resize(108);
    mac.Generate(want.data() + 100, 8);

    cat::ChaChaKey key;
    const Bytes cipherKey = DeriveLabel(secret, proto::kCipherLabelInitiator, 32);
    key.Set(cipherKey.data(), 32);
    cat::ChaChaStream stream;
    stream.Begin(key, iv);
    // Payload and MAC are encrypted as one run of 108 bytes, so the MAC continues the keystream
    // where the payload stops. The trailer then brings the datagram to 111 bytes.
    stream.Crypt(want.data(), want.data(), 108);
    AppendTrailer(want, iv);
    EXPECT_EQ(d, want);
}

TEST(DatagramWire, AesPathIsGcmWithTheIvAsNonce)
{
    const char* secret = "wire layout";
    Pair pair(true, secret);
    const std::uint64_t iv = Le64(DeriveLabel(secret, proto::kIvLabelResponder, 8)) + 1;
    const Bytes key = DeriveLabel(secret, proto::kCipherLabelResponder, 16);

    const Bytes plain = Pattern(100, 5);
    Bytes d = plain;
    // Uses the responder's direction and a nonzero slot; the expected bytes depend on the
    // responder labels but not on the slot.
    ASSERT_TRUE(Seal(*pair.responder, Path::Aes, d, 3));

    // The 12-byte GCM nonce is the IV in little-endian order followed by four zero bytes.
    std::uint8_t nonce[12] = {};
    for (int i = 0; i < 8; ++i)
        nonce[i] = static_cast<std::uint8_t>(iv >> (8 * i));
    CryptoPP::GCM<CryptoPP::AES>::Encryption gcm;
    gcm.SetKeyWithIV(key.data(), 16, nonce, 12);
    Bytes want(108);
    gcm.ProcessData(want.data(), plain.data(), 100);
    // Keeps the first 8 bytes of the 16-byte GCM tag. No associated data is fed in, so the tag
    // covers the payload and nonce only.
    gcm.TruncatedFinal(want.data() + 100, 8);
    AppendTrailer(want, iv);
    EXPECT_EQ(d, want);
}

TEST(DatagramWire, GcmKnownAnswer)
{
    // The GCM calls the AES path makes (in place, resynchronised, truncated
    // tag) against the published AES-128-GCM test case with a 60-byte input.
    auto hex = [](const char* s) {
        Bytes b;
        for (; s[0] && s[1]; s += 2)
            b.push_back(static_cast<std::uint8_t>(std::stoi(std::string(s, 2), nullptr, 16)));
        return b;
    };
    const Bytes key = hex("feffe9928665731c6d6a8f9467308308");
    const Bytes iv = hex("cafebabefacedbaddecaf888");
    const Bytes plain = hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                            "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
    const Bytes cipher = hex("42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
                             "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091");
    const Bytes tag = hex("5bc94fbc3221a5db94fae95ae7121a47");

    CryptoPP::GCM<CryptoPP::AES>::Encryption gcm;
    const Bytes zero(12, 0);
    // Keys the cipher with a placeholder nonce; the real one arrives through `Resynchronize`. The
    // second round repeats the same message on the same object, which gives equal output only if
    // resynchronising discards the state of the first.
    gcm.SetKeyWithIV(key.data(), 16, zero.data(), 12);
    for (int round = 0; round < 2; ++round) {
        Bytes buf = plain;
        buf.resize(plain.size() + 8);
        gcm.Resynchronize(iv.data(), 12);
        // In Crypto++, data passed to `Update` before `ProcessData` is authenticated but not
        // encrypted, so these 20 bytes affect the tag and not the ciphertext.
        gcm.Update(hex("feedfacedeadbeeffeedfacedeadbeefabaddad2").data(), 20);
        gcm.ProcessData(buf.data(), buf.data(), plain.size());
        gcm.TruncatedFinal(buf.data() + plain.size(), 8);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + plain.size()), cipher);
        EXPECT_EQ(Bytes(buf.begin() + plain.size(), buf.end()), Bytes(tag.begin(), tag.begin() + 8));
    }
}

TEST(Proofs, EachSideValidatesThePeersProof)
{
    Pair pair(false);
    std::uint8_t fromInitiator[64], fromResponder[64];
    ASSERT_TRUE(pair.initiator->GenerateProof(fromInitiator, 32));
    ASSERT_TRUE(pair.responder->GenerateProof(fromResponder, 32));
    EXPECT_TRUE(pair.responder->ValidateProof(fromInitiator, 32));
    EXPECT_TRUE(pair.initiator->ValidateProof(fromResponder, 32));

    // The labels differ, so a side cannot be fed its own proof.
    EXPECT_FALSE(pair.initiator->ValidateProof(fromInitiator, 32));
    EXPECT_FALSE(pair.responder->ValidateProof(fromResponder, 32));

    ASSERT_TRUE(pair.initiator->GenerateProof(fromInitiator, 64));
    EXPECT_TRUE(pair.responder->ValidateProof(fromInitiator, 64));
    // Validation accepts at most 64 bytes. Generating 65 works, so the refusal comes from the
    // validating side's length check. Zero length and a null proof are refused as well.
    std::uint8_t big[65] = {};
    ASSERT_TRUE(pair.initiator->GenerateProof(big, 65));
    EXPECT_FALSE(pair.responder->ValidateProof(big, 65));
    EXPECT_FALSE(pair.responder->ValidateProof(fromInitiator, 0));
    EXPECT_FALSE(pair.responder->ValidateProof(nullptr, 32));

    fromInitiator[31] ^= 1;
    EXPECT_FALSE(pair.responder->ValidateProof(fromInitiator, 32));

    Pair other(false, "another session");
    ASSERT_TRUE(other.initiator->GenerateProof(fromInitiator, 32));
    EXPECT_FALSE(pair.responder->ValidateProof(fromInitiator, 32));
}

// A null session key and a key size of 8 are both refused, and the same object can still be keyed
// successfully afterwards.
TEST(SetKey, RefusesAMissingSessionKey)
{
    AuthenticatedEncryption e;
    EXPECT_FALSE(e.SetKey(32, nullptr, true, proto::kKeyName));
    EXPECT_TRUE(e.IsInitiator());
    cat::Skein key = SessionKey("k");
    EXPECT_FALSE(e.SetKey(8, &key, true, proto::kKeyName));
    EXPECT_TRUE(e.SetKey(32, &key, false, proto::kKeyName));
    EXPECT_FALSE(e.IsInitiator());
}

TEST(SetKey, RekeyingResetsIvsAndWindow)
{
    Pair pair(false);
    Bytes d = Pattern(5, 1);
    ASSERT_TRUE(Seal(*pair.initiator, Path::ChaCha, d));
    Bytes copy = d;
    ASSERT_TRUE(Open(*pair.responder, Path::ChaCha, copy));

    // Must be the default secret of `Pair`, since the datagram sealed before the rekey has to open
    // again after it.
    cat::Skein key = SessionKey("agreed session key");
    // One datagram has been accepted, so the newest remote IV is start + 1 and subtracting one
    // recovers the derived start.
    const std::uint64_t start = pair.responder->RemoteIv() - 1;
    ASSERT_TRUE(pair.responder->SetKey(32, &key, false, proto::kKeyName));
    EXPECT_EQ(pair.responder->RemoteIv(), start);
    copy = d;
    // This datagram was already accepted once, so it passes only because rekeying emptied the
    // replay window.
    EXPECT_TRUE(Open(*pair.responder, Path::ChaCha, copy));
}

TEST_P(DatagramTest, RekeyingReplacesTheKeysOfUsedCipherSlots)
{
    Bytes d = Pattern(30, 1);
    ASSERT_TRUE(Seal(sender(), path(), d));
    ASSERT_TRUE(Open(receiver(), path(), d));

    cat::Skein next = SessionKey("the next session");
    // Only the sender moves to the new key, while slot 0 has already been used under the old one.
    // If that slot kept its old cipher, the receiver would still open the next datagram.
    ASSERT_TRUE(sender().SetKey(32, &next, true, proto::kKeyName));
    Bytes stale = Pattern(30, 2);
    ASSERT_TRUE(Seal(sender(), path(), stale));
    EXPECT_FALSE(Open(receiver(), path(), stale));

    ASSERT_TRUE(receiver().SetKey(32, &next, false, proto::kKeyName));
    Bytes fresh = Pattern(30, 3);
    // This is the sender's second datagram under the new key, start + 2, while the receiver is
    // still at start. The skipped IV does not matter, because any newer IV within reach is
    // accepted.
    ASSERT_TRUE(Seal(sender(), path(), fresh));
    ASSERT_TRUE(Open(receiver(), path(), fresh));
    EXPECT_EQ(fresh, Pattern(30, 3));
}

TEST(IvReconstruction, NearestIvWithTheseLowBits)
{
    // M is the span of the 24 transmitted bits and H is half of it. The result lies above newest -
    // H and at most at newest + H. With newest 0x5000FFFFFF and low bits 0x000002, going forward
    // is 3 steps, so the answer carries into 0x5001000002.
    constexpr std::uint64_t M = 1ULL << 24, H = 1ULL << 23;
    struct Case {
        std::uint64_t newest, expected;
    };
    const Case cases[] = {
        {0x5000000123, 0x5000000124},           // next
        {0x5000000123, 0x5000000123},           // same
        {0x5000000123, 0x5000000123 - 1023},    // behind
        {0x5000000123, 0x5000000123 + H},       // exactly half ahead: forward
        {0x5000000123, 0x5000000123 - (H - 1)}, // furthest behind
        {0x5000FFFFFF, 0x5001000002},           // low bits wrap forward
        {0x5001000002, 0x5000FFFFFF},           // low bits wrap backward
        {0x5000FFFFFF, 0x5000FFFFFF + H},
        {7 * M, 7 * M - (H - 1)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AuthenticatedEncryption::ReconstructIv(c.expected & 0xFFFFFF, c.newest), c.expected)
            << std::hex << c.newest << " -> " << c.expected;

    // Half a range behind reads as half a range ahead.
    EXPECT_EQ(AuthenticatedEncryption::ReconstructIv((0x5000000123 - H) & 0xFFFFFF, 0x5000000123),
              0x5000000123 + H);
}

TEST_P(DatagramTest, ConcurrentSendersNeverShareAnIv)
{
    constexpr int kThreads = 8, kEach = 4000;
    const std::uint64_t start = sender().LocalIv();
    // Sized before the threads start, and each thread appends only to its own entry, so no lock is
    // needed.
    std::vector<std::vector<std::uint32_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Bytes d;
            for (int i = 0; i < kEach; ++i) {
                d = Pattern(24, i);
                // Each thread passes its own cipher index, so there must be at least kThreads
                // slots. A failed seal ends the thread early and shows up below as a short list.
                if (!Seal(sender(), path(), d, t))
                    return;
                seen[t].push_back(IvLow24(d));
            }
        });
    }
    for (auto& th : threads)
        th.join();

    std::set<std::uint32_t> all;
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), static_cast<std::size_t>(kEach));
        all.insert(s.begin(), s.end());
    }
    // The set drops duplicates, so a smaller size means two datagrams shared an IV. The 32000 IVs
    // are consecutive and far fewer than 2^24, so their low 24 bits cannot collide by wrapping.
    // The loop after this also shows that none was skipped.
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    for (std::uint64_t iv = start + 1; iv <= start + kThreads * kEach; ++iv)
        EXPECT_TRUE(all.count(iv & 0xFFFFFF)) << iv - start;
    EXPECT_EQ(sender().LocalIv(), start + kThreads * kEach);
}

TEST_P(DatagramTest, ConcurrentReceiversAcceptEachDatagramOnce)
{
    // Every thread offers every datagram in the same order, so the same
    // datagram is often in flight on several threads at once: only one of
    // them may accept it.
    constexpr int kThreads = 6, kDatagrams = 1000;
    const std::vector<Bytes> sealed = SealMany(kDatagrams);
    std::vector<std::atomic<int>> accepted(kDatagrams);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // Spins until all threads have started, so that they begin offering datagrams together
            // and really compete.
            while (ready.load() < kThreads) {
            }
            for (int i = 0; i < kDatagrams; ++i) {
                // Each thread decrypts its own copy; the shared sealed datagrams are only read.
                Bytes d = sealed[i];
                if (Open(receiver(), path(), d, t)) {
                    accepted[i].fetch_add(1);
                    EXPECT_EQ(d, Pattern(20, i));
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int i = 0; i < kDatagrams; ++i)
        EXPECT_EQ(accepted[i].load(), 1) << "datagram " << i;
}

}  // namespace
