/*
 * Makes and checks cookies without storing anything per requester. The upper 28 bits come from a
 * keyed hash of the address and epoch, and the low four carry the epoch's own low bits.
 * Verification rebuilds the full epoch from those four bits, hashes again and compares the rest.
 * The byte-string and endpoint forms share the key but place their input in different state words,
 * so a cookie has to be checked by the form that made it. Refilling the key invalidates cookies
 * already handed out.
 */
#include "raknet/cat/CookieJar.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <strings.h>

#include "raknet/cat/Endian.h"
#include "raknet/cat/IRandom.h"
#include "raknet/cat/SystemClock.h"

namespace cat {
namespace {

inline void QuarterRound(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d)
{
    b ^= std::rotl(a + d, 7);
    c ^= std::rotl(b + a, 9);
    d ^= std::rotl(c + b, 13);
    a ^= std::rotl(d + c, 18);
}

// Six Salsa20 rounds without the final feed-forward, folded to one word.
std::uint32_t Finish(std::uint32_t x[16])
{
    for (int i = 0; i < 6; i += 2) {
        QuarterRound(x[0], x[4], x[8], x[12]);
        QuarterRound(x[5], x[9], x[13], x[1]);
        QuarterRound(x[10], x[14], x[2], x[6]);
        QuarterRound(x[15], x[3], x[7], x[11]);
        QuarterRound(x[0], x[1], x[2], x[3]);
        QuarterRound(x[5], x[6], x[7], x[4]);
        QuarterRound(x[10], x[11], x[8], x[9]);
        QuarterRound(x[15], x[12], x[13], x[14]);
    }
    const std::uint32_t h = x[0] ^ x[5] ^ x[10] ^ x[15];
    // The state was derived from the key, so the caller's array is wiped here and cannot be
    // reused.
    explicit_bzero(x, 16 * sizeof(std::uint32_t));
    return h;
}

// The shift drops the hash's top four bits to make room: hash 0x12345678 at epoch 0x2B gives
// 0x2345678B.
std::uint32_t MakeCookie(std::uint32_t hash, std::uint32_t epoch) { return (hash << 4) | (epoch & 15); }

}  // namespace

CookieJar::CookieJar() : key_{} {}

CookieJar::~CookieJar() { explicit_bzero(key_, sizeof(key_)); }

void CookieJar::FillKey(IRandom* source)
{
    if (!source)
        return;
    std::uint8_t bytes[kKeyBytes];
    source->Generate(bytes, kKeyBytes);
    for (int i = 0; i < 16; ++i)
        key_[i] = Load32LE(bytes + 4 * i);
    explicit_bzero(bytes, sizeof(bytes));
}

std::uint32_t CookieJar::CurrentEpoch() { return SystemClock::Milliseconds() / kEpochMilliseconds; }

std::uint32_t CookieJar::ReconstructEpoch(std::uint32_t cookie, std::uint32_t now)
{
    const std::uint32_t c = cookie & 15;
    // Tries the current group of 16 epochs first and steps back one group if that lands in the
    // future. With now 0x52, low bits 1 give 0x51, while low bits 5 give 0x55, which is too late
    // and becomes 0x45.
    std::uint32_t e = (now & ~15u) | c;
    if (c > (now & 15))
        e -= 16;
    return e;
}

std::uint32_t CookieJar::HashBytes(const void* address, int length, std::uint32_t epoch) const
{
    std::uint32_t x[16];
    std::copy(key_, key_ + 16, x);

    const auto* a = static_cast<const std::uint8_t*>(address);
    // A null address or negative length hashes as empty input. The cap of 48 bytes is 12 words,
    // which exactly fills x[4] to x[15], so the word index cannot run past the state.
    length = a ? std::clamp(length, 0, kMaxAddressBytes) : 0;
    int word = 4;
    for (; length >= 4; length -= 4, a += 4)
        x[word++] += Load32LE(a);
    if (length > 0) {
        std::uint32_t partial = 0;
        for (int i = 0; i < length; ++i)
            partial |= static_cast<std::uint32_t>(a[i]) << (8 * i);
        x[word] += partial;
    }
    // The whole epoch enters the hash, not just the four bits that travel, so an epoch 16 later
    // gives a different hash input although its low bits match.
    x[6] += epoch;
    x[10] += epoch;
    return Finish(x);
}

std::uint32_t CookieJar::HashEndpoint(std::uint32_t address, std::uint32_t port, std::uint32_t epoch) const
{
    std::uint32_t x[16];
    std::copy(key_, key_ + 16, x);
    // Address and port are added as plain numbers, so generating and verifying must use the same
    // byte order for both.
    x[4] += address;
    x[8] += port;
    x[6] += epoch;
    x[10] += epoch;
    return Finish(x);
}

std::uint32_t CookieJar::GenerateAt(const void* address, int length, std::uint32_t epoch) const
{
    return MakeCookie(HashBytes(address, length, epoch), epoch);
}

bool CookieJar::VerifyAt(const void* address, int length, std::uint32_t cookie, std::uint32_t now) const
{
    const std::uint32_t e = ReconstructEpoch(cookie, now);
    // The shift discards the same four hash bits as MakeCookie did. The epoch bits need no
    // comparison, since they already chose the epoch that was hashed.
    return (HashBytes(address, length, e) << 4) == (cookie & ~15u);
}

std::uint32_t CookieJar::GenerateForEndpointAt(std::uint32_t address, std::uint32_t port, std::uint32_t epoch) const
{
    return MakeCookie(HashEndpoint(address, port, epoch), epoch);
}

bool CookieJar::VerifyForEndpointAt(std::uint32_t address, std::uint32_t port, std::uint32_t cookie,
                                    std::uint32_t now) const
{
    const std::uint32_t e = ReconstructEpoch(cookie, now);
    return (HashEndpoint(address, port, e) << 4) == (cookie & ~15u);
}

std::uint32_t CookieJar::Generate(const void* address, int length) const
{
    return GenerateAt(address, length, CurrentEpoch());
}

bool CookieJar::Verify(const void* address, int length, std::uint32_t cookie) const
{
    // A cookie made at epoch 100 is checked against 100 up to epoch 115; at 116 its low bits
    // rebuild as 116 and the hash no longer corresponds.
    return VerifyAt(address, length, cookie, CurrentEpoch());
}

std::uint32_t CookieJar::GenerateForEndpoint(std::uint32_t address, std::uint32_t port) const
{
    return GenerateForEndpointAt(address, port, CurrentEpoch());
}

bool CookieJar::VerifyForEndpoint(std::uint32_t address, std::uint32_t port, std::uint32_t cookie) const
{
    return VerifyForEndpointAt(address, port, cookie, CurrentEpoch());
}

}  // namespace cat
