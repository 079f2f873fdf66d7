// The packager every scanned file passes through. Archives arrive from the
// owner's disk, so every table, name and nested position is checked against
// the bytes before it is read; an archive that does not fit is left as it is.

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string_view>

#include "server/common/NameHash.h"
#include "server/resources/DiskFile.h"
#include "server/resources/VdxEncryptor.h"

namespace qor::mods {

namespace {

constexpr std::uint32_t kDirectoryWord = 0x7FFFFF00;

// Lowest byte first. The top byte is widened to unsigned before its shift, so a value of 0x80 or
// more does not run into the sign bit of an int.
std::uint32_t Read32(const std::uint8_t* at) {
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
void Write32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Name and size together choose the cipher key, so both must be the values the archive is known by
// in its parent, or in the path for the outermost one.
struct Archive {
  std::string name;
  std::uint32_t size;
};
// Archives to walk, by absolute byte position in the file.
using WorkList = std::map<std::uint32_t, Archive>;

// The zero-ended name at `offset` of the name table; nothing when it does not
// end inside the table.
bool ReadName(const std::uint8_t* names, std::uint32_t length, std::uint32_t offset, std::string& name) {
  // Tested before the pointer is formed; it also keeps the subtraction below from wrapping and
  // leaves at least one byte to search.
  if (offset >= length) return false;
  const auto* start = reinterpret_cast<const char*>(names + offset);
  const std::size_t limit = length - offset;
  const std::size_t size = std::string_view(start, limit).find('\0');
  if (size == std::string_view::npos) return false;
  name.assign(start, size);
  return true;
}

// Counts names whose last extension starts with 'y', under the hash of the extension with its dot:
// "a.ytd" adds to ".ytd", while "a.txt" and "a." add nothing. A null `counts` turns counting off.
void CountExtension(PoolCounts* counts, std::string_view name) {
  if (!counts) return;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= name.size() || name[dot + 1] != 'y') return;
  ++(*counts)[std::hash<std::string_view>{}(name.substr(dot))];
}

// Walks one file and the archives nested in it with an explicit stack instead of recursion, so
// deep nesting does not use up the call stack. It works either in place on `bytes_` or, with a
// stream, through one window that each archive overwrites in turn. What outlives an archive's
// turn, such as nested names and overlays, is therefore copied out.
class Walk {
 public:
  Walk(std::uint8_t* bytes, server::DiskFile* stream, std::uint64_t size, const std::string& path,
       std::uint64_t threshold, SizeWarnings& warnings, PoolCounts* counts)
      : bytes_(bytes), stream_(stream), size_(size), path_(path), threshold_(threshold), warnings_(warnings),
        counts_(counts) {
    if (stream_) window_.resize(VdxEncryptor::kWindowBytes);
  }

  // Depth first: the archives nested in one are walked before its next sibling.
  void Run(WorkList first) {
    // A deque: pushing never moves the lists below, so their iterators hold.
    std::deque<std::pair<WorkList, WorkList::iterator>> stack;
    // The iterator is set only after the list has reached its final place on the stack; one taken
    // from `first` before the move could not be relied on, as its end may belong to the old map.
    stack.emplace_back(std::move(first), WorkList::iterator{});
    stack.back().second = stack.back().first.begin();
    while (!stack.empty()) {
      auto& [list, next] = stack.back();
      if (next == list.end()) {
        stack.pop_back();
        continue;
      }
      // Copied out and stepped past before any nested list is pushed, so the walk resumes at the
      // next sibling when that list is done. The map's order makes siblings run by rising
      // position.
      const auto [position, archive] = *next++;
      WorkList nested;
      ProcessArchive(position, archive, nested);
      if (!nested.empty()) {
        stack.emplace_back(std::move(nested), WorkList::iterator{});
        stack.back().second = stack.back().first.begin();
      }
    }
  }

