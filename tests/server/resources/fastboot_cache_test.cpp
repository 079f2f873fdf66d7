// The start-up cache as an owner meets it across restarts: real files in a
// scratch server directory, the scan run again for each restart (files
// outside game_resources/, which a rescan would carry over by itself).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "PackageList.h"
#include "PackagesFixture.h"
#include "server/resources/FastbootCache.h"

namespace {

namespace fs = std::filesystem;
using namespace zavo_test;
using server::FastbootCacheRecord;

constexpr char kWarning[] = "\033[33m[WARNING]\033[0m ";

class FastbootCacheTest : public PackagesTest {
 protected:
  void SetUp() override {
    Write("index.js", "require('./ui/menu.js');\n" + std::string(5000, 'i'));
    Write("ui/menu.js", RandomBytes(70000, 1));
    Write("ui/style.css", "body { color: red; }");
    Write("package2/a.js", "bundled");  // the bundle: never cached
  }
  // The cache file of a served file, by the naming rule.
  static std::string CacheName(const ResourceTransfer::resourceInfo_t& file) {
    char text[200];
    const std::uint64_t key = std::hash<std::string>{}(fs::canonical(fs::path("client_packages") / file.name).string());
    std::snprintf(text, sizeof text, "resources_fastcache/%llx_%llx_%llx.bin",
                  static_cast<unsigned long long>(key + file.size),
                  static_cast<unsigned long long>(file.sentSize + file.sentHash),
                  static_cast<unsigned long long>(file.fileNumber));
    return text;
  }
  static std::set<std::string> CacheFolder() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator("resources_fastcache"))
      names.insert("resources_fastcache/" + entry.path().filename().string());
    return names;
  }
  static ino_t Inode(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
  }
  static std::vector<zavo_tools::PackageListRecord> ListRecords() {
    const auto set = Set();
    auto list = zavo_tools::ReadPackageList(set->listBody);
    EXPECT_TRUE(list);
    return list ? list->records : std::vector<zavo_tools::PackageListRecord>{};
  }
  // Overwrites a file's cache file with other bytes of its size: served
  // when the cache file is used, not when the source is encoded again.
  static std::string Mark(const ResourceTransfer::resourceInfo_t& file) {
    const std::string marker(file.sentSize, 'M');
    std::ofstream(CacheName(file), std::ios::binary | std::ios::trunc) << marker;
    return marker;
  }
  // Changes a source file's bytes but not its size or time stamp.
  void Tamper(const std::string& name, char fill) {
    const fs::path path = fs::path("client_packages") / name;
    const auto time = fs::last_write_time(path);
    Write(name, std::string(fs::file_size(path), fill));
    fs::last_write_time(path, time);
  }
};

// A file large enough to be sent from a file of its own once sealed: cached
// with its bytes, and after a restart served again from the cache file's
// bytes, sealed the same way.
TEST_F(FastbootCacheTest, ALargeFileIsCachedAndTakenBackWithItsBytes) {
  Config(R"(, "enable-resource-fastboot-cache": true)");
  Write("big.bin", RandomBytes(3u << 20, 5));  // random: sent about as large
  Scan();
  const auto find = [](const std::string& name) {
    for (const auto& file : Set()->resources)
      if (file->name == name) return file;
    return ResourceTransfer::Resource{};
  };
  Transfer()->WaitForSealing();
  const ResourceTransfer::Resource first = find("big.bin");
  ASSERT_TRUE(first && first->data);
  ASSERT_NE(first->data->file(), nullptr);
  const std::string bytes = SentBytes(*first);
  EXPECT_EQ(ReadFile(CacheName(*first)), bytes);

  Tamper("big.bin", 'x');  // the old bytes come back only from the cache
  Scan();
  Transfer()->WaitForSealing();
  const ResourceTransfer::Resource second = find("big.bin");
  ASSERT_TRUE(second && second->data);
  EXPECT_NE(second->data->file(), nullptr);
  EXPECT_EQ(SentBytes(*second), bytes);
  EXPECT_EQ(ReadFile(CacheName(*second)), bytes);
}

