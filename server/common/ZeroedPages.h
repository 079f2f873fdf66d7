#pragma once
// A block that reads as zeros from the start but costs resident memory only
// for the pages written: the system hands out zero pages and makes each one
// resident when it is first written. For tables sized at start-up for every
// player slot, of which a server touches what its players use.

#include <cstddef>

namespace qor {

class ZeroedPages {
 public:
  ZeroedPages() = default;
  // Throws std::bad_alloc when the system refuses the block.
  explicit ZeroedPages(std::size_t bytes);
  ZeroedPages(ZeroedPages&& other) noexcept;
  ZeroedPages& operator=(ZeroedPages&& other) noexcept;
  ZeroedPages(const ZeroedPages&) = delete;
  ZeroedPages& operator=(const ZeroedPages&) = delete;
  ~ZeroedPages();

  std::byte* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void Release() noexcept;

  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace qor
