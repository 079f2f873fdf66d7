#pragma once
// Builds `.vdx` archives in memory for the packager tests, and a scratch
// server directory holding synthetic cipher tables in bin/enc.dat.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "server/ScratchDir.h"
#include "SyntheticTables.h"

namespace zavo_test {

// A scratch directory that is the working directory while the object lives,
// with bin/enc.dat unless asked otherwise.
class ServerDir {
 public:
  explicit ServerDir(bool withTables = true) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.Path());
    if (withTables) {
      std::filesystem::create_directory("bin");
      zavo_tools::WriteSyntheticTables("bin/enc.dat");
    }
  }
  ~ServerDir() { std::filesystem::current_path(old_); }
  const ScratchDir& Dir() const { return dir_; }
  const std::filesystem::path& Path() const { return dir_.Path(); }

 private:
  ScratchDir dir_;
  std::filesystem::path old_;
};

struct ArchiveEntry {
  enum Kind { kDirectory, kBinary, kResource } kind;
  std::string name;
  std::uint32_t size = 0;      // 24-bit stored size
  std::uint32_t blocks = 0;    // position in 512-byte units
  std::uint32_t word8 = 0;     // bytes 8-11
};

inline void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t Get32(const std::vector<std::uint8_t>& in, std::size_t at) {
  return in[at] | in[at + 1] << 8 | in[at + 2] << 16 | static_cast<std::uint32_t>(in[at + 3]) << 24;
}

// Header, entry table and name table (names packed in entry order, then
// `extraNames` zero bytes), padded with `fill` up to `total` bytes.
inline std::vector<std::uint8_t> MakeArchive(const std::vector<ArchiveEntry>& entries, std::uint32_t word,
                                             std::size_t total, std::uint8_t fill = 0xAB, std::size_t extraNames = 0) {
  std::string names;
  std::vector<std::uint32_t> offsets;
  for (const auto& e : entries) {
    offsets.push_back(static_cast<std::uint32_t>(names.size()));
    names += e.name;
    names += '\0';
  }
  names.append(extraNames, '\0');
  const std::size_t toc = 16 + 16 * entries.size() + names.size();
  std::vector<std::uint8_t> out(std::max(total, toc), fill);
  Put32(out, 0, 0x56445837);
  Put32(out, 4, static_cast<std::uint32_t>(entries.size()));
  Put32(out, 8, static_cast<std::uint32_t>(names.size()));
  Put32(out, 12, word);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const std::size_t at = 16 + 16 * i;
    if (e.kind == ArchiveEntry::kDirectory) {
      Put32(out, at, offsets[i]);
      Put32(out, at + 4, 0x7FFFFF00);
      Put32(out, at + 8, 0);
      Put32(out, at + 12, 0);
      continue;
    }
    out[at] = static_cast<std::uint8_t>(offsets[i]);
    out[at + 1] = static_cast<std::uint8_t>(offsets[i] >> 8);
    out[at + 2] = static_cast<std::uint8_t>(e.size);
    out[at + 3] = static_cast<std::uint8_t>(e.size >> 8);
    out[at + 4] = static_cast<std::uint8_t>(e.size >> 16);
    out[at + 5] = static_cast<std::uint8_t>(e.blocks);
    out[at + 6] = static_cast<std::uint8_t>(e.blocks >> 8);
    out[at + 7] = static_cast<std::uint8_t>((e.blocks >> 16) | (e.kind == ArchiveEntry::kResource ? 0x80 : 0));
    Put32(out, at + 8, e.word8);
    Put32(out, at + 12, 0);
  }
  std::memcpy(out.data() + 16 + 16 * entries.size(), names.data(), names.size());
  return out;
}

// Length of the table of contents after the header.
inline std::size_t TocLength(const std::vector<std::uint8_t>& archive, std::size_t at = 0) {
  return 16 * Get32(archive, at + 4) + Get32(archive, at + 8);
}

}  // namespace zavo_test
