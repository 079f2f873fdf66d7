/*
 * Computes a 16-byte MD5-based authentication code under a 32-byte key drawn from an already keyed
 * parent hash. SetKey compresses the two key blocks once and keeps both chaining values. BeginMAC
 * restarts the working value from the inner one, Crunch feeds message bytes through a 64-byte
 * buffer, and End finishes the inner pass and runs the outer one. Generate must come after End,
 * which leaves the code in the working value that Generate copies.
 */
#include "raknet/cat/HMAC_MD5.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "raknet/cat/Endian.h"
#include "raknet/cat/MD5Block.h"
#include "raknet/cat/ProtocolConstants.h"

namespace cat {

HMAC_MD5::HMAC_MD5() : innerKey_{}, outerKey_{}, byteCount_(0), work_{}, buffer_{}, used_(0) {}

HMAC_MD5::~HMAC_MD5() { Wipe(); }

void HMAC_MD5::Wipe()
{
    explicit_bzero(innerKey_, sizeof(innerKey_));
    explicit_bzero(outerKey_, sizeof(outerKey_));
    explicit_bzero(work_, sizeof(work_));
    explicit_bzero(buffer_, sizeof(buffer_));
}

void HMAC_MD5::CompressBlocks(const void* data, int blocks, std::uint32_t out[4]) const
{
    // The block function runs on a local copy, so out may alias work_, and SetKey can fill
    // outerKey_ while work_ stays as it was.
    std::uint32_t cv[4] = {work_[0], work_[1], work_[2], work_[3]};
    MD5Compress(cv, data, blocks);
    std::copy(cv, cv + 4, out);
}

bool HMAC_MD5::SetKey(ICryptHash* parent)
{
    if (!parent)
        return false;

    std::uint8_t key[32];
    parent->Generate(key, sizeof(key), 0);

    std::copy(protocol::kMacInitialValue.begin(), protocol::kMacInitialValue.end(), work_);

    std::memcpy(buffer_, key, 32);
    std::memset(buffer_ + 32, 0x36, 32);
    CompressBlocks(buffer_, 1, work_);
    std::copy(work_, work_ + 4, innerKey_);

    // The outer key block continues from the inner key state.
    std::memcpy(buffer_, key, 32);
    std::memset(buffer_ + 32, 0x5C, 32);
    CompressBlocks(buffer_, 1, outerKey_);

    explicit_bzero(key, sizeof(key));
    explicit_bzero(buffer_, sizeof(buffer_));
    used_ = 0;
    return true;
}

bool HMAC_MD5::BeginMAC()
{
    std::copy(innerKey_, innerKey_ + 4, work_);
    // The key block compressed in SetKey counts towards the inner length: a 10-byte message ends
    // with a count of 74 bytes.
    byteCount_ = 64;
    used_ = 0;
    return true;
}

void HMAC_MD5::Crunch(const void* data, int bytes)
{
    if (!data || bytes <= 0)
        return;
    const auto* in = static_cast<const std::uint8_t*>(data);
    byteCount_ += static_cast<std::uint64_t>(bytes);

    if (used_ > 0) {
        const int room = 64 - used_;
        if (bytes <= room) {
            std::memcpy(buffer_ + used_, in, bytes);
            used_ += bytes;
            return;
        }
        std::memcpy(buffer_ + used_, in, room);
        CompressBlocks(buffer_, 1, work_);
        in += room;
        bytes -= room;
    }

    if (bytes > 64) {
        // A last full block is held back for End: 128 bytes compress one block and keep 64, 130
        // compress two and keep 2.
        const int blocks = (bytes - 1) / 64;
        CompressBlocks(in, blocks, work_);
        in += blocks * 64;
        bytes -= blocks * 64;
    }

    std::memcpy(buffer_, in, bytes);
    used_ = bytes;
}

void HMAC_MD5::End()
{
    int u = used_;
    if (u == 64) {
        CompressBlocks(buffer_, 1, work_);
        buffer_[0] = 0x80;
        u = 1;
    } else if (u >= 56) {
        buffer_[u] = 0x80;
        std::memset(buffer_ + u + 1, 0, 63 - u);
        CompressBlocks(buffer_, 1, work_);
        u = 0;
    }
    std::memset(buffer_ + u, 0, 56 - u);
    Store64LE(buffer_ + 56, byteCount_ * 8);
    CompressBlocks(buffer_, 1, work_);

    for (int i = 0; i < 4; ++i)
        Store32LE(buffer_ + 4 * i, work_[i]);
    // The inner digest has to be in buffer_ before this line replaces work_ with the outer key
    // state.
    std::copy(outerKey_, outerKey_ + 4, work_);
    buffer_[16] = 0x80;
    std::memset(buffer_ + 17, 0, 56 - 17);
    Store64LE(buffer_ + 56, 128);
    CompressBlocks(buffer_, 1, work_);
    used_ = 0;
}

void HMAC_MD5::Generate(void* out, int bytes, int)
{
    std::uint8_t mac[16];
    for (int i = 0; i < 4; ++i)
        Store32LE(mac + 4 * i, work_[i]);
    // Requests above 16 bytes fill only the first 16; work_ is left alone, so repeated reads give
    // the same code.
    if (bytes > 0)
        std::memcpy(out, mac, std::min(bytes, 16));
    explicit_bzero(mac, sizeof(mac));
}

}  // namespace cat