 private:
  void ProcessArchive(std::uint32_t position, const Archive& archive, WorkList& nested) {
    // A nested entry may point back at an archive already walked.
    if (!walked_.insert(position).second) return;
    // The 16 bytes of the archive header must fit. The sum is made in 64 bits so a position near
    // the 32-bit limit does not wrap.
    if (std::uint64_t{position} + 16 > size_) return;
    // The archive's bytes: in place, or a window read at its position.
    std::uint8_t* header = bytes_ + position;
    std::uint64_t available = size_ - position;
    if (stream_) {
      available = std::min<std::uint64_t>(available, window_.size());
      if (!stream_->ReadAt(position, std::span(window_.data(), available))) return;
      header = window_.data();
    }
    if (Read32(header) != VdxEncryptor::kArchiveTag) return;
    const auto count = static_cast<std::int32_t>(Read32(header + 4));
    const std::uint32_t namesLength = Read32(header + 8);
    const std::uint32_t word = Read32(header + 12);
    if (count < 0) return;
    // In 64 bits because a count near 2^31 times 16 needs about 35. With 3 entries and 32 name
    // bytes the entries take 48, the names start at 16 + 48 = 64 and the contents end at 96.
    const std::uint64_t entriesLength = 16 * static_cast<std::uint64_t>(count);
    const std::uint64_t contentsLength = 16 + entriesLength + namesLength;
    // Here the exception ends the whole walk, while an archive that fails the bounds test below is
    // merely passed over.
    if (stream_ && contentsLength > window_.size()) throw StreamedArchiveTooLarge();
    // The cipher takes 32-bit lengths; the table of contents must lie in the
    // bytes at hand.
    if (entriesLength > INT32_MAX || namesLength > INT32_MAX || contentsLength > available) return;

    // The first change to the archive, made after every check so that a rejected one keeps its
    // bytes. `word` still holds the old value, which the two tests below depend on.
    Write32(header + 12, VdxEncryptor::kEncryptedWord);
    const std::uint8_t* key = VdxEncryptor::Key(VdxEncryptor::KeyIndex(archive.name, archive.size));
    std::uint8_t* entries = header + 16;
    std::uint8_t* names = entries + entriesLength;
    // Any word other than the open one is taken to mean encrypted contents, which must be
    // decrypted before the entries can be read.
    if (word != VdxEncryptor::kOpenWord) {
      VdxEncryptor::DecryptBlocks(entries, static_cast<std::int32_t>(entriesLength), key);
      VdxEncryptor::DecryptBlocks(names, static_cast<std::int32_t>(namesLength), key);
    }
    // Has to run between decryption and encryption, the one stretch where entries and names are
    // readable.
    for (std::int32_t i = 0; i < count; ++i) ReadEntry(entries + 16 * i, names, namesLength, position, archive, nested);
    VdxEncryptor::EncryptBlocks(entries, static_cast<std::int32_t>(entriesLength), key);
    VdxEncryptor::EncryptBlocks(names, static_cast<std::int32_t>(namesLength), key);
    // On disk only a plain archive changes; one that came encrypted is sent
    // as it lies.
    if (stream_ && word == VdxEncryptor::kOpenWord)
      stream_->Overlay(position, std::vector<std::uint8_t>(header, header + contentsLength));
  }

  // An entry is 16 bytes: name offset in 0-1, stored size in 2-4, block position in 5-7 with the
  // resource flag as the top bit of byte 7, and a further size in 8-11 for files that are not
  // resources.
  void ReadEntry(const std::uint8_t* entry, const std::uint8_t* names, std::uint32_t namesLength,
                 std::uint32_t position, const Archive& archive, WorkList& nested) {
    // Must come before the flag test: a directory's byte 7 is 0x7F, without the 0x80 bit, so it
    // would pass for an ordinary file.
    if (Read32(entry + 4) == kDirectoryWord) return;
    const bool resource = (entry[7] & 0x80) != 0;
    std::string name;
    // A bad name drops this entry alone; the rest of the table is still read.
    if (!ReadName(names, namesLength, entry[0] | entry[1] << 8, name)) return;
    const std::uint32_t storedSize = entry[2] | entry[3] << 8 | static_cast<std::uint32_t>(entry[4]) << 16;
    if (resource) {
      CountExtension(counts_, name);
      WarnOfSize(storedSize, archive, name);
      return;
    }
    const std::size_t tag = name.rfind(".vdx");
    if (tag == std::string::npos || tag + 5 < name.size()) return;
    // Positions count 512-byte blocks from the start of the enclosing archive: block 2 in an
    // archive at 4096 is byte 5120 of the file.
    const std::uint32_t blocks = entry[5] | entry[6] << 8 | static_cast<std::uint32_t>(entry[7]) << 16;
    const std::uint64_t at = std::uint64_t{blocks} * 512 + position;
    if (at > UINT32_MAX || at >= size_) return;
    // A stored size of 0 means the size is taken from bytes 8-11. Two entries at the same position
    // leave one archive to walk, under the later entry's name and size.
    nested[static_cast<std::uint32_t>(at)] = Archive{name, storedSize != 0 ? storedSize : Read32(entry + 8)};
  }

