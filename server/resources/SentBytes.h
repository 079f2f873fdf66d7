#pragma once
// The bytes of a served file as they go out. Either taken over from the
// vector they were read into, or written straight into a buffer made for
// them: a large one is mapped on its own in huge pages and never zero-filled
// first, since the encoder overwrites every byte it keeps (a file of tens of
// megabytes would otherwise spend most of its encoding in page faults).
//
// Once its bytes are final, a large file moves into a file of its own (Seal):
// the download service then hands its pages to each socket with sendfile
// instead of copying every byte of every download. The move happens in place
// while the bytes are being read and sent (the same address shows the file's
// pages from then on and the copy's pages go), so it can run in the
// background after the files are served, off the encoding's path, and the
// bytes are in memory once.

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace server {

class DiskFile;

class SentBytes {
 public:
  SentBytes() = default;
  explicit SentBytes(std::vector<std::uint8_t> bytes);
  // Room for `capacity` bytes, not initialised; empty when it cannot be had.
  static SentBytes Uninitialized(std::size_t capacity);
  ~SentBytes();
  SentBytes(SentBytes&& other) noexcept;
  SentBytes& operator=(SentBytes&& other) noexcept;
  SentBytes(const SentBytes&) = delete;
  SentBytes& operator=(const SentBytes&) = delete;

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // Mapped on its own (the large buffers), so Resize gives unused room back.
  bool mapped() const { return mapped_ != 0; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }
  // Keeps the first `size` bytes (at most the capacity) and gives the unused
  // rest of a mapped buffer back. Not once sealed.
  void Resize(std::size_t size);
  // The bytes are final: a buffer mapped on its own of kSealFrom bytes or
  // more moves into a new unlinked file in `folder` (an in-memory file when
  // none is given or the folder takes none), which then shows at the same
  // address, so data() keeps giving the same bytes throughout and afterwards.
  // Any thread may read or send the bytes meanwhile, and file() is set only
  // once the file holds all of them. Other buffers, or when no file can be
  // had, stay as they are. One call at a time; later calls do nothing.
  void Seal(const std::filesystem::path& folder = {}) const;
  static constexpr std::size_t kSealFrom = 1u << 20;
  // The file holding the bytes once sealed, else null; lives as long as this.
  const DiskFile* file() const { return file_.load(std::memory_order_acquire); }

  // Equal bytes.
  friend bool operator==(const SentBytes& a, const SentBytes& b) { return Equal(a, b.data_, b.size_); }
  friend bool operator==(const SentBytes& a, const std::vector<std::uint8_t>& b) {
    return Equal(a, b.data(), b.size());
  }

 private:
  static bool Equal(const SentBytes& a, const std::uint8_t* bytes, std::size_t size) {
    return a.size_ == size && (size == 0 || std::memcmp(a.data_, bytes, size) == 0);
  }
  void Release() noexcept;
  std::vector<std::uint8_t> vector_;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t mapped_ = 0;  // bytes mapped for this buffer, 0 when not mapped
  bool allocated_ = false;  // from new[]
  // Once sealed: what the mapping shows. The owner is set before the pointer
  // is published.
  mutable std::shared_ptr<const DiskFile> fileOwner_;
  mutable std::atomic<const DiskFile*> file_{nullptr};
  mutable std::atomic<bool> sealing_{false};
};

}  // namespace server
