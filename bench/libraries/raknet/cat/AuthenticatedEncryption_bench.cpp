// Throughput of the two datagram protections next to libsodium's
// ChaCha20-Poly1305 (IETF) as a reference point. Each iteration seals one
// datagram and opens it again on the peer, as one hop of the transport does.

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "raknet/cat/AuthenticatedEncryption.h"
#include "raknet/cat/ProtocolConstants.h"
#include "raknet/cat/Skein.h"

namespace {

using cat::AuthenticatedEncryption;

// Holds both ends of one connection for Datagram, which seals with the sender and, if asked, opens
// with the receiver; Sodium does the same work with the library's cipher. Both ends are keyed from
// one Skein key but with opposite flags in SetKey, so that what one seals the other can open.
// Their state carries over from one iteration to the next, so every timed datagram continues the
// same session.
struct Pair {
    std::unique_ptr<AuthenticatedEncryption> sender = std::make_unique<AuthenticatedEncryption>();
    std::unique_ptr<AuthenticatedEncryption> receiver = std::make_unique<AuthenticatedEncryption>();

    explicit Pair(bool aes)
    {
        cat::Skein key;
        key.BeginKey(256);
        // 18 counts the 17 characters and the terminating zero.
        key.Crunch("benchmark session", 18);
        key.End();
        sender->SetAesEnabled(aes);
        receiver->SetAesEnabled(aes);
        sender->SetKey(32, &key, true, cat::protocol::kKeyName);
        receiver->SetKey(32, &key, false, cat::protocol::kKeyName);
    }
};

// One datagram sealed (and, with Open, opened on the peer) per iteration.
template <bool Aes, bool Open>
void Datagram(benchmark::State& state)
{
    const int payload = static_cast<int>(state.range(0));
    Pair pair(Aes);
    // Sealing works in place and makes the datagram longer, so the buffer has room for the
    // overhead beyond the payload.
    std::vector<std::uint8_t> buf(payload + AuthenticatedEncryption::kOverheadBytes, 0x5A);
    for (auto _ : state) {
        // The length goes in as the payload size and comes out as the sealed size, which opening
        // then takes; it must be set afresh each time.
        int n = payload;
        bool ok = Aes ? pair.sender->EncryptAES(buf.data(), static_cast<int>(buf.size()), &n, 0)
                      : pair.sender->Encrypt(buf.data(), static_cast<int>(buf.size()), &n);
        // Opening restores the plaintext in the buffer. Without it the next iteration seals the
        // previous output, which is the same amount of work.
        if (Open)
            ok = ok && (Aes ? pair.receiver->DecryptAES(buf.data(), &n, 0) : pair.receiver->Decrypt(buf.data(), &n));
        if (!ok) {
            state.SkipWithError("datagram refused");
            break;
        }
        benchmark::DoNotOptimize(buf.data());
    }
    // Counts the payload once, without the overhead, also when the datagram is both sealed and
    // opened.
    state.SetBytesProcessed(state.iterations() * payload);
}

template <bool Open>
void Sodium(benchmark::State& state)
{
    // The call returns 1 when the library is already set up, as on later runs, so only a negative
    // result is a failure.
    if (sodium_init() < 0) {
        state.SkipWithError("libsodium unavailable");
        return;
    }
    const int payload = static_cast<int>(state.range(0));
    std::uint8_t key[crypto_aead_chacha20poly1305_ietf_KEYBYTES];
    randombytes_buf(key, sizeof(key));
    std::uint8_t nonce[crypto_aead_chacha20poly1305_ietf_NPUBBYTES] = {};
    std::vector<std::uint8_t> plain(payload, 0x5A), sealed(payload + crypto_aead_chacha20poly1305_ietf_ABYTES);
    std::uint64_t counter = 0;
    for (auto _ : state) {
        // A nonce must not repeat under one key, so the counter moves before each seal. It fills
        // the first 8 of the 12 nonce bytes; the last 4 stay zero.
        ++counter;
        std::memcpy(nonce, &counter, sizeof(counter));
        unsigned long long sealedLen = 0, openedLen = 0;
        crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &sealedLen, plain.data(), payload, nullptr, 0,
                                                  nullptr, nonce, key);
        // Decryption writes back into plain, so the next iteration seals the same bytes. A 64-byte
        // payload arrives here as 80 with its 16-byte tag.
        if (Open && crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &openedLen, nullptr, sealed.data(),
                                                              sealedLen, nullptr, 0, nonce, key) != 0) {
            state.SkipWithError("datagram refused");
            break;
        }
        benchmark::DoNotOptimize(sealed.data());
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(state.iterations() * payload);
}

// Starts without an arrow because each use below supplies it.
#define DATAGRAM_SIZES Arg(64)->Arg(512)->Arg(1400)

BENCHMARK(Datagram<false, false>)->Name("Seal/ChaCha12+MD5")->DATAGRAM_SIZES;
BENCHMARK(Datagram<true, false>)->Name("Seal/AES128-GCM")->DATAGRAM_SIZES;
BENCHMARK(Sodium<false>)->Name("Seal/libsodium-ChaCha20-Poly1305")->DATAGRAM_SIZES;
BENCHMARK(Datagram<false, true>)->Name("SealOpen/ChaCha12+MD5")->DATAGRAM_SIZES;
BENCHMARK(Datagram<true, true>)->Name("SealOpen/AES128-GCM")->DATAGRAM_SIZES;
BENCHMARK(Sodium<true>)->Name("SealOpen/libsodium-ChaCha20-Poly1305")->DATAGRAM_SIZES;

}  // namespace