  void WarnOfSize(std::uint64_t entrySize, const Archive& archive, const std::string& name) {
    // A threshold of all ones switches the warnings off.
    if (threshold_ == ~0ull || entrySize < threshold_) return;
    // Names with "+hi" are judged by half their size: at a threshold of 16, an entry of 30 counts
    // as 15 and passes, and one of 32 is reported.
    if (name.find("+hi") != std::string::npos && entrySize / 2 < threshold_) return;
    // The warning shows the path from this folder on; files outside it give no warning.
    const std::size_t from = path_.find("game_resources");
    if (from == std::string::npos) return;
    warnings_.emplace_back(path_.substr(from) + "/../" + archive.name + "/" + name, entrySize);
  }

  std::uint8_t* bytes_;
  server::DiskFile* stream_;
  std::vector<std::uint8_t> window_;
  std::uint64_t size_;
  // Held by reference, like `warnings_`, so the caller's objects must outlive the walk; Process
  // builds and runs it within one statement.
  const std::string& path_;
  std::uint64_t threshold_;
  SizeWarnings& warnings_;
  PoolCounts* counts_;
  std::set<std::uint32_t> walked_;
};

}  // namespace

StreamedArchiveTooLarge::StreamedArchiveTooLarge()
    : std::runtime_error("Fatal Error: No-Ram-Cache mode could not be used") {}

void VdxEncryptor::Process(server::DiskFile* stream, std::uint8_t* bytes, std::uint64_t size, const std::string& path,
                           std::uint64_t warningThreshold, SizeWarnings& warnings, PoolCounts* poolCounts) {
  if (!bytes && !stream) return;
  const std::size_t slash = path.rfind('/');
  WorkList first;
  // The file itself is the archive at position 0, named by the last part of its path. Its size is
  // cut to 32 bits for the key, while the bounds checks use the full 64-bit size.
  first[0] = Archive{slash == std::string::npos ? path : path.substr(slash + 1), static_cast<std::uint32_t>(size)};
  // Bytes in memory win over a stream when both are given, since Walk goes through its window
  // whenever it has a stream.
  Walk(bytes, bytes ? nullptr : stream, size, path, warningThreshold, warnings, poolCounts).Run(std::move(first));
}

void ProcessGameFile(server::DiskFile* stream, std::uint8_t* bytes, std::uint64_t size, const std::string& path,
                     std::uint64_t warningThreshold, SizeWarnings& warnings, PoolCounts* poolCounts) {
  VdxEncryptor& packager = VdxEncryptor::GetInstance();
  // Asked for every file, whatever its type, so missing tables show at once and not at the first
  // archive.
  if (!VdxEncryptor::LoadTables()) throw TablesMissing();
  const std::size_t dot = path.rfind('.');
  if (path.empty() || dot == std::string::npos) return;
  const std::string_view extension = std::string_view(path).substr(dot);
  // The file's own extension goes under the same hash as the names inside archives, so a loose
  // ".ytd" and a packed one share a counter.
  if (poolCounts && extension.size() >= 2 && extension[1] == 'y')
    ++(*poolCounts)[std::hash<std::string_view>{}(extension)];
  switch (qor::NameHashRt(extension)) {
    case qor::NameHash(".vdx"):
      packager.Process(stream, bytes, size, path, warningThreshold, warnings, poolCounts);
      break;
    case qor::NameHash(".dll"):
    case qor::NameHash(".exe"):
      // Contents in memory become zeros and the length stays the same; with a stream alone,
      // nothing is changed.
      if (bytes) std::fill(bytes, bytes + size, std::uint8_t{0});
      break;
    default:
      break;
  }
}

}  // namespace qor::mods
