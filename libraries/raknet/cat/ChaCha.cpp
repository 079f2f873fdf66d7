/*
 * Turns a key block and a 64-bit IV into keystream and XORs it over data, so one operation both
 * encrypts and decrypts. Set mixes key bytes into the constants, Begin loads a stream from that
 * key and an IV, and Crypt consumes blocks, four at a time while 256 bytes remain and singly after
 * that. Both routes advance the same counter in state_, so their output joins into one sequence.
 * Begin must come before Crypt, and a key and IV pair must not serve two messages, which would
 * share keystream.
 */
#include "raknet/cat/ChaCha.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <strings.h>

#include "raknet/cat/Endian.h"
#include "raknet/cat/ProtocolConstants.h"

namespace cat {
namespace {

// Four consecutive blocks at once, one per vector lane (plain SSE2 on x86-64).
using Lanes = std::uint32_t __attribute__((vector_size(16)));

template <int N>
inline std::uint32_t Rotl(std::uint32_t v)
{
    return std::rotl(v, N);
}

// Overload for vectors, which std::rotl does not take. N must stay within 1 to 31, as a shift by
// 32 is undefined.
template <int N>
inline Lanes Rotl(Lanes v)
{
    return (v << N) | (v >> (32 - N));
}

template <class W>
inline void QuarterRound(W& a, W& b, W& c, W& d)
{
    a += b; d ^= a; d = Rotl<16>(d);
    c += d; b ^= c; b = Rotl<12>(b);
    a += b; d ^= a; d = Rotl<8>(d);
    c += d; b ^= c; b = Rotl<7>(b);
}

// The rounds on one state (words) or four states at once (lanes).
template <class W>
inline void Rounds(W x[16])
{
    // One pass is two rounds, first the columns and then the diagonals, so 12 rounds take six
    // passes.
    for (int i = 0; i < ChaChaStream::kRounds; i += 2) {
        QuarterRound(x[0], x[4], x[8], x[12]);
        QuarterRound(x[1], x[5], x[9], x[13]);
        QuarterRound(x[2], x[6], x[10], x[14]);
        QuarterRound(x[3], x[7], x[11], x[15]);
        QuarterRound(x[0], x[5], x[10], x[15]);
        QuarterRound(x[1], x[6], x[11], x[12]);
        QuarterRound(x[2], x[7], x[8], x[13]);
        QuarterRound(x[3], x[4], x[9], x[14]);
    }
}

}  // namespace

ChaChaKey::ChaChaKey()
{
    std::copy(protocol::kChaChaKeyWords.begin(), protocol::kChaChaKeyWords.end(), words_);
}

ChaChaKey::~ChaChaKey() { explicit_bzero(words_, sizeof(words_)); }

void ChaChaKey::Set(const void* key, int bytes)
{
    // Restarting from the constants makes a second Set replace the earlier key instead of XORing
    // onto it. A 32-byte key changes words 0 to 7 and leaves 8 to 11 as constants; a null or too
    // short key leaves all twelve.
    std::copy(protocol::kChaChaKeyWords.begin(), protocol::kChaChaKeyWords.end(), words_);
    bytes = std::min(bytes, 48);
    if (!key || bytes < 4)
        return;
    const auto* k = static_cast<const std::uint8_t*>(key);
    for (int i = 0; i < bytes / 4; ++i)
        words_[i] ^= Load32LE(k + 4 * i);
}

ChaChaStream::~ChaChaStream() { explicit_bzero(state_, sizeof(state_)); }

void ChaChaStream::Begin(const ChaChaKey& key, std::uint64_t iv)
{
    std::copy(key.Words(), key.Words() + 12, state_);
    state_[12] = 0;
    state_[13] = 0;
    state_[14] = static_cast<std::uint32_t>(iv);
    state_[15] = static_cast<std::uint32_t>(iv >> 32);
}

void ChaChaStream::NextBlock(std::uint32_t out[16])
{
    if (++state_[12] == 0)
        ++state_[13];

    std::uint32_t x[16];
    std::copy(state_, state_ + 16, x);
    Rounds(x);
    for (int i = 0; i < 16; ++i)
        out[i] = x[i] + state_[i];
}

void ChaChaStream::CryptFourBlocks(const std::uint8_t* in, std::uint8_t* out)
{
    Lanes start[16];
    for (int i = 0; i < 16; ++i)
        start[i] = Lanes{} + state_[i];
    const std::uint64_t counter = (static_cast<std::uint64_t>(state_[13]) << 32) | state_[12];
    // Each lane gets its own 64-bit counter, carry included. After Begin the lanes use 1, 2, 3 and
    // 4 and the state keeps 4, so the next block uses 5.
    for (int lane = 0; lane < 4; ++lane) {
        const std::uint64_t c = counter + 1 + lane;
        start[12][lane] = static_cast<std::uint32_t>(c);
        start[13][lane] = static_cast<std::uint32_t>(c >> 32);
    }
    state_[12] = static_cast<std::uint32_t>(counter + 4);
    state_[13] = static_cast<std::uint32_t>((counter + 4) >> 32);

    Lanes x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = start[i];
    Rounds(x);
    for (int i = 0; i < 16; ++i)
        x[i] += start[i];
    for (int lane = 0; lane < 4; ++lane)
        for (int i = 0; i < 16; ++i) {
            const int at = 64 * lane + 4 * i;
            // Each word is loaded before the same offset is stored, which is what lets in equal
            // out.
            Store32LE(out + at, Load32LE(in + at) ^ x[i][lane]);
        }
    explicit_bzero(x, sizeof(x));
}

void ChaChaStream::Crypt(const std::uint8_t* in, std::uint8_t* out, int bytes)
{
    for (; bytes >= 256; in += 256, out += 256, bytes -= 256)
        CryptFourBlocks(in, out);

    std::uint32_t ks[16];
    while (bytes >= 64) {
        NextBlock(ks);
        for (int i = 0; i < 16; ++i)
            Store32LE(out + 4 * i, Load32LE(in + 4 * i) ^ ks[i]);
        in += 64;
        out += 64;
        bytes -= 64;
    }
    // A partial block still spends a whole counter value: 300 bytes take blocks 1 to 4, then 44
    // bytes of block 5, whose last 20 are dropped. Splitting a message over several calls
    // therefore matches a single call only at multiples of 64 bytes.
    if (bytes > 0) {
        NextBlock(ks);
        std::uint8_t tail[64];
        for (int i = 0; i < 16; ++i)
            Store32LE(tail + 4 * i, ks[i]);
        for (int i = 0; i < bytes; ++i)
            out[i] = in[i] ^ tail[i];
        explicit_bzero(tail, sizeof(tail));
    }
    explicit_bzero(ks, sizeof(ks));
}

}  // namespace cat
