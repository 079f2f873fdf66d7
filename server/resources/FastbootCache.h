#pragma once
// The start-up cache: the encoded bytes of every served file kept in
// resources_fastcache/ with an index, cache.data, so the next start takes a
// file's bytes from there while its source is unchanged.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace server {

// One index record: 64 bytes, little-endian, in this order.
struct FastbootCacheRecord {
  std::uint64_t pathKey = 0;        // PathKey of the source file
  std::uint64_t lastWriteTime = 0;  // of the source, ms since the Unix epoch
  std::uint64_t size = 0;
  std::uint64_t sentSize = 0;
  std::uint64_t fileHash = 0;
  std::uint64_t sentHash = 0;
  std::uint64_t contentHash = 0;  // XXH64 of the source on disk, with hash validation; else 0
  std::uint64_t fileNumber = 0;
};

inline constexpr char kFastbootFolder[] = "resources_fastcache";
inline constexpr char kFastbootIndex[] = "resources_fastcache/cache.data";
inline constexpr std::uint32_t kFastbootMagic = 0xA51FD89F;
inline constexpr std::size_t kFastbootRecordBytes = 64;

// The key a source file is known by: a string hash of its canonical absolute
// path (the absolute path when it cannot be resolved).
std::uint64_t PathKey(const std::filesystem::path& path);

// Last-write time of `path` in ms since the Unix epoch (0 when unknown).
std::uint64_t LastWriteMilliseconds(const std::filesystem::path& path);

// The records of a cache.data image: none unless it begins with the magic;
// a partial last record is dropped.
std::vector<FastbootCacheRecord> ParseFastbootIndex(std::span<const std::uint8_t> bytes);
// The cache.data image of `records`.
std::vector<std::uint8_t> FormatFastbootIndex(std::span<const FastbootCacheRecord> records);

// "resources_fastcache/" + hex(pathKey + size) + "_" + hex(sentSize +
// sentHash) + "_" + hex(fileNumber) + ".bin": a name that changes whenever the
// file's path, size, encoded bytes or number change.
std::string FastbootCacheFileName(std::uint64_t pathKey, std::uint64_t size, std::uint64_t sentSize,
                                  std::uint64_t sentHash, std::uint64_t fileNumber);

}  // namespace server
