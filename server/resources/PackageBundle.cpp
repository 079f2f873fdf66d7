// The package2 folder travels as one bundle: entries keyed by the hash of the
// normalised relative name, then the files' bytes back to back.

#include <cstring>
#include <fstream>

#include "server/common/NameHash.h"
#include "server/resources/ResourceTransfer.h"

namespace server {

namespace {

// The model hash's byte mapping: A-Z to a-z, backslash to slash.
std::string NormaliseName(std::string_view name) {
  std::string out(name);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    else if (ch == '\\') ch = '/';
  }
  return out;
}

struct Entry {
  std::uint64_t nameHash;
  std::vector<std::uint8_t> bytes;
  std::uint64_t dataHash;
};

void Put64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ResourceTransfer::BuildPackageBundle(
    const std::filesystem::path& package2, const std::vector<std::filesystem::path>& files) {
  if (files.empty()) return std::nullopt;
  const std::size_t prefix = std::filesystem::absolute(package2).string().size() + 1;
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  try {
    for (const auto& path : files) {
      const std::string text = path.string();
      const std::uint64_t size = std::filesystem::file_size(path);
      Entry entry;
      entry.nameHash = qor::NameHashRt(NormaliseName(text.size() > prefix ? text.substr(prefix) : std::string()));
      std::ifstream in(path, std::ios::binary);
      if (!in) return std::nullopt;
      entry.bytes.resize(size);
      {
        std::lock_guard reading(FileReadLock());
        in.read(reinterpret_cast<char*>(entry.bytes.data()), static_cast<std::streamsize>(size));
        // A file that shrank or failed part-way would put bytes of no file
        // into the bundle: the whole bundle is dropped instead.
        if (static_cast<std::uint64_t>(in.gcount()) != size) return std::nullopt;
      }
      entry.dataHash = qor::HashBytes(entry.bytes.data(), entry.bytes.size());
      total += size;
      entries.push_back(std::move(entry));
    }

    const std::uint64_t count = entries.size();
    std::vector<std::uint8_t> bundle(8 + 32 * count + total + (8 - total % 8), 0);
    Put64(bundle, 0, count);
    std::uint64_t offset = 8 + 32 * count;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      Entry& entry = entries[i];
      const std::size_t at = 8 + 32 * i;
      Put64(bundle, at, entry.nameHash);
      Put64(bundle, at + 8, entry.bytes.size());
      Put64(bundle, at + 16, entry.dataHash);
      Put64(bundle, at + 24, offset);
      if (!entry.bytes.empty()) std::memcpy(bundle.data() + offset, entry.bytes.data(), entry.bytes.size());
      offset += entry.bytes.size();
      std::vector<std::uint8_t>().swap(entry.bytes);
    }
    return bundle;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace server
