/*
 * Absorbs data into a chaining value with the Threefish block cipher and expands that value into
 * output bytes. BeginKey picks the state width and starting chain, or SetKey copies them from
 * another Skein; BeginMAC, BeginKDF or BeginPRNG then restarts the tweak under its own type.
 * Crunch feeds blocks through process_, End closes the input with the final block, and Generate
 * runs a counter over the finished chain. These steps share state_ and the tweak, so their order
 * matters.
 */
#include "raknet/cat/Skein.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "raknet/cat/Endian.h"
#include "raknet/cat/Threefish.h"

namespace cat {
namespace {

namespace tf = threefish;

// Starting chaining values of the usual output sizes, defined with the
// Skein 1.1 block function (every other size is configured at run time
// with the current one).
constexpr tf::Block<4> kIv160 = tf::ConfigChainingValue<4>(tf::kLegacy256, 160);
constexpr tf::Block<4> kIv224 = tf::ConfigChainingValue<4>(tf::kLegacy256, 224);
constexpr tf::Block<4> kIv256 = tf::ConfigChainingValue<4>(tf::kLegacy256, 256);
constexpr tf::Block<8> kIv384 = tf::ConfigChainingValue<8>(tf::kLegacy512, 384);
constexpr tf::Block<8> kIv512 = tf::ConfigChainingValue<8>(tf::kLegacy512, 512);

// One chaining step: the old chain is the cipher key, and the ciphertext XORed with the message
// becomes the new chain. Without that XOR, decryption would undo the step.
template <int Words>
void Ubi(const tf::Constants<Words>& c, std::uint64_t* chain, const std::uint8_t* block,
         std::uint64_t tweak0, std::uint64_t tweak1)
{
    tf::Block<Words> key, m;
    for (int i = 0; i < Words; ++i) {
        key[i] = chain[i];
        m[i] = Load64LE(block + 8 * i);
    }
    const tf::Block<Words> e = tf::Encrypt<Words>(c, key, tweak0, tweak1, m);
    for (int i = 0; i < Words; ++i)
        chain[i] = e[i] ^ m[i];
}

}  // namespace

Skein::Skein()
    : stateBytes_(32), tweak_{}, state_{}, buffer_{}, used_(0), stateWords_(4),
      outputCounter_(0), prng_(false), process_(&Skein::ProcessBlocks256)
{
}

Skein::~Skein() { Wipe(); }

void Skein::Wipe()
{
    // A plain memset on an object about to be destroyed could be optimised away; explicit_bzero is
    // not.
    explicit_bzero(tweak_, sizeof(tweak_));
    explicit_bzero(state_, sizeof(state_));
    explicit_bzero(buffer_, sizeof(buffer_));
}

void Skein::ProcessBlocks256(const std::uint8_t* data, int blocks, int byteCount)
{
    for (int b = 0; b < blocks; ++b, data += 32) {
        // The position advances before the block is encrypted and the first-block flag is cleared
        // after it, so only the first block after Start carries kFirst.
        tweak_[0] += static_cast<std::uint64_t>(byteCount);
        Ubi<4>(tf::kCurrent256, state_, data, tweak_[0], tweak_[1]);
        tweak_[1] &= ~tf::kFirst;
    }
}

void Skein::ProcessBlocks512(const std::uint8_t* data, int blocks, int byteCount)
{
    for (int b = 0; b < blocks; ++b, data += 64) {
        tweak_[0] += static_cast<std::uint64_t>(byteCount);
        Ubi<8>(tf::kCurrent512, state_, data, tweak_[0], tweak_[1]);
        tweak_[1] &= ~tf::kFirst;
    }
}

bool Skein::BeginKey(int bits)
{
    if (bits > 512)
        return false;

    std::memset(state_, 0, sizeof(state_));
    // The width follows from bits: 160 gives a four-word state, while 300 already needs the
    // eight-word one.
    if (bits <= 256) {
        stateBytes_ = 32;
        stateWords_ = 4;
        process_ = &Skein::ProcessBlocks256;
        const tf::Block<4>* iv = bits == 160 ? &kIv160 : bits == 224 ? &kIv224 : bits == 256 ? &kIv256 : nullptr;
        if (iv) {
            std::copy(iv->begin(), iv->end(), state_);
        } else {
            const auto cv = tf::ConfigChainingValue<4>(tf::kCurrent256, static_cast<std::uint64_t>(bits));
            std::copy(cv.begin(), cv.end(), state_);
        }
    } else {
        stateBytes_ = 64;
        stateWords_ = 8;
        process_ = &Skein::ProcessBlocks512;
        const tf::Block<8>* iv = bits == 384 ? &kIv384 : bits == 512 ? &kIv512 : nullptr;
        if (iv) {
            std::copy(iv->begin(), iv->end(), state_);
        } else {
            const auto cv = tf::ConfigChainingValue<8>(tf::kCurrent512, static_cast<std::uint64_t>(bits));
            std::copy(cv.begin(), cv.end(), state_);
        }
    }
    // Input from here to End is absorbed as key material. End must run before another Begin call,
    // because Start drops bytes that are still buffered.
    Start(tf::Type(tf::kTypeKey));
    prng_ = false;
    return true;
}

bool Skein::SetKey(ICryptHash* parent)
{
    auto* p = dynamic_cast<Skein*>(parent);
    if (!p)
        return false;
    // The tweak, buffer fill and output counter are not copied, so a Begin call has to follow
    // before any Crunch.
    std::memcpy(state_, p->state_, sizeof(state_));
    stateBytes_ = p->stateBytes_;
    stateWords_ = p->stateWords_;
    process_ = p->process_;
    return true;
}

void Skein::Start(std::uint64_t type)
{
    tweak_[0] = 0;
    tweak_[1] = tf::kFirst | type;
    used_ = 0;
}

bool Skein::BeginMAC()
{
    Start(tf::Type(tf::kTypeMessage));
    prng_ = false;
    return true;
}

bool Skein::BeginKDF()
{
    Start(tf::Type(tf::kTypeKdf));
    prng_ = false;
    return true;
}

bool Skein::BeginPRNG()
{
    Start(tf::Type(tf::kTypeNonce));
    prng_ = true;
    return true;
}

void Skein::Crunch(const void* data, int bytes)
{
    if (!data || bytes <= 0)
        return;
    const auto* in = static_cast<const std::uint8_t*>(data);
    const int S = stateBytes_;

    if (used_ > 0) {
        // A buffer filled exactly to S is held back, since it may prove to be the last block,
        // which End has to process with the final flag.
        if (used_ + bytes <= S) {
            std::memcpy(buffer_ + used_, in, bytes);
            used_ += bytes;
            return;
        }
        const int fill = S - used_;
        std::memcpy(buffer_ + used_, in, fill);
        (this->*process_)(buffer_, 1, S);
        used_ = 0;
        in += fill;
        bytes -= fill;
    }

    // With S = 32 and 100 bytes, three blocks run, each adding 100 to the position, and 4 bytes
    // stay buffered. With 64 bytes only one block runs, so End is left with a full block.
    if (bytes > S) {
        // Every block run here advances the position by the whole remaining
        // length; peers depend on this.
        const int blocks = (bytes - 1) / S;
        (this->*process_)(in, blocks, bytes);
        in += blocks * S;
        bytes -= blocks * S;
    }

    std::memcpy(buffer_, in, bytes);
    used_ = bytes;
}

void Skein::End()
{
    // The zero padding is not counted, as used_ is passed for the position. With no input at all,
    // one zero block still runs with a count of 0.
    std::memset(buffer_ + used_, 0, stateBytes_ - used_);
    tweak_[1] |= tf::kFinal;
    (this->*process_)(buffer_, 1, used_);
    used_ = 0;
    outputCounter_ = 0;
}

void Skein::OutputBlock(std::uint64_t counter, std::uint8_t* out) const
{
    std::uint8_t block[64] = {};
    Store64LE(block, counter);
    std::uint64_t chain[8];
    // Works on a copy of the chain, so an output block depends only on state_ and its counter, and
    // state_ stays unchanged.
    std::memcpy(chain, state_, sizeof(chain));
    const std::uint64_t t1 = tf::kFirst | tf::kFinal | tf::Type(tf::kTypeOutput);
    if (stateWords_ == 4)
        Ubi<4>(tf::kCurrent256, chain, block, 8, t1);
    else
        Ubi<8>(tf::kCurrent512, chain, block, 8, t1);
    for (int i = 0; i < stateWords_; ++i)
        Store64LE(out + 8 * i, chain[i]);
    explicit_bzero(chain, sizeof(chain));
}

void Skein::Generate(void* out, int bytes, int strengtheningRounds)
{
    auto* dst = static_cast<std::uint8_t*>(out);
    const int S = stateBytes_;
    std::uint8_t block[64];

    // These blocks are discarded but still use up counters, so the round count affects the output.
    // After End, 2 rounds make output start at counter 2, or at 3 when prng_ is set.
    for (int i = 0; i < strengtheningRounds; ++i)
        OutputBlock(outputCounter_++, block);

    std::uint8_t nextState[64];
    if (prng_)
        OutputBlock(outputCounter_++, nextState);

    if (dst) {
        for (; bytes >= S; bytes -= S, dst += S)
            OutputBlock(outputCounter_++, dst);
        // A short last piece still consumes a whole counter; its unused bytes are not kept for the
        // next call.
        if (bytes > 0) {
            OutputBlock(outputCounter_++, block);
            std::memcpy(dst, block, bytes);
        }
    }

    // The state is replaced only now because the output blocks above needed the old one. This
    // happens even when out is null, and later states do not reveal the one that made this output.
    if (prng_) {
        for (int i = 0; i < stateWords_; ++i)
            state_[i] = Load64LE(nextState + 8 * i);
        explicit_bzero(nextState, sizeof(nextState));
    }
    explicit_bzero(block, sizeof(block));
}

}  // namespace cat
