#pragma once
// Mersenne-Twister (MT19937) generator of the transport's library. The peer
// draws its GUID elsewhere; this generator is for code that wants a seeded,
// repeatable sequence.

#include <cstdint>

namespace RakNet {

class RakNetRandom {
 public:
  static constexpr unsigned kStateWords = 624;
  static constexpr std::uint32_t kDefaultSeed = 4357;

  RakNetRandom() = default;

  // x[0] = seed | 1, x[i] = x[i-1] * 69069.
  void SeedMT(std::uint32_t seed);
  // The next 32-bit number; an unseeded generator seeds itself with 4357.
  std::uint32_t RandomMT();
  // In [0, 1): the next number times 2^-32.
  float FrandomMT();
  void FillBufferMT(void* buffer, unsigned int bytes);

 private:
  std::uint32_t ReloadMT();

  std::uint32_t state[kStateWords + 1] = {};
  std::uint32_t* next = nullptr;
  int left = -1;
};

// The process-wide generator; not locked, so one thread at a time.
void seedMT(std::uint32_t seed);
std::uint32_t randomMT();
float frandomMT();
void fillBufferMT(void* buffer, unsigned int bytes);

}  // namespace RakNet
