// The archive block cipher: 17 rounds of table lookups over 16-byte blocks,
// with the keys and tables of bin/enc.dat.

#include "server/resources/VdxEncryptor.h"

#include <zstd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace qor::mods {

namespace {

constexpr char kTablesPath[] = "bin/enc.dat";
// A table file far larger than any compressed form of the tables is not read.
constexpr std::uintmax_t kMaxTableFileBytes = 256u << 20;

// Whole 32-bit words, so the lookup tables are read as what they are.
std::unique_ptr<std::uint32_t[]> g_tables;

const std::uint8_t* Bytes() { return reinterpret_cast<const std::uint8_t*>(g_tables.get()); }

const std::uint32_t* DecryptTable(int round, int position) {
  return g_tables.get() + (VdxEncryptor::kDecryptTables + 1024 * (16 * round + position)) / 4;
}
const std::uint32_t* EncryptTable(int round, int position) {
  return g_tables.get() + (VdxEncryptor::kEncryptTables + 1024 * (16 * round + position)) / 4;
}
const std::uint8_t* ByteGroup(int round, int position) {
  return Bytes() + VdxEncryptor::kByteTables + VdxEncryptor::kByteGroupBytes * (16 * round + position);
}

using Block = std::uint8_t[16];

void SetWords(Block block, const std::uint32_t (&words)[4]) {
  for (int j = 0; j < 4; ++j)
    for (int b = 0; b < 4; ++b) block[4 * j + b] = static_cast<std::uint8_t>(words[j] >> (8 * b));
}

void XorKey(Block block, const std::uint8_t* key, int round) {
  for (int n = 0; n < 16; ++n) block[n] ^= key[16 * round + n];
}

void StraightLookup(Block block, const std::uint32_t* (&tables)[16]) {
  std::uint32_t words[4];
  for (int j = 0; j < 4; ++j)
    words[j] = tables[4 * j][block[4 * j]] ^ tables[4 * j + 1][block[4 * j + 1]] ^
               tables[4 * j + 2][block[4 * j + 2]] ^ tables[4 * j + 3][block[4 * j + 3]];
  SetWords(block, words);
}

// Byte n (column n / 4, row n % 4) feeds word (column + row) % 4.
void ShiftedLookup(Block block, const std::uint32_t* (&tables)[16]) {
  std::uint32_t words[4] = {};
  for (int n = 0; n < 16; ++n) words[(n / 4 + n % 4) % 4] ^= tables[n][block[n]];
  SetWords(block, words);
}

void ByteTableStep(Block block, int round) {
  Block out;
  for (int n = 0; n < 16; ++n) {
    const std::uint8_t* group = ByteGroup(round, n);
    const int w = (n / 4 + n % 4) % 4;
    const std::uint8_t a0 = block[4 * w], a1 = block[4 * w + 1], a2 = block[4 * w + 2], a3 = block[4 * w + 3];
    const std::uint8_t x = group[131072 + a2 + 256 * a3];
    const std::uint8_t y = group[65536 + 256 * x + a1];
    out[n] = group[256 * y + a0];
  }
  std::memcpy(block, out, 16);
}

void RoundTables(const std::uint32_t* (&tables)[16], const std::uint32_t* (*table)(int, int), int round) {
  for (int n = 0; n < 16; ++n) tables[n] = table(round, n);
}

}  // namespace

TablesMissing::TablesMissing()
    : std::runtime_error(
          "FATAL ERROR: ZAVO Multiplayer package is not complete. Server reinstallation might be required to fix "
          "this error.") {}

VdxEncryptor::VdxEncryptor() {
  if (!LoadTables()) throw TablesMissing();
}

VdxEncryptor& VdxEncryptor::GetInstance() {
  static VdxEncryptor instance;
  return instance;
}

