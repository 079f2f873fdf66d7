#pragma once
// The game's archive cipher and the packager that re-encrypts the tables of
// contents of `.vdx` archives before they are served. The cipher's keys and
// lookup tables are data of bin/enc.dat (working directory), loaded when a
// scan first hands a file to the packager and released when the scan ends.
//
// Scan thread only: the tables are process-wide and unlocked.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace server {
class DiskFile;
}

namespace qor::mods {

// What the scan collects while files pass the packager.
using SizeWarnings = std::vector<std::pair<std::string, std::uint64_t>>;
// Keyed by std::hash<std::string> of an extension, dot included.
using PoolCounts = std::unordered_map<std::uint64_t, std::uint64_t>;

// Thrown when the cipher tables cannot be had; its text is the fatal line.
class TablesMissing : public std::runtime_error {
 public:
  TablesMissing();
};

// Thrown when an archive of a file served from disk has a table of contents
// larger than the window it is read through; its text is the fatal line.
class StreamedArchiveTooLarge : public std::runtime_error {
 public:
  StreamedArchiveTooLarge();
};

class VdxEncryptor {
 public:
  // Decompressed size of bin/enc.dat and where its parts lie.
  static constexpr std::size_t kTableBytes = 54062192;
  static constexpr std::size_t kKeyTable = 32;
  static constexpr std::size_t kKeyBytes = 272;
  static constexpr int kKeyCount = 101;
  static constexpr std::size_t kDecryptTables = 27504;
  static constexpr std::size_t kEncryptTables = 306032;
  static constexpr std::size_t kNameTable = 584560;
  static constexpr std::size_t kByteTables = 584816;
  static constexpr std::size_t kByteGroupBytes = 196608;
  static constexpr std::uint32_t kArchiveTag = 0x56445837;
  static constexpr std::uint32_t kOpenWord = 0x4E45504F;  // "OPEN"
  static constexpr std::uint32_t kEncryptedWord = 0x0FEFFFFF;

  // The process-wide instance; loads the tables on creation (throws
  // TablesMissing when it cannot).
  static VdxEncryptor& GetInstance();

  // True when the tables are loaded (at once when they already are); false
  // when bin/enc.dat is missing, unreadable or does not decompress to exactly
  // kTableBytes.
  static bool LoadTables();
  static void UnloadTables();
  static bool TablesLoaded();

  // The table bytes while loaded (tests and tools read them).
  static const std::uint8_t* Tables();
  static const std::uint8_t* Key(int index);

  // One-at-a-time hash of a name through the name character table. Name bytes
  // from 0x80 index the table as signed values, so they read the 128 bytes
  // before it, as the game client does.
  static std::uint32_t NameHash(const char* name, std::int32_t count);
  // Whole 16-byte blocks in place; a partial last block stays as it is.
  static void EncryptBlocks(std::uint8_t* buffer, std::int32_t length, const std::uint8_t* key);
  static void DecryptBlocks(std::uint8_t* buffer, std::int32_t length, const std::uint8_t* key);
  // Key index of an archive: (NameHash(name) + size + 61) mod 2^32 mod 101.
  static int KeyIndex(const std::string& name, std::uint32_t size);

  // A file on disk is read through a window of this size at each archive.
  static constexpr std::size_t kWindowBytes = 524288;

  // Rewrites one `.vdx` file and the archives nested in it so that every
  // table of contents is encrypted: in place when the bytes are in memory;
  // for a file on disk, the rewritten plain tables are laid over the file
  // (the file itself is never written).
  void Process(server::DiskFile* stream, std::uint8_t* bytes, std::uint64_t size, const std::string& path,
               std::uint64_t warningThreshold, SizeWarnings& warnings, PoolCounts* poolCounts);

 private:
  VdxEncryptor();
};

// The packager's entry for every file a scan reads: counts game resource
// kinds, re-encrypts `.vdx` archives and blanks ".dll" and ".exe" files in
// memory. Exactly one of `stream` and `bytes` is given. Throws TablesMissing
// when the cipher tables cannot be loaded, StreamedArchiveTooLarge as above.
void ProcessGameFile(server::DiskFile* stream, std::uint8_t* bytes, std::uint64_t size, const std::string& path,
                     std::uint64_t warningThreshold, SizeWarnings& warnings, PoolCounts* poolCounts);

}  // namespace qor::mods
