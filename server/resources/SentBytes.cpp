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

// Below this a buffer comes from the heap; from here on it is mapped on its
// own, so every buffer large enough to be sealed can be sealed in place.
constexpr std::size_t kMapFrom = SentBytes::kSealFrom;
constexpr std::size_t kHugePage = 2u << 20;

std::size_t RoundUp(std::size_t value, std::size_t to) { return (value + to - 1) / to * to; }

// A new empty file only this process can reach: unlinked in `folder`, or in
// memory (then sealable) when no folder is given or it takes no such file.
int OpenPrivateFile(const std::filesystem::path& folder, bool& inMemory) {
  if (!folder.empty()) {
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      inMemory = false;
      return fd;
    }
  }
  inMemory = true;
  return memfd_create("served-file", MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

// Writes `size` bytes into the file `fd` (pages the kernel makes as it
// copies, with no fault per page).
bool Fill(int fd, const std::uint8_t* bytes, std::size_t size) {
  constexpr std::size_t kPiece = 8u << 20;
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = pwrite(fd, bytes + done, std::min(kPiece, size - done), static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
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
  fileOwner_ = std::move(other.fileOwner_);
  file_.store(other.file_.exchange(nullptr));
  sealing_.store(other.sealing_.exchange(false));
  return *this;
}

void SentBytes::Resize(std::size_t size) {
  if (file()) return;
  size_ = std::min(size, capacity_);
  if (mapped_ == 0) return;
  const std::size_t keep = RoundUp(std::max<std::size_t>(size_, 1), kHugePage);
  if (keep < mapped_) {
    munmap(data_ + keep, mapped_ - keep);
    mapped_ = keep;
    capacity_ = std::min(capacity_, keep);
  }
}

void SentBytes::Seal(const std::filesystem::path& folder) const {
  if (mapped_ == 0 || size_ < kSealFrom || sealing_.exchange(true)) return;
  bool inMemory = false;
  const int fd = OpenPrivateFile(folder, inMemory);
  if (fd < 0) return;
  // An in-memory file is sealed: never written, grown or shrunk again, so the
  // mapping and every sendfile see these bytes. An unlinked file has no name
  // anyone could open it by.
  const std::size_t shown = RoundUp(size_, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
  const bool whole = Fill(fd, data_, size_) &&
                     (!inMemory || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0);
  // The file's pages take the copy's place under the same addresses in one
  // step: a reader meanwhile sees either, and both hold the same bytes.
  if (!whole || mmap(data_, shown, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
    close(fd);
    return;  // the bytes stay where they are and go out by copy
  }
  // The rest of the mapping past the file's last page holds nothing now; its
  // pages go, the addresses stay reserved until Release.
  if (mapped_ > shown) madvise(data_ + shown, mapped_ - shown, MADV_DONTNEED);
  fileOwner_ = DiskFile::FromDescriptor(fd);
  file_.store(fileOwner_.get(), std::memory_order_release);
}

void SentBytes::Release() noexcept {
  if (mapped_ != 0) munmap(data_, mapped_);
  else if (allocated_) delete[] data_;
  vector_ = {};
  data_ = nullptr;
  size_ = capacity_ = mapped_ = 0;
  allocated_ = false;
  file_.store(nullptr);
  fileOwner_.reset();
  sealing_.store(false);
}

}  // namespace server
