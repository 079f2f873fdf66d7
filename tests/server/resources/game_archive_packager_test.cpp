// The archive cipher and the packager over synthetic tables whose encryption
// and decryption undo each other, as the game's own tables do.

#include <gtest/gtest.h>

#include <random>

#include "SyntheticArchive.h"
#include "server/common/ModelHash.h"
#include "server/resources/VdxEncryptor.h"

namespace {

using qor::mods::ProcessGameFile;
using qor::mods::VdxEncryptor;
using zavo_test::ArchiveEntry;
using zavo_test::Get32;
using zavo_test::MakeArchive;
using zavo_test::TocLength;

// Feeds built archives and loose files to ProcessGameFile, which rewrites the buffer in place, and
// checks the bytes, size warnings and pool counts it leaves. The cipher tables are static state of
// VdxEncryptor: they must be loaded before a key is taken, and they are dropped after each fixture
// test. Tests encrypt through Process, then recover the contents with DecryptedToc under the key
// KeyOf picks from a name and size. Warnings and counts belong to the fixture and add up over
// several Process calls in one test. The last test stands outside the fixture because it needs to
// begin with no tables.
class PackagerTest : public ::testing::Test {
 protected:
  // The fixture's members are constructed before SetUp runs, so dir_ has prepared the server
  // directory by the time the tables are read.
  void SetUp() override { ASSERT_TRUE(VdxEncryptor::LoadTables()); }
  void TearDown() override { VdxEncryptor::UnloadTables(); }

  // The default threshold is the largest 64-bit value. No size can exceed it, so tests that don't
  // pass one get no size warnings.
  void Process(std::vector<std::uint8_t>& bytes, const std::string& path, std::uint64_t threshold = ~0ull) {
    ProcessGameFile(nullptr, bytes.data(), bytes.size(), path, threshold, warnings, &counts);
  }
  const std::uint8_t* KeyOf(const std::string& name, std::uint32_t size) {
    return VdxEncryptor::Key(VdxEncryptor::KeyIndex(name, size));
  }
  // The table of contents at `at`, decrypted with the key of (name, size).
  std::vector<std::uint8_t> DecryptedToc(const std::vector<std::uint8_t>& bytes, std::size_t at, const std::string& name,
                                         std::uint32_t size) {
    // The entry count and name table length sit in the header, which stays readable after
    // encryption; only the word at byte 12 changes there.
    const std::uint32_t count = Get32(bytes, at + 4), names = Get32(bytes, at + 8);
    // A 16-byte header comes first, then 16 bytes per entry, then the names.
    std::vector<std::uint8_t> toc(bytes.begin() + at + 16, bytes.begin() + at + 16 + 16 * count + names);
    // The entries fill whole blocks, so the names start on a block boundary of their own. A names
    // part of 19 bytes has its first 16 decrypted and its last 3 left as they are.
    VdxEncryptor::DecryptBlocks(toc.data(), static_cast<std::int32_t>(16 * count), KeyOf(name, size));
    VdxEncryptor::DecryptBlocks(toc.data() + 16 * count, static_cast<std::int32_t>(names), KeyOf(name, size));
    return toc;
  }

