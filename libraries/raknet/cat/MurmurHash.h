#pragma once
// MurmurHash2A, 32-bit, and the same construction on 64-bit words: fast
// non-cryptographic hashes of byte strings, in one call or fed in pieces
// (any split gives the one-call value).

#include <cstddef>
#include <cstdint>
#include <span>

namespace cat {

std::uint32_t MurmurHash32(std::span<const std::uint8_t> bytes, std::uint32_t seed);
std::uint64_t MurmurHash64(std::span<const std::uint8_t> bytes, std::uint64_t seed);

// Begin with a seed, Add bytes in any pieces, End gives the hash. Word is
// std::uint32_t (MurmurHash2A) or std::uint64_t (its 64-bit form).
template <class Word>
class IncrementalMurmurHash {
public:
    void Begin(Word seed = 0);
    void Add(std::span<const std::uint8_t> bytes);
    Word End() const;

private:
    Word hash_ = 0;
    Word tail_ = 0;            // bytes not yet mixed, little-endian
    std::uint32_t count_ = 0;  // how many of them
    Word size_ = 0;            // bytes added in all (mixed in at the end)
};

using IncrementalMurmurHash32 = IncrementalMurmurHash<std::uint32_t>;
using IncrementalMurmurHash64 = IncrementalMurmurHash<std::uint64_t>;

}  // namespace cat
