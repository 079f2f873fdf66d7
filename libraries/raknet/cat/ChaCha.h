#pragma once
// ChaCha with 12 rounds, keyed through a 12-word key block whose starting words
// are the secure connections' own constants, with a 64-bit block counter and
// a 64-bit IV. Every datagram starts a fresh stream from the key and its IV.

#include <cstdint>

namespace cat {

class ChaChaKey {
public:
    ChaChaKey();
    ChaChaKey(const ChaChaKey&) = default;
    ChaChaKey& operator=(const ChaChaKey&) = default;
    ~ChaChaKey();

    // XORs up to 48 key bytes, in whole little-endian words, over the starting
    // words; a trailing 1-3 bytes are ignored.
    void Set(const void* key, int bytes);

    const std::uint32_t* Words() const { return words_; }

private:
    std::uint32_t words_[12];
};

class ChaChaStream {
public:
    static constexpr int kRounds = 12;

    ChaChaStream() = default;
    ChaChaStream(const ChaChaStream&) = delete;
    ChaChaStream& operator=(const ChaChaStream&) = delete;
    ~ChaChaStream();

    // Counter 0; the first block produced uses counter value 1.
    void Begin(const ChaChaKey& key, std::uint64_t iv);
    // XORs keystream over `bytes` bytes of in into out; in may equal out.
    void Crypt(const std::uint8_t* in, std::uint8_t* out, int bytes);
    void NextBlock(std::uint32_t out[16]);

private:
    void CryptFourBlocks(const std::uint8_t* in, std::uint8_t* out);

    std::uint32_t state_[16] = {};
};

}  // namespace cat
