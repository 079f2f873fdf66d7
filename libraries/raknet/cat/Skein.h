#pragma once

#include <cstdint>

#include "raknet/cat/ICryptHash.h"

namespace cat {

// Skein on Threefish-256 or Threefish-512, used as key hash, MAC, key
// derivation function and random generator state.
//
// Two rules differ from textbook Skein and must be kept, since every peer has
// to compute the same values:
//  - a single Crunch that spans several blocks advances the position tweak by
//    the whole remaining length for each block it runs directly;
//  - the starting chaining values for the usual output sizes are those of
//    Skein 1.1, while every block is processed with the 1.3 block function.
class Skein final : public ICryptHash {
public:
    Skein();
    Skein(const Skein&) = default;
    Skein& operator=(const Skein&) = default;
    ~Skein() override;

    bool BeginKey(int bits) override;
    // Takes the keyed chaining state of another Skein (after its End); false
    // for null or for a hash of another kind.
    bool SetKey(ICryptHash* parent) override;
    bool BeginMAC() override;
    bool BeginKDF() override;
    bool BeginPRNG() override;
    void Crunch(const void* data, int bytes) override;
    void End() override;
    void Generate(void* out, int bytes, int strengtheningRounds = 0) override;

    int StateBytes() const { return stateBytes_; }

private:
    using BlockFunction = void (Skein::*)(const std::uint8_t* data, int blocks, int byteCount);

    void Start(std::uint64_t type);
    void ProcessBlocks256(const std::uint8_t* data, int blocks, int byteCount);
    void ProcessBlocks512(const std::uint8_t* data, int blocks, int byteCount);
    // One output block for the given counter, from the current chaining state.
    void OutputBlock(std::uint64_t counter, std::uint8_t* out) const;
    void Wipe();

    int stateBytes_;
    std::uint64_t tweak_[2];
    std::uint64_t state_[8];
    std::uint8_t buffer_[64];
    int used_;
    int stateWords_;
    std::uint64_t outputCounter_;
    bool prng_;
    BlockFunction process_;
};

}  // namespace cat
