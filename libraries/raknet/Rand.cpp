/*
 * Produces random numbers from a block of 624 state words that is renewed as a whole once used up.
 * Floats and byte fills draw through RandomMT, so they advance the same sequence, and the free
 * functions share one static generator.
 */
#include "raknet/Rand.h"

#include <cstring>

namespace RakNet {

namespace {

constexpr unsigned N = RakNetRandom::kStateWords;
constexpr unsigned M = 397;
constexpr std::uint32_t kMatrixA = 0x9908B0DFu;

constexpr std::uint32_t HiBit(std::uint32_t u) { return u & 0x80000000u; }
constexpr std::uint32_t LoBit(std::uint32_t u) { return u & 0x00000001u; }
constexpr std::uint32_t LoBits(std::uint32_t u) { return u & 0x7FFFFFFFu; }
constexpr std::uint32_t MixBits(std::uint32_t u, std::uint32_t v) { return HiBit(u) | LoBits(v); }
constexpr std::uint32_t Twist(std::uint32_t m, std::uint32_t s0, std::uint32_t s1) {
  return m ^ (MixBits(s0, s1) >> 1) ^ (LoBit(s1) ? kMatrixA : 0u);
}

constexpr std::uint32_t Temper(std::uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  return y ^ (y >> 18);
}

RakNetRandom& ProcessRandom() {
  static RakNetRandom instance;
  return instance;
}

}  // namespace

void RakNetRandom::SeedMT(std::uint32_t seed) {
  // Seeds 4 and 5 both become 5 and give the same sequence. Odd times odd stays odd, so no state
  // word is zero.
  std::uint32_t x = seed | 1u;
  state[0] = x;
  for (unsigned i = 1; i < N; ++i) {
    x *= 69069u;
    state[i] = x;
  }
  left = 0;
}

std::uint32_t RakNetRandom::ReloadMT() {
  // left starts at -1, so the first unseeded draw arrives here with -2; after SeedMT or a used-up
  // block it is -1.
  if (left < -1) SeedMT(kDefaultSeed);
  left = N - 1;
  next = state + 1;
  unsigned k = 0;
  for (; k < N - M; ++k) state[k] = Twist(state[k + M], state[k], state[k + 1]);
  // The index wraps from k = 227 on, which reads state[0], already renewed by the loop above, so
  // the order matters.
  for (; k < N - 1; ++k) state[k] = Twist(state[k + M - N], state[k], state[k + 1]);
  state[N - 1] = Twist(state[M - 1], state[N - 1], state[0]);
  return Temper(state[0]);
}

std::uint32_t RakNetRandom::RandomMT() {
  if (--left < 0) return ReloadMT();
  return Temper(*next++);
}

float RakNetRandom::FrandomMT() {
  // In double first: a float cannot hold every 32-bit value, and rounding
  // up must never reach 1.
  const double v = static_cast<double>(RandomMT()) * 2.3283064365386963e-10;
  const float f = static_cast<float>(v);
  // The draw 4294967295 is below 1 as a double but rounds to 1.0f.
  return f < 1.0f ? f : 0.99999994f;
}

void RakNetRandom::FillBufferMT(void* buffer, unsigned int bytes) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (bytes >= 4) {
    const std::uint32_t v = RandomMT();
    std::memcpy(out, &v, 4);
    out += 4;
    bytes -= 4;
  }
  // A tail costs a whole draw: 6 bytes take two numbers and drop half of the second.
  if (bytes > 0) {
    const std::uint32_t v = RandomMT();
    std::memcpy(out, &v, bytes);
  }
}

void seedMT(std::uint32_t seed) { ProcessRandom().SeedMT(seed); }
std::uint32_t randomMT() { return ProcessRandom().RandomMT(); }
float frandomMT() { return ProcessRandom().FrandomMT(); }
void fillBufferMT(void* buffer, unsigned int bytes) { ProcessRandom().FillBufferMT(buffer, bytes); }

}  // namespace RakNet