  zavo_test::ServerDir dir_;
  qor::mods::SizeWarnings warnings;
  // Keyed by the std::hash of an extension with its dot, such as ".ytd".
  qor::mods::PoolCounts counts;
};

TEST_F(PackagerTest, BlocksEncryptAndDecryptBackWholeBlocksOnly) {
  // The fixed seed gives the same bytes on each run.
  std::mt19937 random(7);
  // 40 bytes make two whole blocks of 16 and 8 bytes left over.
  std::vector<std::uint8_t> buffer(40);
  for (auto& b : buffer) b = static_cast<std::uint8_t>(random());
  std::copy(buffer.begin(), buffer.begin() + 16, buffer.begin() + 16);  // two equal blocks
  const auto original = buffer;
  const std::uint8_t* key = VdxEncryptor::Key(42);

  VdxEncryptor::EncryptBlocks(buffer.data(), 40, key);
  EXPECT_NE(std::vector(buffer.begin(), buffer.begin() + 16), std::vector(original.begin(), original.begin() + 16));
  // Equal input blocks give equal output blocks: a block's result depends on its own bytes and the
  // key, not on its position or its neighbours.
  EXPECT_EQ(std::vector(buffer.begin(), buffer.begin() + 16), std::vector(buffer.begin() + 16, buffer.begin() + 32));
  EXPECT_EQ(std::vector(buffer.begin() + 32, buffer.end()), std::vector(original.begin() + 32, original.end()));
  VdxEncryptor::DecryptBlocks(buffer.data(), 40, key);
  EXPECT_EQ(buffer, original);

  // 15 bytes hold no whole block, so there is nothing for either call to transform.
  std::vector<std::uint8_t> short15(original.begin(), original.begin() + 15);
  VdxEncryptor::EncryptBlocks(short15.data(), 15, key);
  VdxEncryptor::DecryptBlocks(short15.data(), 15, key);
  EXPECT_EQ(short15, std::vector(original.begin(), original.begin() + 15));
  // Another key gives other bytes.
  auto other = original;
  VdxEncryptor::EncryptBlocks(other.data(), 40, VdxEncryptor::Key(43));
  // The buffer holds the original bytes again after the decryption above, so this compares the
  // same input under keys 42 and 43.
  VdxEncryptor::EncryptBlocks(buffer.data(), 40, key);
  EXPECT_NE(other, buffer);
}

TEST_F(PackagerTest, NameHashReadsNameBytesAsSignedIndexes) {
  // An empty or negative length ends with hash 0 and no table lookup.
  EXPECT_EQ(VdxEncryptor::NameHash("", 0), 0u);
  EXPECT_EQ(VdxEncryptor::NameHash("x", -1), 0u);
  // The synthetic name table maps like the model hash, so plain names agree.
  for (const char* name : {"dlc.vdx", "Update.VDX", "a\\b", "x"})
    EXPECT_EQ(VdxEncryptor::NameHash(name, static_cast<std::int32_t>(strlen(name))), qor::Joaat(name)) << name;
  // A byte from 0x80 reads the table byte at that signed offset before the
  // table, which the synthetic tables hold as a lookup table's last bytes.
  const std::uint8_t before = VdxEncryptor::Tables()[VdxEncryptor::kNameTable - 128];
  // The table byte is sign-extended before it is added: 0xF0 would enter the hash as 0xFFFFFFF0.
  // An unsigned widening would give a different hash for bytes from 0x80 up.
  std::uint32_t h = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(before)));
  // The multiplications are left shifts by 10, 3 and 15. This step and the next form the round for
  // one character; the three after them finish the hash.
  h += h * 1024;
  h ^= h >> 6;
  h += h * 8;
  h ^= h >> 11;
  h += h * 32768;
  EXPECT_EQ(VdxEncryptor::NameHash("\x80", 1), h);
}

TEST_F(PackagerTest, AnOpenArchiveGetsItsTableOfContentsEncryptedUnderItsNameAndSize) {
  // The name table (1 + 6 + 6 bytes + 6 spare = 19) ends in a partial block.
  auto archive = MakeArchive({{ArchiveEntry::kDirectory, ""},
                              {ArchiveEntry::kBinary, "a.bin", 100, 1, 100},
                              {ArchiveEntry::kResource, "b.ytd", 200, 2, 0}},
                             0x4E45504F, 4096, 0xAB, 6);
  const auto original = archive;
  // The last path component alone goes into the key, which is why the checks below use "dlc.vdx"
  // without its folders.
  Process(archive, "client_packages/game_resources/dlc.vdx");

  EXPECT_EQ(Get32(archive, 12), VdxEncryptor::kEncryptedWord);
  // Three entries of 16 bytes and 19 bytes of names: 67.
  const std::size_t toc = TocLength(original);
  EXPECT_NE(std::vector(archive.begin() + 16, archive.begin() + 16 + toc),
            std::vector(original.begin() + 16, original.begin() + 16 + toc));
  EXPECT_EQ(DecryptedToc(archive, 0, "dlc.vdx", 4096), std::vector(original.begin() + 16, original.begin() + 16 + toc));
  // The key is (NameHash + size + 61) mod 101.
  EXPECT_EQ(VdxEncryptor::KeyIndex("dlc.vdx", 4096), static_cast<int>((qor::Joaat("dlc.vdx") + 4096u + 61u) % 101u));
  // The name table's partial last block and everything after the contents stay.
  const std::size_t namesEnd = 16 + toc;
  // The contents end at byte 83 and the last whole block at byte 80, so bytes 80 to 82 must still
  // be plain.
  EXPECT_EQ(std::vector(archive.begin() + namesEnd - 3, archive.end()),
            std::vector(original.begin() + namesEnd - 3, original.end()));
}

