#pragma once

#include <cstdint>

#include "raknet/cat/ICryptHash.h"

namespace cat {

// Keyed MD5 for the 8-byte datagram tags. Keyed once from 32 bytes of a
// parent hash's output; the inner and outer key blocks are compressed at that
// point, so a copy of the keyed object is a cheap per-message working state.
// Only message authentication is offered: BeginKey, BeginKDF and BeginPRNG
// report false.
class HMAC_MD5 final : public ICryptHash {
public:
    HMAC_MD5();
    HMAC_MD5(const HMAC_MD5&) = default;
    HMAC_MD5& operator=(const HMAC_MD5&) = default;
    ~HMAC_MD5() override;

    bool BeginKey(int bits) override { return false; }
    // Keys from parent->Generate(32 bytes); false for null.
    bool SetKey(ICryptHash* parent) override;
    bool BeginMAC() override;
    bool BeginKDF() override { return false; }
    bool BeginPRNG() override { return false; }
    void Crunch(const void* data, int bytes) override;
    void End() override;
    // Copies up to 16 bytes of the MAC; strengthening rounds do not apply.
    void Generate(void* out, int bytes, int strengtheningRounds = 0) override;

    // The MD5 block function over `blocks` 64-byte blocks, starting from this
    // object's working chaining value; the result goes to `out`, which may be
    // the working value itself.
    void CompressBlocks(const void* data, int blocks, std::uint32_t out[4]) const;

private:
    void Wipe();

    std::uint32_t innerKey_[4];
    std::uint32_t outerKey_[4];
    std::uint64_t byteCount_;
    std::uint32_t work_[4];
    std::uint8_t buffer_[64];
    int used_;
};

}  // namespace cat
