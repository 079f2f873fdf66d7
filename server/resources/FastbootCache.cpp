// The start-up cache: index format, file names, the check of a cached file
// against its source, and the writing of the cache after a scan.

#include "server/resources/FastbootCache.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <set>

#include "server/resources/DiskFile.h"
#include "server/resources/ResourceTransfer.h"

namespace fs = std::filesystem;

namespace server {

namespace {

// Builds the value from the highest byte down, so the result doesn't depend on the machine's byte
// order: bytes 01 02 followed by six zeros give 0x0201, which is 513. The caller must have eight
// readable bytes at `at`.
std::uint64_t Read64(const std::uint8_t* at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

// The inverse of Read64, lowest byte first; the two must keep the same order or existing indexes
// become unreadable.
void Put64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::string Hex(std::uint64_t value) {
  // Room for the 16 digits of a full 64-bit value and the terminator. No leading zeros are
  // written, so 255 becomes "ff".
  char text[17];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::uint64_t PathKey(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  // Resolving needs the file to exist. Where it does, different spellings of one path (links,
  // "..") share a key; the fallback keeps the spelling as given.
  if (error) canonical = fs::absolute(path, error);
  return std::hash<std::string>{}(canonical.string());
}

std::uint64_t LastWriteMilliseconds(const fs::path& path) {
  std::error_code error;
  const fs::file_time_type time = fs::last_write_time(path, error);
  if (error) return 0;
  // The epoch of file_clock depends on the platform, so the time is converted to the system clock
  // first. The cast below drops fractions, so two times within the same millisecond compare equal.
  const auto since = std::chrono::file_clock::to_sys(time).time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::vector<FastbootCacheRecord> ParseFastbootIndex(std::span<const std::uint8_t> bytes) {
  std::vector<FastbootCacheRecord> records;
  if (bytes.size() < 4 || (bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24) !=
                              kFastbootMagic)
    return records;
  // Records start right after the four magic bytes. An image of 140 bytes gives records at 4 and
  // 68; one at 132 would end at 196, so the last 8 bytes are ignored.
  for (std::size_t at = 4; at + kFastbootRecordBytes <= bytes.size(); at += kFastbootRecordBytes) {
    const std::uint8_t* r = bytes.data() + at;
    // Positional: the offsets must follow both the field order of FastbootCacheRecord and the
    // order FormatFastbootIndex writes.
    records.push_back({Read64(r), Read64(r + 8), Read64(r + 16), Read64(r + 24), Read64(r + 32), Read64(r + 40),
                       Read64(r + 48), Read64(r + 56)});
  }
  return records;
}

std::vector<std::uint8_t> FormatFastbootIndex(std::span<const FastbootCacheRecord> records) {
  std::vector<std::uint8_t> out;
  out.reserve(4 + records.size() * kFastbootRecordBytes);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(kFastbootMagic >> (8 * i)));
  for (const FastbootCacheRecord& r : records)
    for (std::uint64_t value :
         {r.pathKey, r.lastWriteTime, r.size, r.sentSize, r.fileHash, r.sentHash, r.contentHash, r.fileNumber})
      Put64(out, value);
  return out;
}

std::string FastbootCacheFileName(std::uint64_t pathKey, std::uint64_t size, std::uint64_t sentSize,
                                  std::uint64_t sentHash, std::uint64_t fileNumber) {
  // The sums wrap at 64 bits. Path key 0x10, size 0x20, sent size 5, sent hash 0xa and number 3
  // give "30_f_3.bin" in the cache folder. Lookup and writing must both pass the same five values
  // to meet at one file.
  return std::string(kFastbootFolder) + "/" + Hex(pathKey + size) + "_" + Hex(sentSize + sentHash) + "_" +
         Hex(fileNumber) + ".bin";
}

std::uint64_t ResourceTransfer::HashFile(const DiskFile* stream, std::uint64_t count) {
  return stream ? stream->Hash(count, 32u << 20) : ~0ull;
}

// Gives the same value as HashFile, but holds the shared read lock for the whole file, so callers
// of this method read one after another, and in smaller pieces.
std::uint64_t ResourceTransfer::HashFileLocked(const DiskFile* stream, std::uint64_t count) {
  if (!stream) return ~0ull;
  std::lock_guard reading(FileReadLock());
  return stream->Hash(count, 8u << 20);
}

std::shared_ptr<ResourceTransfer::resourceInfo_t> ResourceTransfer::AddDiskResource(
    std::string name, std::shared_ptr<const DiskFile> stream, std::uint64_t size, std::uint64_t fileNumber) {
  auto info = std::make_shared<resourceInfo_t>();
  info->name = std::move(name);
  info->head = OkHead(size);
  info->size = info->sentSize = size;
  // The file is sent as it is stored, so one hash serves for both. It must be taken before
  // `stream` is moved away below.
  info->fileHash = info->sentHash = HashFileLocked(stream.get(), size);
  info->fileNumber = fileNumber;
  info->stream = std::move(stream);
  info->raw = true;
  return info;
}

// The sent bytes lie in memory, in a file behind `data`, or in `stream`. The last branch
// dereferences `stream` unchecked, so callers make sure that one of the two is set.
void ResourceTransfer::CopySentBytes(const resourceInfo_t& file, const fs::path& target) {
  if (file.data && !file.data->file())
    WriteWholeFile(target, std::span(file.data->data(), static_cast<std::size_t>(file.sentSize)));
  else if (file.data)
    file.data->file()->CopyTo(target, file.sentSize);
  else
    file.stream->CopyTo(target, file.sentSize);
}

std::shared_ptr<ResourceTransfer::resourceInfo_t> ResourceTransfer::LoadFromFastbootCache(
    std::string name, std::shared_ptr<const DiskFile> cacheFile, const FastbootCacheRecord& record, bool raw,
    std::uint64_t fileNumber, bool streaming) {
  // A cache file shorter than its record says cannot give the bytes.
  if (!cacheFile || cacheFile->Size() < record.sentSize) return nullptr;
  auto info = std::make_shared<resourceInfo_t>();
  if (streaming) {
    // The bytes stay on disk and `data` stays empty, so downloads read from the cache file itself.
    info->stream = std::move(cacheFile);
  } else {
    // Every byte is read over: no zero-fill first.
    SentBytes bytes = SentBytes::Uninitialized(static_cast<std::size_t>(record.sentSize));
    if (bytes.size() != record.sentSize) return nullptr;
    if (!cacheFile->ReadAt(0, std::span(bytes.data(), bytes.size()))) return nullptr;
    info->data = std::make_shared<const SentBytes>(std::move(bytes));
  }
  info->name = std::move(name);
  // The head announces the bytes that go out, so it takes the sent size, not the source's size.
  info->head = OkHead(record.sentSize);
  info->size = record.size;
  info->sentSize = record.sentSize;
  info->fileHash = record.fileHash;
  info->sentHash = record.sentHash;
  // The number in the current list, which may differ from the one in the record.
  info->fileNumber = fileNumber;
  info->raw = raw;
  return info;
}

std::shared_ptr<ResourceTransfer::resourceInfo_t> ResourceTransfer::UseFastbootCache(
    const FastbootCacheRecord& record, const CacheCheck& check, ContentHashes& hashes) {
  std::error_code error;
  fs::path cacheFile = FastbootCacheFileName(record.pathKey, record.size, record.sentSize, record.sentHash,
                                             record.fileNumber);
  if (!fs::exists(cacheFile, error)) return nullptr;
  // A different size already proves the source changed, so neither its time nor its content is
  // looked at.
  if (record.size != check.size) {
    fs::remove(cacheFile, error);
    return nullptr;
  }
  const bool timeMatches = LastWriteMilliseconds(check.source) == record.lastWriteTime;
  bool valid = timeMatches;
  if (check.hashValidation) {
    std::uint64_t content = record.contentHash;
    // A matching time lets the recorded hash stand without reading the source. Otherwise the
    // content decides, so a file that was only touched, or copied again unchanged, keeps its
    // cache.
    if (!timeMatches) {
      const std::shared_ptr<DiskFile> source = DiskFile::Open(check.source);
      content = HashFile(source.get(), check.size);
    }
    // Kept even when the check fails, so WriteFastbootCache needn't read the source again.
    hashes[record.pathKey] = content;
    valid = content == record.contentHash;
  }
  if (!valid) {
    fs::remove(cacheFile, error);
    return nullptr;
  }
  // The number is part of the name: a file that moved from 7 to 5 in the list has its "_7.bin"
  // renamed to "_5.bin", where the writer will look for it.
  if (record.fileNumber != check.fileNumber) {
    const fs::path renamed =
        FastbootCacheFileName(record.pathKey, record.size, record.sentSize, record.sentHash, check.fileNumber);
    fs::rename(cacheFile, renamed, error);
    if (!error) cacheFile = renamed;
  }
  std::shared_ptr<resourceInfo_t> info;
  // `error` is set here only when the rename failed; the cache file is then given up like an
  // unreadable one.
  if (!error) info = LoadFromFastbootCache(check.name, DiskFile::Open(cacheFile), record, check.raw, check.fileNumber,
                                           check.streaming);
  if (!info) {
    PrintFileWarning(check.source.string(), " fastboot cache was ignored (unable to read).");
    // Not left for the writer to find under the same name and keep.
    fs::remove(cacheFile, error);
  }
  return info;
}

void ResourceTransfer::WriteFastbootCache(const fs::path& packages, const ServedSet& set,
                                          const ContentHashes& hashes, bool hashValidation, bool streaming) {
  // The index lies in the folder swept at the end, so it is listed first or the sweep would delete
  // it.
  std::set<fs::path> keep{fs::absolute(kFastbootIndex)};
  fs::create_directories(kFastbootFolder);
  std::vector<FastbootCacheRecord> records;
  for (const Resource& file : set.resources) {
    if (file->generated || !(file->data || (streaming && file->stream))) continue;
    const fs::path source = packages / file->name;
    FastbootCacheRecord record{PathKey(source), LastWriteMilliseconds(source), file->size, file->sentSize,
                               file->fileHash, file->sentHash, 0, file->fileNumber};
    const fs::path cacheFile =
        FastbootCacheFileName(record.pathKey, file->size, file->sentSize, file->sentHash, file->fileNumber);
    keep.insert(fs::absolute(cacheFile));
    std::error_code error;
    // A file already there with the right length is kept without comparing bytes, since its name
    // carries the sent hash; one cut short is written again.
    if (!fs::exists(cacheFile, error) || fs::file_size(cacheFile, error) != file->sentSize)
      CopySentBytes(*file, cacheFile);
    if (hashValidation) {
      if (const auto found = hashes.find(record.pathKey); found != hashes.end()) {
        record.contentHash = found->second;
      } else {
        const std::shared_ptr<DiskFile> disk = DiskFile::Open(source);
        record.contentHash = HashFile(disk.get(), disk ? disk->Size() : 0);
      }
    }
    records.push_back(record);
  }
  // Written after the cache files it refers to and before the sweep: if a write throws, no old
  // file has been removed yet.
  WriteWholeFile(kFastbootIndex, FormatFastbootIndex(records));

  for (const auto& entry : fs::directory_iterator(kFastbootFolder)) {
    std::error_code error;
    if (entry.is_directory(error)) continue;
    // Subfolders and empty files are left alone; other entries not in `keep` go, such as those of
    // sources no longer served.
    if (entry.is_regular_file(error) && entry.file_size(error) == 0) continue;
    if (!keep.contains(fs::absolute(entry.path()))) fs::remove(entry.path(), error);
  }
}

}  // namespace server