TEST_F(FastbootCacheTest, AFirstStartCachesEveryFileAndARestartTakesThemFromTheCache) {
  Config(R"(, "enable-resource-fastboot-cache": true)");
  Scan();
  const auto first = Set();
  ASSERT_EQ(first->resources.size(), 4u);
  std::set<std::string> expected = {"resources_fastcache/cache.data"};
  std::map<std::string, std::string> bytesByName;
  std::uint64_t highest = 0;
  for (const auto& file : first->resources) {
    bytesByName[file->name] = SentBytes(*file);
    if (file->name == ResourceTransfer::kBundleName) continue;
    expected.insert(CacheName(*file));
    EXPECT_EQ(ReadFile(CacheName(*file)), SentBytes(*file)) << file->name;
    highest = std::max(highest, file->fileNumber);
  }
  EXPECT_EQ(CacheFolder(), expected);
  const std::string index = ReadFile("resources_fastcache/cache.data");
  ASSERT_EQ(index.size(), 4 + 3 * 64u);
  EXPECT_EQ(index.substr(0, 4), "\x9F\xD8\x1F\xA5");

  // A restart: the sources are not read (their bytes changed behind the
  // unchanged time stamps, and the old bytes are served), numbers go on from
  // one past the highest, every cache file is renamed.
  const auto records = ListRecords();
  std::map<std::string, ino_t> inodes;
  for (const auto& file : first->resources)
    if (file->name != ResourceTransfer::kBundleName) inodes[file->name] = Inode(CacheName(*file));
  for (const char* name : {"index.js", "ui/menu.js", "ui/style.css"}) Tamper(name, 'x');
  const std::string text = Scan();
  EXPECT_EQ(text.find("[WARNING]"), std::string::npos) << text;
  const auto second = Set();
  ASSERT_EQ(second->resources.size(), 4u);
  expected = {"resources_fastcache/cache.data"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& file = *second->resources[i];
    EXPECT_EQ(file.fileNumber, highest + 1 + i) << file.name;
    EXPECT_EQ(SentBytes(file), bytesByName[file.name]) << file.name;
    EXPECT_EQ(Inode(CacheName(file)), inodes[file.name]) << file.name << " renamed, not written again";
    expected.insert(CacheName(file));
  }
  EXPECT_EQ(CacheFolder(), expected);
  const auto again = ListRecords();
  ASSERT_EQ(again.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(again[i].name, records[i].name);
    EXPECT_EQ(again[i].size, records[i].size);
    EXPECT_EQ(again[i].sentSize, records[i].sentSize);
    EXPECT_EQ(again[i].fileHash, records[i].fileHash);
    EXPECT_EQ(again[i].sentHash, records[i].sentHash);
  }
}

TEST_F(FastbootCacheTest, OutdatedEntriesAreEncodedAgainAndStaleFilesGo) {
  Config(R"(, "enable-resource-fastboot-cache": true)");
  Scan();
  const auto first = Set();
  const auto index = Find("index.js"), menu = Find("ui/menu.js");
  // index.js: new time stamp, same bytes: encoded again.
  const std::string marker = Mark(*index);
  fs::last_write_time("client_packages/index.js", fs::last_write_time("client_packages/index.js") - std::chrono::hours(1));
  // ui/menu.js: new size.
  Write("ui/menu.js", RandomBytes(60000, 2));
  // Strays: an unreferenced cache file goes; an empty file and a folder stay.
  std::ofstream("resources_fastcache/1234_5678_9.bin") << "stale";
  std::ofstream("resources_fastcache/empty.bin");
  fs::create_directory("resources_fastcache/folder");
  Scan();
  const auto newIndex = Find("index.js"), newMenu = Find("ui/menu.js"), newStyle = Find("ui/style.css");
  EXPECT_EQ(SentBytes(*newIndex), SentBytes(*index));
  EXPECT_EQ(ReadFile(CacheName(*newIndex)), SentBytes(*index));
  EXPECT_FALSE(fs::exists(CacheName(*menu)));
  EXPECT_EQ(newMenu->size, 60000u);
  EXPECT_EQ(ReadFile(CacheName(*newMenu)), SentBytes(*newMenu));
  EXPECT_EQ(CacheFolder(), (std::set<std::string>{"resources_fastcache/cache.data", CacheName(*newIndex),
                                                  CacheName(*newMenu), CacheName(*newStyle),
                                                  "resources_fastcache/empty.bin", "resources_fastcache/folder"}));
}