TEST_F(PackagerTest, AnEncryptedArchiveKeepsItsTableOfContentsBytes) {
  auto archive = MakeArchive({{ArchiveEntry::kBinary, "a.bin", 10, 1, 10}}, 0x4E45504F, 1024);
  const std::size_t toc = TocLength(archive);
  // The single entry and the names are encrypted by hand in the two steps DecryptedToc undoes.
  VdxEncryptor::EncryptBlocks(archive.data() + 16, 16, KeyOf("x.vdx", 1024));
  VdxEncryptor::EncryptBlocks(archive.data() + 32, static_cast<std::int32_t>(toc - 16), KeyOf("x.vdx", 1024));
  // A word at byte 12 other than the open mark tells the packager that the contents are encrypted
  // already.
  zavo_test::Put32(archive, 12, 0x12345678);
  const auto original = archive;
  Process(archive, "x.vdx");
  EXPECT_EQ(Get32(archive, 12), VdxEncryptor::kEncryptedWord);
  // The mark is normalised but the contents are not encrypted a second time, which would leave
  // them unreadable with one decryption.
  EXPECT_EQ(std::vector(archive.begin() + 16, archive.end()), std::vector(original.begin() + 16, original.end()));
}

TEST_F(PackagerTest, OnlyExactExtensionsAreTouched) {
  // The same valid open archive is used under each path, so the path alone decides the outcome.
  const auto open = MakeArchive({{ArchiveEntry::kBinary, "a.bin", 10, 1, 10}}, 0x4E45504F, 1024);
  struct Case {
    const char* path;
    bool changed;
    bool zeroed;
  } cases[] = {{"x.VDX", false, false}, {"x.vdx.bak", false, false}, {"lib.dll", true, true},
               {"run.exe", true, true}, {"run.EXE", false, false},   {"noextension", false, false}};
  for (const Case& c : cases) {
    auto bytes = open;
    // The match looks at the last extension and is case-sensitive: "x.vdx.bak" and "run.EXE" pass
    // through.
    Process(bytes, c.path);
    EXPECT_EQ(bytes != open, c.changed) << c.path;
    if (c.zeroed) {
      // Libraries and programs keep their length but lose their contents.
      EXPECT_EQ(bytes, std::vector<std::uint8_t>(open.size(), 0)) << c.path;
    }
  }
}

