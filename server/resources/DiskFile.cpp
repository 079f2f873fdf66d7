/*
 * Reads regular files by position and lays replacement bytes over what the disk holds, without
 * changing the file itself. ReadAt merges the two, and hashing, copying and the slow path of
 * SendTo go through it, so they see the same content. SendTo lets the kernel copy straight from
 * the file when no replacement touches the range. Written files go through a temporary neighbour
 * that is renamed at the end.
 */
#include "server/resources/DiskFile.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "server/common/NameHash.h"

namespace server {

namespace {

constexpr std::size_t kCopyPiece = 1u << 20;

std::runtime_error WriteError(const std::filesystem::path& target) {
  return std::runtime_error("cannot write " + target.string() + ": " + std::strerror(errno));
}

// Writes to a file beside `target` and renames it into place, so a file
// under the final name is always whole.
class FileWriter {
 public:
  explicit FileWriter(const std::filesystem::path& target) : target_(target), temporary_(target) {
    temporary_ += ".part";
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw WriteError(target_);
  }
  ~FileWriter() {
    // Still open means Finish was not reached, for example because a read threw, so the partial
    // file is removed.
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(temporary_.c_str());
    }
  }
  void Write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw WriteError(target_);
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
  }
  void Finish() {
    // Clearing fd_ first keeps the destructor from closing the descriptor a second time.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
      // The unlink may overwrite errno, which WriteError needs for its message.
      const int error = errno;
      ::unlink(temporary_.c_str());
      errno = error;
      throw WriteError(target_);
    }
  }

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
};

}  // namespace

std::shared_ptr<DiskFile> DiskFile::Open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd < 0 ? nullptr : FromDescriptor(fd);
}

// Takes ownership of fd: it is closed here on failure, else by the DiskFile. The size is the one
// found at this moment.
std::shared_ptr<DiskFile> DiskFile::FromDescriptor(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<DiskFile>(new DiskFile(fd, static_cast<std::uint64_t>(status.st_size)));
}

DiskFile::~DiskFile() { ::close(fd_); }

// Fills the whole span or returns false, also when the file ends early. pread leaves the
// descriptor's file position alone, so reads don't disturb each other.
bool DiskFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  const std::uint64_t end = offset + bytes.size();
  for (const Range& range : overlays_) {
    // Copies just the overlap. Reading 50 bytes at 100 with 10 replacement bytes at 120 gives from
    // 120 and to 130, so they land at buffer position 20. Where ranges overlap, the one added last
    // wins.
    const std::uint64_t from = std::max(offset, range.offset);
    const std::uint64_t to = std::min(end, range.offset + range.bytes.size());
    if (from >= to) continue;
    std::memcpy(bytes.data() + (from - offset), range.bytes.data() + (from - range.offset), to - from);
  }
  return true;
}

// Sends at most 1 MiB a call and may send less; the caller goes on from the returned count. On -1
// the reason is in errno.
long DiskFile::SendTo(int socket, std::uint64_t offset, std::uint64_t count) const {
  constexpr std::uint64_t kPiece = 1u << 20;
  const std::uint64_t length = std::min(count, kPiece);
  const bool overlaid = std::any_of(overlays_.begin(), overlays_.end(), [&](const Range& range) {
    return range.offset < offset + length && offset < range.offset + range.bytes.size();
  });
  if (!overlaid) {
    off_t at = static_cast<off_t>(offset);
    const ssize_t n = ::sendfile(socket, fd_, &at, static_cast<std::size_t>(length));
    // Zero means no byte was left at this offset; sendfile sets no errno for that, so one is
    // supplied.
    if (n == 0) errno = EIO;
    return n > 0 ? static_cast<long>(n) : -1;
  }
  // Rare (archives the packager rewrote): through a small buffer.
  std::uint8_t buffer[65536];
  const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof buffer));
  if (!ReadAt(offset, std::span(buffer, piece))) {
    errno = EIO;
    return -1;
  }
  // A full socket gives -1 at once instead of blocking, and a closed one raises no SIGPIPE.
  return static_cast<long>(::send(socket, buffer, piece, MSG_NOSIGNAL | MSG_DONTWAIT));
}

// Nothing locks the list, so overlays must be in place before other threads read the file.
void DiskFile::Overlay(std::uint64_t offset, std::vector<std::uint8_t> bytes) {
  overlays_.push_back(Range{offset, std::move(bytes)});
}

// The piece size must be above zero, since the loop advances by it: 10 bytes in pieces of 4 are
// read as 4, 4 and 2. A failed read gives all bits set instead of a digest.
std::uint64_t DiskFile::Hash(std::uint64_t count, std::size_t piece) const {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(count, piece)));
  qor::BytesHasher hasher;
  bool ok = true;
  for (std::uint64_t at = 0; at < count && ok; at += piece) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(piece, count - at));
    ok = ReadAt(at, std::span(buffer.data(), length));
    if (ok) hasher.Update(buffer.data(), length);
  }
  return ok ? hasher.Digest() : ~0ull;
}

// Writes the first count bytes with the overlays applied. If a read or write throws, the target
// keeps its earlier content.
void DiskFile::CopyTo(const std::filesystem::path& target, std::uint64_t count) const {
  FileWriter writer(target);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(count, kCopyPiece)));
  for (std::uint64_t at = 0; at < count; at += kCopyPiece) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyPiece, count - at));
    if (!ReadAt(at, std::span(buffer.data(), length)))
      throw std::runtime_error("cannot read the bytes of " + target.string());
    writer.Write(std::span(buffer.data(), length));
  }
  writer.Finish();
}

void WriteWholeFile(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  FileWriter writer(target);
  writer.Write(bytes);
  writer.Finish();
}

}  // namespace server