TEST_F(FastbootCacheTest, AnIndexWithoutTheMagicIsIgnoredAndReplaced) {
  Config(R"(, "enable-resource-fastboot-cache": true)");
  Scan();
  const auto first = Set();
  std::string index = ReadFile("resources_fastcache/cache.data");
  index[0] = 0;
  std::ofstream("resources_fastcache/cache.data", std::ios::binary | std::ios::trunc) << index;
  Tamper("ui/style.css", 'q');  // encoded again: the new bytes are served
  Scan();
  EXPECT_EQ(Find("ui/style.css")->size, 20u);
  const auto style = Find("ui/style.css");
  EXPECT_NE(SentBytes(*style), SentBytes(*first->resources[2]));
  for (std::size_t i = 0; i < Set()->resources.size(); ++i) EXPECT_EQ(Set()->resources[i]->fileNumber, i);
  std::set<std::string> expected = {"resources_fastcache/cache.data"};
  for (const auto& file : Set()->resources)
    if (file->name != ResourceTransfer::kBundleName) expected.insert(CacheName(*file));
  EXPECT_EQ(CacheFolder(), expected);  // the old numbers' files are gone
  EXPECT_EQ(ReadFile("resources_fastcache/cache.data").substr(0, 4), "\x9F\xD8\x1F\xA5");
}

TEST_F(FastbootCacheTest, AShortCacheFileFallsBackToTheSource) {
  Config(R"(, "enable-resource-fastboot-cache": true)");
  Scan();
  const auto menu = Find("ui/menu.js");
  const std::string name = CacheName(*menu);
  fs::resize_file(name, menu->sentSize / 2);
  const std::string text = Scan();
  EXPECT_NE(text.find(kWarning + fs::absolute("client_packages/ui/menu.js").lexically_normal().string() +
                      " fastboot cache was ignored (unable to read).\n"),
            std::string::npos)
      << text;
  const auto again = Find("ui/menu.js");
  EXPECT_EQ(SentBytes(*again), SentBytes(*menu));
  EXPECT_EQ(ReadFile(CacheName(*again)), SentBytes(*menu));  // written whole again
}

TEST_F(FastbootCacheTest, HashValidationReusesAFileWhoseBytesDidNotChange) {
  Config(R"(, "enable-resource-fastboot-cache": true, "enable-fastboot-hash-validation": true)");
  Scan();
  const auto index = Find("index.js"), style = Find("ui/style.css");
  const std::string indexMarker = Mark(*index), styleMarker = Mark(*style);
  const auto later = fs::last_write_time("client_packages/index.js") + std::chrono::hours(1);
  fs::last_write_time("client_packages/index.js", later);  // same bytes
  Write("ui/style.css", "body { color: blue;}");           // same size, other bytes
  fs::last_write_time("client_packages/ui/style.css", later);
  Scan();
  EXPECT_EQ(SentBytes(*Find("index.js")), indexMarker);  // reused
  EXPECT_NE(SentBytes(*Find("ui/style.css")), styleMarker);
  EXPECT_NE(SentBytes(*Find("ui/style.css")), SentBytes(*style));
  // The index records the content hash of each source.
  const std::string bytes = ReadFile("resources_fastcache/cache.data");
  const auto records = server::ParseFastbootIndex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_EQ(records.size(), 3u);
  for (const FastbootCacheRecord& record : records) EXPECT_NE(record.contentHash, 0u);
}

TEST(FastbootIndexTest, RecordsAreReadUpToTheLastWholeOneAfterTheMagic) {
  const std::vector<FastbootCacheRecord> records = {{1, 2, 3, 4, 5, 6, 7, 8}, {~0ull, 0, 9, 10, 11, 12, 13, 14}};
  std::vector<std::uint8_t> image = server::FormatFastbootIndex(records);
  ASSERT_EQ(image.size(), 4 + 2 * 64u);
  EXPECT_EQ((std::vector<std::uint8_t>(image.begin(), image.begin() + 12)),
            (std::vector<std::uint8_t>{0x9F, 0xD8, 0x1F, 0xA5, 1, 0, 0, 0, 0, 0, 0, 0}));
  auto parsed = server::ParseFastbootIndex(image);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[1].pathKey, ~0ull);
  EXPECT_EQ(parsed[1].fileNumber, 14u);
  image.resize(image.size() - 1);  // a partial last record is dropped
  EXPECT_EQ(server::ParseFastbootIndex(image).size(), 1u);
  image[3] = 0xA4;
  EXPECT_TRUE(server::ParseFastbootIndex(image).empty());
  EXPECT_EQ(server::FastbootCacheFileName(0x10, 0x5, 0, 0, 0), "resources_fastcache/15_0_0.bin");
  EXPECT_EQ(server::FastbootCacheFileName(~0ull, 2, 1, ~0ull, 255), "resources_fastcache/1_0_ff.bin");
}

}  // namespace