TEST_F(PackagerTest, NestedArchivesAreWalkedWithTheirOwnNameAndSize) {
  // inner.vdx at block 2 (byte 1024), stored size 0: its uncompressed size 600
  // chooses the key; deeper.vdx nested in it at block 1 of inner (byte 1536).
  auto outer = MakeArchive({{ArchiveEntry::kBinary, "inner.vdx", 0, 2, 600}}, 0x4E45504F, 4096);
  // Block numbers count 512 bytes from the start of the archive that holds the entry, so block 1
  // of inner is 1024 + 512 = 1536.
  const auto inner = MakeArchive({{ArchiveEntry::kBinary, "deeper.vdx", 512, 1, 0}}, 0x4E45504F, 512, 0xCD);
  const auto deeper = MakeArchive({{ArchiveEntry::kResource, "d.ydr", 5, 0, 0}}, 0x4E45504F, 512, 0xEF);
  std::copy(inner.begin(), inner.end(), outer.begin() + 1024);
  // deeper ends at byte 2048, beyond the 600 bytes given for inner but inside the outer 4096, and
  // is still walked.
  std::copy(deeper.begin(), deeper.end(), outer.begin() + 1536);
  Process(outer, "game_resources/outer.vdx");

  EXPECT_EQ(Get32(outer, 1024 + 12), VdxEncryptor::kEncryptedWord);
  EXPECT_EQ(DecryptedToc(outer, 1024, "inner.vdx", 600), std::vector(inner.begin() + 16, inner.begin() + 16 + TocLength(inner)));
  EXPECT_EQ(Get32(outer, 1536 + 12), VdxEncryptor::kEncryptedWord);
  // The stored size 512 is not zero here, so it chooses the key instead of the uncompressed size.
  EXPECT_EQ(DecryptedToc(outer, 1536, "deeper.vdx", 512),
            std::vector(deeper.begin() + 16, deeper.begin() + 16 + TocLength(deeper)));
  // An entry two archives down lands in the same counts as one at the top.
  EXPECT_EQ(counts[std::hash<std::string>{}(".ydr")], 1u);
}

TEST_F(PackagerTest, SizeWarningsAndPoolCountsFollowTheEntries) {
  auto archive = MakeArchive({{ArchiveEntry::kResource, "x.ytd", 3000000, 1, 0},
                              {ArchiveEntry::kResource, "small.ytd", 1000, 1, 0},
                              {ArchiveEntry::kResource, "h+hi.ytd", 3000000, 1, 0},
                              {ArchiveEntry::kResource, "b+hi.yft", 5000000, 1, 0},
                              {ArchiveEntry::kResource, "c.ydr.bak", 10, 1, 0}},
                             0x4E45504F, 2048);
  // Process encrypts in place, so the second run below needs its own open archive.
  auto copy = archive;
  // The threshold is 2 MiB. x.ytd at 3000000 is reported, while h+hi.ytd of the same size is not;
  // b+hi.yft at 5000000 is.
  Process(archive, "client_packages/game_resources/dlcpacks/a/dlc.vdx", 2097152);
  // The leading "client_packages/" is cut off, and the archive's name is repeated after "/../" in
  // front of the entry's.
  const qor::mods::SizeWarnings expected = {
      {"game_resources/dlcpacks/a/dlc.vdx/../dlc.vdx/x.ytd", 3000000},
      {"game_resources/dlcpacks/a/dlc.vdx/../dlc.vdx/b+hi.yft", 5000000}};
  EXPECT_EQ(warnings, expected);

  std::vector<std::uint8_t> loose(10, 1);
  // A loose file is counted by the extension of its own path.
  Process(loose, "client_packages/game_resources/b.ytd");
  EXPECT_EQ(counts[std::hash<std::string>{}(".ytd")], 4u);  // x, small, h+hi and the loose b
  EXPECT_EQ(counts[std::hash<std::string>{}(".yft")], 1u);
  // Uses count() because operator[] would insert the missing key.
  EXPECT_EQ(counts.count(std::hash<std::string>{}(".bak")), 0u);

  warnings.clear();
  Process(copy, "client_packages/game_resources/dlcpacks/a/dlc.vdx", ~0ull);  // the setting -1
  EXPECT_TRUE(warnings.empty());
  auto outside = MakeArchive({{ArchiveEntry::kResource, "x.ytd", 3000000, 1, 0}}, 0x4E45504F, 1024);
  Process(outside, "client_packages/dlc.vdx", 2097152);  // not below game_resources
  EXPECT_TRUE(warnings.empty());
}