bool VdxEncryptor::LoadTables() {
  if (g_tables) return true;
  std::error_code error;
  if (!std::filesystem::is_directory("bin", error)) return false;
  const std::uintmax_t fileSize = std::filesystem::file_size(kTablesPath, error);
  if (error || fileSize > kMaxTableFileBytes) return false;
  std::ifstream in(kTablesPath, std::ios::binary);
  if (!in) return false;
  std::vector<char> packed(fileSize);
  in.read(packed.data(), static_cast<std::streamsize>(fileSize));
  if (static_cast<std::uintmax_t>(in.gcount()) != fileSize) return false;
  // Not zeroed first: the decompression fills every byte or the load fails.
  auto tables = std::make_unique_for_overwrite<std::uint32_t[]>(kTableBytes / 4);
  const std::size_t unpacked = ZSTD_decompress(tables.get(), kTableBytes, packed.data(), packed.size());
  // Anything but the whole table set would leave the cipher reading
  // undefined tables: such a file counts as missing.
  if (ZSTD_isError(unpacked) || unpacked != kTableBytes) return false;
  g_tables = std::move(tables);
  return true;
}

void VdxEncryptor::UnloadTables() { g_tables.reset(); }

bool VdxEncryptor::TablesLoaded() { return g_tables != nullptr; }

const std::uint8_t* VdxEncryptor::Tables() { return Bytes(); }

const std::uint8_t* VdxEncryptor::Key(int index) { return Bytes() + kKeyTable + kKeyBytes * index; }

std::uint32_t VdxEncryptor::NameHash(const char* name, std::int32_t count) {
  if (count < 1) return 0;
  const std::uint8_t* table = Bytes() + kNameTable;
  std::uint32_t h = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int8_t entry = static_cast<std::int8_t>(table[static_cast<std::int8_t>(name[i])]);
    h += static_cast<std::uint32_t>(static_cast<std::int32_t>(entry));
    h += h * 1024;
    h ^= h >> 6;
  }
  h += h * 8;
  h ^= h >> 11;
  h += h * 32768;
  return h;
}

int VdxEncryptor::KeyIndex(const std::string& name, std::uint32_t size) {
  const std::uint32_t sum = NameHash(name.data(), static_cast<std::int32_t>(name.size())) + size + 61;
  return static_cast<int>(sum % kKeyCount);
}

void VdxEncryptor::EncryptBlocks(std::uint8_t* buffer, std::int32_t length, const std::uint8_t* key) {
  std::uint8_t roundKeys[kKeyBytes];
  std::memcpy(roundKeys, key, kKeyBytes);
  const std::uint32_t* first[16];
  const std::uint32_t* second[16];
  const std::uint32_t* last[16];
  RoundTables(first, EncryptTable, 16);
  RoundTables(second, EncryptTable, 1);
  RoundTables(last, EncryptTable, 0);
  for (std::int32_t at = 0; at + 16 <= length; at += 16) {
    std::uint8_t* block = buffer + at;
    XorKey(block, roundKeys, 16);
    StraightLookup(block, first);
    for (int round = 15; round >= 2; --round) {
      XorKey(block, roundKeys, round);
      ByteTableStep(block, round);
    }
    XorKey(block, roundKeys, 1);
    StraightLookup(block, second);
    XorKey(block, roundKeys, 0);
    StraightLookup(block, last);
  }
}

void VdxEncryptor::DecryptBlocks(std::uint8_t* buffer, std::int32_t length, const std::uint8_t* key) {
  std::uint8_t roundKeys[kKeyBytes];
  std::memcpy(roundKeys, key, kKeyBytes);
  const std::uint32_t* rounds[17][16];
  for (int round = 0; round < 17; ++round) RoundTables(rounds[round], DecryptTable, round);
  for (std::int32_t at = 0; at + 16 <= length; at += 16) {
    std::uint8_t* block = buffer + at;
    StraightLookup(block, rounds[0]);
    XorKey(block, roundKeys, 0);
    StraightLookup(block, rounds[1]);
    XorKey(block, roundKeys, 1);
    for (int round = 2; round <= 15; ++round) {
      ShiftedLookup(block, rounds[round]);
      XorKey(block, roundKeys, round);
    }
    StraightLookup(block, rounds[16]);
    XorKey(block, roundKeys, 16);
  }
}

}  // namespace qor::mods
