#include "server/resources/SentBytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include "server/resources/DiskFile.h"

namespace server {

namespace {

// Below this a buffer comes from the heap.
constexpr std::size_t kMapFrom = 4u << 20;
constexpr std::size_t kHugePage = 2u << 20;

std::size_t RoundUp(std::size_t value, std::size_t to) { return (value + to - 1) / to * to; }

// Writes `size` bytes into the in-memory file `fd` (pages the kernel makes as
// it copies, with no fault per page) and seals it: never written, grown or
// shrunk again, so its mappings and the sendfile calls reading it always see
// these bytes.
bool FillAndSeal(int fd, const std::uint8_t* bytes, std::size_t size) {
  constexpr std::size_t kPiece = 8u << 20;
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = pwrite(fd, bytes + done, std::min(kPiece, size - done), static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
}

}  // namespace

SentBytes::SentBytes(std::vector<std::uint8_t> bytes)
    : vector_(std::move(bytes)), data_(vector_.data()), size_(vector_.size()), capacity_(vector_.size()) {}

SentBytes SentBytes::Uninitialized(std::size_t capacity) {
  SentBytes bytes;
  if (capacity < kMapFrom) {
    bytes.data_ = new (std::nothrow) std::uint8_t[std::max<std::size_t>(capacity, 1)];
    if (!bytes.data_) return bytes;
    bytes.allocated_ = true;
  } else {
    const std::size_t length = RoundUp(capacity, kHugePage);
    // Reserved, as the heap would: a size the machine cannot hold fails here,
    // not when its pages are first written.
    void* at = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return bytes;
    madvise(at, length, MADV_HUGEPAGE);
    bytes.data_ = static_cast<std::uint8_t*>(at);
    bytes.mapped_ = length;
  }
  bytes.capacity_ = capacity;
  bytes.size_ = capacity;
  return bytes;
}

SentBytes::~SentBytes() { Release(); }

SentBytes::SentBytes(SentBytes&& other) noexcept { *this = std::move(other); }

SentBytes& SentBytes::operator=(SentBytes&& other) noexcept {
  if (this == &other) return *this;
  Release();
  vector_ = std::move(other.vector_);
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  mapped_ = std::exchange(other.mapped_, 0);
  allocated_ = std::exchange(other.allocated_, false);
  file_ = std::move(other.file_);
  return *this;
}

void SentBytes::Resize(std::size_t size) {
  if (file_) return;
  size_ = std::min(size, capacity_);
  if (mapped_ == 0) return;
  const std::size_t keep = RoundUp(std::max<std::size_t>(size_, 1), kHugePage);
  if (keep < mapped_) {
    munmap(data_ + keep, mapped_ - keep);
    mapped_ = keep;
    capacity_ = std::min(capacity_, keep);
  }
}

void SentBytes::Seal() {
  if (file_ || size_ < kSealFrom) return;
  const int fd = memfd_create("served-file", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return;
  std::shared_ptr<const DiskFile> file;
  void* at = MAP_FAILED;
  if (FillAndSeal(fd, data_, size_)) at = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
  if (at != MAP_FAILED) file = DiskFile::FromDescriptor(fd);
  if (!file) {
    if (at != MAP_FAILED) munmap(at, size_);
    else close(fd);
    return;  // the bytes stay where they are and go out by copy
  }
  const std::size_t size = size_;
  Release();
  data_ = static_cast<std::uint8_t*>(at);
  size_ = capacity_ = size;
  mapped_ = size;
  file_ = std::move(file);
}

void SentBytes::Release() noexcept {
  if (mapped_ != 0) munmap(data_, mapped_);
  else if (allocated_) delete[] data_;
  vector_ = {};
  data_ = nullptr;
  size_ = capacity_ = mapped_ = 0;
  allocated_ = false;
  file_.reset();
}

}  // namespace server
