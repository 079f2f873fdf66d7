/*
 * Decides whether a file may go to dlopen by reading only its ELF header and program header table.
 * IsLoadableLibraryFile opens the path, takes the size and wraps pread in a callback, through
 * which IsLoadableLibraryImage does the checking. Each offset and count is tested against the file
 * size before it is relied on, and any failed read or test gives false.
 */
#include "server/PluginFile.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qor {

namespace {

using Header = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);

constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
#if defined(__x86_64__)
constexpr ElfW(Half) kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr ElfW(Half) kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr ElfW(Half) kMachine = EM_386;
#else
#error "the machine code of this platform's shared objects is not known here"
#endif

// Whether [offset, offset + length) lies inside a file of `size` bytes.
bool Inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // Subtracts instead of adding, so huge values cannot wrap around. For size 100, offset 90 and
  // length 20, the test is 20 <= 10 and fails.
  return offset <= size && length <= size - offset;
}

template <typename T>
bool ReadRecord(const ReadFileAt& read, std::uint64_t offset, T& record) {
  return read(offset, std::span(reinterpret_cast<std::uint8_t*>(&record), sizeof record));
}

bool IsSharedObjectForThisMachine(const Header& header) {
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == kClass &&
         header.e_ident[EI_DATA] == kByteOrder && header.e_ident[EI_VERSION] == EV_CURRENT &&
         header.e_type == ET_DYN && header.e_machine == kMachine && header.e_version == EV_CURRENT;
}

}  // namespace

bool IsLoadableLibraryImage(std::uint64_t size, const ReadFileAt& read) {
  Header header;
  if (size < sizeof header || !ReadRecord(read, 0, header) || !IsSharedObjectForThisMachine(header)) return false;
  // PN_XNUM would move the count into a section header the loader never reads.
  if (header.e_phentsize != sizeof(ProgramHeader) || header.e_phnum == 0 || header.e_phnum == PN_XNUM) return false;
  // The 16-bit count keeps the table, and the vector below, under 4 MB: at most 65534 entries of
  // 56 bytes on 64-bit.
  const std::uint64_t tableSize = std::uint64_t{header.e_phnum} * sizeof(ProgramHeader);
  if (!Inside(header.e_phoff, tableSize, size)) return false;

  std::vector<ProgramHeader> table(header.e_phnum);
  if (!read(header.e_phoff, std::span(reinterpret_cast<std::uint8_t*>(table.data()), tableSize))) return false;
  bool loads = false;
  for (const ProgramHeader& entry : table) {
    // Tests the size in the file, not in memory: a segment may be larger in memory, with a
    // zero-filled tail that the file does not hold.
    if (!Inside(entry.p_offset, entry.p_filesz, size)) return false;
    loads = loads || entry.p_type == PT_LOAD;
  }
  return loads;
}

bool IsLoadableLibraryFile(const std::filesystem::path& path) {
  // Not blocking: a FIFO named like a library must not hold the start.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat status {};
  bool loadable = false;
  // Asks the open descriptor, not the path, so the size belongs to the same file that is read.
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    const auto readAt = [fd](std::uint64_t offset, std::span<std::uint8_t> out) {
      std::size_t done = 0;
      while (done < out.size()) {
        const ssize_t n = pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended early, for example because it shrank after fstat.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
      }
      return true;
    };
    loadable = IsLoadableLibraryImage(static_cast<std::uint64_t>(status.st_size), readAt);
  }
  close(fd);
  return loadable;
}

}  // namespace qor
