#pragma once
// Name hash: XXH64 with seed 0 over a name's bytes. Every name-keyed table of the
// server (configuration keys, command-line options, event names, remote events,
// C# native names) is keyed by it. The constexpr form lets a caller write a key
// as a compile-time constant: `constexpr auto kKey = qor::NameHash("--config");`.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qor {

namespace detail {
inline constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ULL;
inline constexpr std::uint64_t kP2 = 0xC2B2AE3D27D4EB4FULL;
inline constexpr std::uint64_t kP3 = 0x165667B19E3779F9ULL;
inline constexpr std::uint64_t kP4 = 0x85EBCA77C2B2AE63ULL;
inline constexpr std::uint64_t kP5 = 0x27D4EB2F165667C5ULL;

constexpr std::uint64_t Rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

constexpr std::uint64_t Read64(std::string_view s, std::size_t i) {
  std::uint64_t v = 0;
  for (int b = 7; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(s[i + b]);
  return v;
}

constexpr std::uint32_t Read32(std::string_view s, std::size_t i) {
  std::uint32_t v = 0;
  for (int b = 3; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(s[i + b]);
  return v;
}

constexpr std::uint64_t Round(std::uint64_t acc, std::uint64_t input) {
  acc += input * kP2;
  acc = Rotl(acc, 31);
  return acc * kP1;
}

constexpr std::uint64_t MergeRound(std::uint64_t acc, std::uint64_t val) {
  acc ^= Round(0, val);
  return acc * kP1 + kP4;
}

constexpr std::uint64_t Xxh64(std::string_view s, std::uint64_t seed) {
  const std::size_t len = s.size();
  std::size_t i = 0;
  std::uint64_t h;
  if (len >= 32) {
    std::uint64_t v1 = seed + kP1 + kP2, v2 = seed + kP2, v3 = seed, v4 = seed - kP1;
    for (; i + 32 <= len; i += 32) {
      v1 = Round(v1, Read64(s, i));
      v2 = Round(v2, Read64(s, i + 8));
      v3 = Round(v3, Read64(s, i + 16));
      v4 = Round(v4, Read64(s, i + 24));
    }
    h = Rotl(v1, 1) + Rotl(v2, 7) + Rotl(v3, 12) + Rotl(v4, 18);
    h = MergeRound(h, v1);
    h = MergeRound(h, v2);
    h = MergeRound(h, v3);
    h = MergeRound(h, v4);
  } else {
    h = seed + kP5;
  }
  h += len;
  for (; i + 8 <= len; i += 8) {
    h ^= Round(0, Read64(s, i));
    h = Rotl(h, 27) * kP1 + kP4;
  }
  if (i + 4 <= len) {
    h ^= static_cast<std::uint64_t>(Read32(s, i)) * kP1;
    h = Rotl(h, 23) * kP2 + kP3;
    i += 4;
  }
  for (; i < len; ++i) {
    h ^= static_cast<unsigned char>(s[i]) * kP5;
    h = Rotl(h, 11) * kP1;
  }
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  return h;
}
}  // namespace detail

// Compile-time (or constant-folded) name hash. Prefer it for fixed names.
constexpr std::uint64_t NameHash(std::string_view name) { return detail::Xxh64(name, 0); }

// Run-time name hash of outside text, through libxxhash's vectorised XXH64.
std::uint64_t NameHashRt(std::string_view name) noexcept;

// XXH64 of a byte range (file contents, lists); callers pass seed 0.
std::uint64_t HashBytes(const void* data, std::size_t size, std::uint64_t seed = 0) noexcept;

// The same hash (seed 0) of bytes handed over in pieces: equal to HashBytes
// over the pieces joined.
class BytesHasher {
 public:
  BytesHasher();
  ~BytesHasher();
  BytesHasher(const BytesHasher&) = delete;
  BytesHasher& operator=(const BytesHasher&) = delete;
  void Update(const void* data, std::size_t size) noexcept;
  std::uint64_t Digest() const noexcept;

 private:
  struct State;
  State* state_;
};

}  // namespace qor
