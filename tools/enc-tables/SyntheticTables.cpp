#include "SyntheticTables.h"

#include <zstd.h>

#include <array>
#include <fstream>
#include <stdexcept>

namespace zavo_tools {

namespace {

constexpr std::size_t kTableBytes = 54062192;
constexpr std::size_t kKeyTable = 32, kKeyBytes = 272, kKeyCount = 101;
constexpr std::size_t kDecryptTables = 27504, kEncryptTables = 306032, kNameTable = 584560;
constexpr std::size_t kByteTables = 584816, kGroupBytes = 196608;

using Substitution = std::array<std::uint8_t, 256>;

struct Random {
  std::uint32_t state;
  std::uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

// An arbitrary byte permutation: v -> ((v ^ a) * odd + b) mod 256.
Substitution MakeSubstitution(Random& random) {
  const std::uint8_t a = random.Next(), b = random.Next(), odd = random.Next() | 1;
  Substitution s;
  for (int v = 0; v < 256; ++v) s[v] = static_cast<std::uint8_t>(((v ^ a) * odd + b) & 0xFF);
  return s;
}

Substitution Invert(const Substitution& s) {
  Substitution inverse;
  for (int v = 0; v < 256; ++v) inverse[s[v]] = static_cast<std::uint8_t>(v);
  return inverse;
}

void PutWord(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A lookup table whose word puts the substituted byte back at its row, so a
// straight lookup substitutes every byte in place and a shifted one moves
// byte (column c, row r) to word (c + r) mod 4, row r.
void PutLookupTable(std::vector<std::uint8_t>& out, std::size_t at, int position, const Substitution& s) {
  for (int v = 0; v < 256; ++v) PutWord(out, at + 4 * v, static_cast<std::uint32_t>(s[v]) << (8 * (position % 4)));
}

// A byte-table group whose output is s applied to byte `row` of the word it
// reads, the inverse of the shifted lookup above.
void PutByteGroup(std::vector<std::uint8_t>& out, std::size_t at, int row, const Substitution& s) {
  std::uint8_t* third = out.data() + at;
  std::uint8_t* second = third + 65536;
  std::uint8_t* first = third + 131072;
  for (int j = 0; j < 256; ++j)
    for (int v = 0; v < 256; ++v) {
      third[256 * j + v] = static_cast<std::uint8_t>(row == 0 ? (j == 0 ? s[v] : j) : j);
      second[256 * j + v] = static_cast<std::uint8_t>(row == 1 ? (j == 0 ? s[v] : 0) : (row == 0 ? 0 : j));
    }
  for (int a3 = 0; a3 < 256; ++a3)
    for (int a2 = 0; a2 < 256; ++a2)
      first[a2 + 256 * a3] = row == 2 ? s[a2] : row == 3 ? s[a3] : 0;
}

}  // namespace

std::vector<std::uint8_t> MakeSyntheticTables(std::uint32_t seed) {
  std::vector<std::uint8_t> out(kTableBytes, 0);
  Random random{seed ? seed : 1};
  for (std::size_t i = 0; i < kKeyBytes * kKeyCount; ++i) out[kKeyTable + i] = static_cast<std::uint8_t>(random.Next());
  for (int round = 0; round < 17; ++round)
    for (int position = 0; position < 16; ++position) {
      const Substitution s = MakeSubstitution(random);
      const std::size_t table = 1024 * (16 * round + position);
      PutLookupTable(out, kEncryptTables + table, position, s);
      PutLookupTable(out, kDecryptTables + table, position, Invert(s));
      PutByteGroup(out, kByteTables + kGroupBytes * (16 * round + position), position % 4, s);
    }
  for (int v = 0; v < 256; ++v)
    out[kNameTable + v] = static_cast<std::uint8_t>(v >= 'A' && v <= 'Z' ? v - 'A' + 'a' : v == '\\' ? '/' : v);
  return out;
}

std::vector<std::uint8_t> CompressTables(const std::vector<std::uint8_t>& tables) {
  std::vector<std::uint8_t> packed(ZSTD_compressBound(tables.size()));
  const std::size_t size = ZSTD_compress(packed.data(), packed.size(), tables.data(), tables.size(), 3);
  if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
  packed.resize(size);
  return packed;
}

bool WriteSyntheticTables(const std::string& path, std::uint32_t seed) {
  const std::vector<std::uint8_t> packed = CompressTables(MakeSyntheticTables(seed));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
  return static_cast<bool>(out.flush());
}

}  // namespace zavo_tools
