#pragma once

namespace cat {

// Common face of the crypto kit's keyed hashes. A hash is first keyed
// (BeginKey ... End, or SetKey from an already keyed parent), then any number
// of inputs are started under that key, crunched, ended and read out.
// Texts are always fed with their terminating zero byte.
class ICryptHash {
public:
    virtual ~ICryptHash() = default;

    virtual bool BeginKey(int bits) = 0;
    virtual bool SetKey(ICryptHash* parent) = 0;
    virtual bool BeginMAC() = 0;
    virtual bool BeginKDF() = 0;
    virtual bool BeginPRNG() = 0;
    virtual void Crunch(const void* data, int bytes) = 0;
    virtual void End() = 0;
    virtual void Generate(void* out, int bytes, int strengtheningRounds = 0) = 0;
};

}  // namespace cat
