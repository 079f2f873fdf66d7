// Files served from disk: large unencrypted game resources read from the
// owner's file at each download (never written to), and cache hits read
// from their cache files. Real files, real HTTP on the loopback.

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "PackagesFixture.h"
#include "server/common/NameHash.h"
#include "server/resources/FastbootCache.h"
#include "server/resources/VdxEncryptor.h"

namespace {

namespace fs = std::filesystem;
using namespace zavo_test;

constexpr std::size_t kJustOverRaw = 25165825;  // one byte above 24 MiB: served raw

// A plain archive (its table of contents in the clear) of `total` bytes.
std::string PlainArchive(std::size_t total) {
  auto bytes = MakeArchive({{ArchiveEntry::kDirectory, "root"},
                            {ArchiveEntry::kResource, "x.ytd", 4000, 1},
                            {ArchiveEntry::kBinary, "data.bin", 100, 2, 100}},
                           qor::mods::VdxEncryptor::kOpenWord, total);
  const std::string tail = RandomBytes(total - 4096, 9);
  std::memcpy(bytes.data() + 4096, tail.data(), tail.size());
  return std::string(bytes.begin(), bytes.end());
}

// What the packager makes of `bytes` in memory: the bytes a client must get.
std::string Packaged(std::string bytes, const std::string& path) {
  qor::mods::SizeWarnings warnings;
  qor::mods::ProcessGameFile(nullptr, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size(), path, ~0ull,
                             warnings, nullptr);
  qor::mods::VdxEncryptor::UnloadTables();
  return bytes;
}

class DiskStreamingTest : public PackagesTest {};

TEST_F(DiskStreamingTest, ALargeUnencryptedArchiveIsServedFromItsUntouchedFile) {
  const std::string source = PlainArchive(kJustOverRaw);
  Write("game_resources/dlc/big.vdx", source);
  Write("DISABLE_ENCRYPTION_LIST", "game_resources/dlc/big.vdx\n");
  Write("index.js", "small");
  const fs::path path = "client_packages/game_resources/dlc/big.vdx";
  const auto time = fs::last_write_time(path);
  Config(R"(, "enable-resource-disk-streaming": true, "enable-resource-fastboot-cache": true)");
  Scan();
  StartService();
  const auto file = Find("game_resources/dlc/big.vdx");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->raw);
  EXPECT_EQ(file->data, nullptr);
  ASSERT_NE(file->stream, nullptr);
  const std::string expected = Packaged(source, fs::absolute(path).lexically_normal().string());
  ASSERT_NE(expected, source);  // the table of contents was encrypted
  EXPECT_EQ(file->fileHash, qor::NameHashRt(expected));
  EXPECT_EQ(file->sentSize, expected.size());

  // Many downloads at once, each with the whole right bytes.
  std::size_t position = 0;
  while (Set()->resources[position] != file) ++position;
  const std::vector<std::string> answers =
      Exchange(Http(), std::vector<std::string>(6, Get("/file/" + std::to_string(position))));
  for (const std::string& answer : answers) EXPECT_TRUE(answer == OkHead(expected.size()) + expected);

  // The cache holds the bytes as sent; the owner's file is as it was.
  const std::string cacheFile = server::FastbootCacheFileName(server::PathKey(path), file->size, file->sentSize,
                                                              file->sentHash, file->fileNumber);
  EXPECT_TRUE(ReadFile(cacheFile) == expected);
  EXPECT_TRUE(ReadFile(path) == source);
  EXPECT_EQ(fs::last_write_time(path), time);
}

TEST_F(DiskStreamingTest, ACacheHitIsServedFromItsCacheFileInPieces) {
  // 1,048,577 sent bytes: two whole 512 KiB pieces and one byte.
  Write("c.js", "source bytes");
  const fs::path source = "client_packages/c.js";
  const std::string cached = RandomBytes(1048577, 5);
  const server::FastbootCacheRecord record{server::PathKey(source), server::LastWriteMilliseconds(source),
                                           fs::file_size(source), cached.size(), 11, qor::NameHashRt(cached), 0, 6};
  fs::create_directories("resources_fastcache");
  std::ofstream(server::FastbootCacheFileName(record.pathKey, record.size, record.sentSize, record.sentHash, 6),
                std::ios::binary)
      << cached;
  const auto index = server::FormatFastbootIndex(std::span(&record, 1));
  std::ofstream("resources_fastcache/cache.data", std::ios::binary)
      .write(reinterpret_cast<const char*>(index.data()), static_cast<std::streamsize>(index.size()));
  Config(R"(, "enable-resource-disk-streaming": true, "enable-resource-fastboot-cache": true)");
  Scan();
  StartService();
  ASSERT_EQ(Set()->resources.size(), 1u);
  const auto& file = *Set()->resources[0];
  EXPECT_EQ(file.fileNumber, 7u);
  EXPECT_EQ(file.data, nullptr);
  EXPECT_NE(file.stream, nullptr);
  const std::vector<std::string> answers = Exchange(Http(), std::vector<std::string>(4, Get("/file/0")));
  for (const std::string& answer : answers) EXPECT_TRUE(answer == OkHead(cached.size()) + cached);
}

TEST_F(DiskStreamingTest, AReadOnlyPackagesFolderStillServesItsLargeFiles) {
  // Opened for reading only: a file the server may not write is served.
  const std::string source = RandomBytes(kJustOverRaw, 3);
  Write("game_resources/big.bin", source);
  Write("DISABLE_ENCRYPTION_LIST", "game_resources/big.bin\n");
  fs::permissions("client_packages/game_resources/big.bin", fs::perms::owner_read | fs::perms::group_read);
  Config(R"(, "enable-resource-disk-streaming": true)");
  const std::string text = Scan();
  EXPECT_EQ(text.find("[WARNING]"), std::string::npos) << text;
  const auto file = Find("game_resources/big.bin");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(SentBytes(*file) == source);
}

TEST_F(DiskStreamingTest, ATableOfContentsLargerThanTheWindowStopsTheStartAndKeepsTheSetInARescan) {
  // 40,000 entries: a table of contents of 640,000 bytes, over 512 KiB.
  std::vector<ArchiveEntry> entries(40000, ArchiveEntry{ArchiveEntry::kResource, "a.ytd", 10, 1});
  const auto archive = MakeArchive(entries, qor::mods::VdxEncryptor::kOpenWord, kJustOverRaw);
  Write("DISABLE_ENCRYPTION_LIST", "game_resources/huge.vdx\n");
  Write("index.js", "small");
  Config(R"(, "enable-resource-disk-streaming": true)");
  Scan();
  const auto before = Set();
  Write("game_resources/huge.vdx", std::string(archive.begin(), archive.end()));
  EXPECT_EXIT(
      {
        dup2(2, 1);
        Transfer()->Scan("client_packages");
      },
      ::testing::ExitedWithCode(1), "Fatal Error: No-Ram-Cache mode could not be used");
  CaptureStdout out;
  EXPECT_FALSE(Transfer()->Rescan(false));
  EXPECT_NE(out.Text().find("Fatal Error: No-Ram-Cache mode could not be used\n"), std::string::npos);
  EXPECT_EQ(Set(), before);
}

}  // namespace