// Archives come from outside: whatever their tables say, nothing is read or
// written outside the file, and a cycle is walked once.
TEST_F(PackagerTest, HostileArchivesAreSkippedWithoutReadingOutsideTheFile) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool changes;
  };
  auto tooMany = MakeArchive({{ArchiveEntry::kBinary, "a", 1, 1, 1}}, 0x4E45504F, 64);
  // 1000 entries would need 16000 bytes in a 64-byte file.
  zavo_test::Put32(tooMany, 4, 1000);
  tooMany.resize(64);
  auto negative = MakeArchive({{ArchiveEntry::kBinary, "a", 1, 1, 1}}, 0x4E45504F, 64);
  // Multiplied by 16 in 32 bits this count wraps to 16, the size of one entry, so a check on the
  // wrapped product would accept it.
  zavo_test::Put32(negative, 4, 0x80000001);
  auto hugeNames = MakeArchive({{ArchiveEntry::kBinary, "a", 1, 1, 1}}, 0x4E45504F, 64);
  // Header, entry and this length add up to 16 in 32 bits, which would look as if it fitted.
  zavo_test::Put32(hugeNames, 8, 0xFFFFFFF0);
  std::vector<std::uint8_t> headerOnly = MakeArchive({}, 0x4E45504F, 0);
  // The header takes 16 bytes; this cuts off the word at byte 12.
  headerOnly.resize(12);
  // A name offset past the name table, a name without its zero, a nested
  // archive past the end and one pointing back at the outer archive.
  auto badEntries = MakeArchive({{ArchiveEntry::kBinary, "n.vdx", 16, 900, 16},
                                 {ArchiveEntry::kBinary, "self.vdx", 512, 0, 0},
                                 {ArchiveEntry::kResource, "r.ytd", 1, 0, 0}},
                                0x4E45504F, 1024);
  badEntries[16 + 32] = 0xFF;  // r.ytd's name offset far outside
  auto unterminated = MakeArchive({{ArchiveEntry::kBinary, "abc.vdx", 1, 0, 0}}, 0x4E45504F, 256);
  badEntries.resize(1024);
  // "abc.vdx" has 7 characters, so a length of 7 leaves its zero just outside the table.
  zavo_test::Put32(unterminated, 8, 7);  // the name table ends before the zero
  // The first four cases must stay byte for byte as they were. The last two have a sound header,
  // so their contents are still encrypted although bad entries are skipped.
  Case cases[] = {{"entry count past the end", tooMany, false},
                  {"negative entry count", negative, false},
                  {"name table past the end", hugeNames, false},
                  {"shorter than a header", headerOnly, false},
                  {"bad entries", badEntries, true},
                  {"unterminated name", unterminated, true}};
  for (Case& c : cases) {
    const auto original = c.bytes;
    Process(c.bytes, "game_resources/h.vdx", 1);
    EXPECT_EQ(c.bytes.size(), original.size()) << c.what;
    EXPECT_EQ(c.bytes != original, c.changes) << c.what;
  }
  EXPECT_TRUE(warnings.empty());
}

TEST(PackagerTablesTest, MissingOrDamagedTablesStopThePackager) {
  zavo_test::ServerDir dir(false);
  std::vector<std::uint8_t> bytes(10, 1);
  qor::mods::SizeWarnings warnings;
  EXPECT_FALSE(VdxEncryptor::LoadTables());
  // Even a text file, which needs no cipher, is refused while no tables are loaded.
  EXPECT_THROW(ProcessGameFile(nullptr, bytes.data(), bytes.size(), "a.txt", ~0ull, warnings, nullptr),
               qor::mods::TablesMissing);
  // A table file one byte short of the whole set counts as missing.
  std::filesystem::create_directory("bin");
  auto tables = zavo_tools::MakeSyntheticTables();
  tables.pop_back();
  // The shortened set is compressed properly, so the frame itself decodes and only the length is
  // wrong. The next case fails earlier, at the frame.
  const auto packed = zavo_tools::CompressTables(tables);
  dir.Dir().Write("bin/enc.dat", std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size()));
  EXPECT_FALSE(VdxEncryptor::LoadTables());
  dir.Dir().Write("bin/enc.dat", "not a zstd frame");
  EXPECT_FALSE(VdxEncryptor::LoadTables());
  ASSERT_TRUE(zavo_tools::WriteSyntheticTables("bin/enc.dat"));
  // The failed loads before this one don't stop a good file from loading.
  EXPECT_TRUE(VdxEncryptor::LoadTables());
  VdxEncryptor::UnloadTables();
  EXPECT_FALSE(VdxEncryptor::TablesLoaded());
}

}  // namespace
