#pragma once
// The server directory fuzz_package_cache scans, and the input format it
// reads, shared with make_seeds (which writes inputs from a real scan's cache).
//
// The client packages folder is fixed: a few small files with fixed time
// stamps, so a cache written by one scan matches them in another process.
// Cache records name their source by a hash of its absolute path, which
// differs between folders: in an input, a record's path key below
// kPackageFiles' count stands for that package file and is replaced by its
// real key before cache.data is written.
//
// Input: [flags] [mode] [u16 length, fastdl_list2] [u16 length, cache.data]
// then entries up to the end: [kind] [record index or name] [u16 length, bytes].
//
// A whole scan that encodes a file loads the packager's cipher tables (tens of
// MiB) each time, so only a mode with kWholeScan's bits all set runs one;
// every other input takes the direct way: the cache's readers and writers as
// the scan calls them, with their switches from the input.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace fuzz::package_cache {

inline constexpr const char* kPackageFiles[] = {"index.js", "package2/a.js", "ui/menu.js", "ui/style.css"};

// Flags, the input's first byte.
enum : std::uint8_t {
  kWithHost = 1,            // the configuration names a download host
  kSavedList = 2,           // fastdl_list2 is written
  kSavedListFolder = 4,     // ... as a folder instead
  kIndexFolder = 8,         // cache.data is a folder
  kCacheFolderIsFile = 16,  // resources_fastcache is a regular file
  kNoCacheFolder = 32,      // resources_fastcache does not exist
  kSnapshotFile = 64,       // fastdl_snapshot is a regular file
  kSnapshotLeftovers = 128  // fastdl_snapshot/ holds files of an older snapshot
};

// Mode, the input's second byte.
enum : std::uint8_t {
  kWholeScan = 0xE0,    // a whole scan (the other bits unused)
  kHashValidation = 2,  // (direct) cache entries checked against the source's hash
  kStreaming = 4,       // (direct) cache hits served from the open cache file
  kLinkSnapshot = 8,    // (direct) snapshot files linked to the cache files
};

// Entry kinds (low two bits of the entry's first byte).
enum : std::uint8_t {
  kRecordFile = 0,    // the cache file a record of cache.data names
  kRecordFolder = 1,  // a folder under that name
  kStrayFile = 2,     // a file under one of kStrayNames
  kRenamedFile = 3,   // the record's cache file under another file number
};
inline constexpr const char* kStrayNames[] = {"stray.bin", "cache.data.part", "0_0_0.bin", "x", "sub/y.bin"};

inline std::string FileBytes(std::size_t index) {
  switch (index) {
    case 0: return "require('./ui/menu.js');\n" + std::string(500, 'i');
    case 1: return "bundled";
    case 2: {
      std::mt19937 random(1);
      std::string bytes(3000, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      return bytes;
    }
    default: return "body { color: red; }";
  }
}

// Writes client_packages/ under `root` with the fixed time stamps.
inline void WritePackages(const std::filesystem::path& root) {
  const auto stamp = std::filesystem::file_time_type(std::chrono::seconds(1700000000));
  for (std::size_t i = 0; i < std::size(kPackageFiles); ++i) {
    const std::filesystem::path path = root / "client_packages" / kPackageFiles[i];
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << FileBytes(i);
    std::filesystem::last_write_time(path, stamp);
  }
}

// Builds inputs (make_seeds).
class Builder {
 public:
  explicit Builder(std::uint8_t flags, std::uint8_t mode, const std::vector<std::uint8_t>& savedList = {},
                   const std::vector<std::uint8_t>& index = {}) {
    bytes_.push_back(flags);
    bytes_.push_back(mode);
    Block(savedList);
    Block(index);
  }
  Builder& Entry(std::uint8_t kind, std::uint8_t which, const std::vector<std::uint8_t>& bytes = {}) {
    bytes_.push_back(kind);
    bytes_.push_back(which);
    Block(bytes);
    return *this;
  }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  void Block(const std::vector<std::uint8_t>& bytes) {
    bytes_.push_back(static_cast<std::uint8_t>(bytes.size()));
    bytes_.push_back(static_cast<std::uint8_t>(bytes.size() >> 8));
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 65535));
  }
  std::vector<std::uint8_t> bytes_;
};

}  // namespace fuzz::package_cache
