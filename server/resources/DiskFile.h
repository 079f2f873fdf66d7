#pragma once
// A served file kept on disk: the operator's large file, or a start-up cache
// file. It is opened read-only and read only at positions, so any number of
// downloads read it at once without sharing a file position. Changes the
// archive packager makes to a file on disk (its rewritten tables of contents)
// are never written into it: they stay here and are laid over the bytes
// wherever the file is read, so hashes, downloads, the cache and the snapshot
// all see the bytes as sent.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace server {

class DiskFile {
 public:
  // Null when the file cannot be opened for reading.
  static std::shared_ptr<DiskFile> Open(const std::filesystem::path& path);
  // The regular file open at `fd`, which it takes over (closed when it is
  // not one); null then.
  static std::shared_ptr<DiskFile> FromDescriptor(int fd);
  ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // Size when opened.
  std::uint64_t Size() const { return size_; }
  // Reads `bytes.size()` bytes at `offset` with the overlays laid over them;
  // false when the file holds fewer.
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const;
  // Every later read sees `bytes` at `offset` (a later overlay wins where two
  // meet). Only while the file is being prepared, before it is shared.
  void Overlay(std::uint64_t offset, std::vector<std::uint8_t> bytes);
  // Writes what the non-blocking `socket` takes of the `count` bytes at
  // `offset` (overlays laid over them), straight from the page cache where
  // no overlay lies; as send(2): the count written, or -1 with errno (EIO
  // when the file holds fewer bytes).
  long SendTo(int socket, std::uint64_t offset, std::uint64_t count) const;
  // XXH64 (seed 0) of the first `count` bytes read in pieces of `piece`
  // bytes; all bits set when they cannot be read.
  std::uint64_t Hash(std::uint64_t count, std::size_t piece) const;
  // Copies the first `count` bytes into a new file at `target` (replacing
  // it); throws std::runtime_error naming the file when that fails.
  void CopyTo(const std::filesystem::path& target, std::uint64_t count) const;

 private:
  explicit DiskFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  struct Range {
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
  };
  int fd_;
  std::uint64_t size_;
  std::vector<Range> overlays_;
};

// Writes `bytes` to `target` (replacing it) and checks every byte went out;
// throws std::runtime_error naming the file when not.
void WriteWholeFile(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace server
