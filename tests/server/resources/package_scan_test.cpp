// Scans of a real client packages folder in a scratch server directory with
// synthetic cipher tables: what is listed, in which order, how, and what the
// console says.

#include <gtest/gtest.h>
#include <zstd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "PackageList.h"
#include "SyntheticArchive.h"
#include "server/CaptureStdout.h"
#include "server/ServerConfig.h"
#include "server/common/NameHash.h"
#include "server/resources/ResourceTransfer.h"

namespace {

namespace fs = std::filesystem;
using server::ResourceTransfer;

// Drives the ResourceTransfer singleton over real files and examines the set it publishes and the
// text it prints. A test writes files and perhaps a configuration, calls Scan or Rescan, then
// reads the result through Set, Names and Find; Unpack reverses encryption and compression to
// recover a file's content. The singleton holds the published set, so a Rescan follows an earlier
// Scan in the same test. Several tests keep the old set or resource to see what a later scan
// replaces or reuses.
constexpr char kWarning[] = "\033[33m[WARNING]\033[0m ";
// The space stands before the colour reset here and in the error prefix but after it in the
// warning prefix. Whole outputs are compared, so the difference matters.
constexpr char kInfo[] = "\033[33m[INFO] \033[0m";
constexpr char kError[] = "\033[31m[ERROR] \033[0m";

class ScanTest : public ::testing::Test {
 protected:
  // Names are relative to the packages folder. The stream is a temporary, closed at the end of the
  // statement, so the file is complete before a scan reads it.
  void Write(const std::string& name, std::string_view bytes) {
    const fs::path path = Folder() / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Call this before the scan that should see the settings. The object stays in config_ until the
  // next call or the end of the test.
  void Config(const std::string& json) {
    dir_.Dir().Write("conf.json", json);
    config_ = std::make_unique<qor::ServerConfig>(dir_.Dir().File("conf.json"));
  }
  fs::path Folder() const { return dir_.Path() / "client_packages"; }

  // Scans and returns the printed text.
  std::string Scan() {
    zavo_test::CaptureStdout out;
    ResourceTransfer::GetInstance()->Scan("client_packages");
    return out.Text();
  }
  // The expected result is a parameter because a rescan that can't finish returns false and keeps
  // the old set.
  std::string Rescan(bool expectPublished = true) {
    zavo_test::CaptureStdout out;
    EXPECT_EQ(ResourceTransfer::GetInstance()->Rescan(false), expectPublished);
    return out.Text();
  }
  // The shared pointer keeps a set alive after a newer scan has replaced it, so old and new can be
  // compared.
  std::shared_ptr<const ResourceTransfer::ServedSet> Set() { return ResourceTransfer::GetInstance()->GetServedSet(); }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& file : Set()->resources) names.push_back(file->name);
    return names;
  }
  // Searches the set published at the moment of the call and gives null for a name that isn't
  // listed.
  ResourceTransfer::Resource Find(const std::string& name) {
    for (const auto& file : Set()->resources)
      if (file->name == name) return file;
    return nullptr;
  }
  // The bytes a client gets out of a served file.
  std::string Unpack(const ResourceTransfer::resourceInfo_t& file) {
    // Raw files travel as they are, without cipher or compression.
    if (file.raw) return std::string(file.data->begin(), file.data->end());
    // The key is derived from the name and the hash of the unpacked content, both of which are in
    // the list record.
    const auto plain = zavo_tools::DecryptCtr(*file.data, ResourceTransfer::DeriveFileKey(file.name, file.fileHash));
    std::string out(file.size, '\0');
    // ZSTD_decompress needs the exact length of the frame, so the frame is measured first in case
    // the decrypted data carries more bytes after it.
    const std::size_t frame = ZSTD_findFrameCompressedSize(plain.data(), plain.size());
    EXPECT_EQ(ZSTD_decompress(out.data(), out.size(), plain.data(), frame), file.size);
    return out;
  }

  zavo_test::ServerDir dir_;
  std::unique_ptr<qor::ServerConfig> config_;
};

TEST_F(ScanTest, AMissingFolderIsCreatedAndListedEmptyWithAFreshKeyEachScan) {
  fs::remove_all("bin");  // an empty folder never needs the cipher tables
  const std::string text = Scan();
  EXPECT_TRUE(fs::is_directory(Folder()));
  auto first = Set();
  EXPECT_TRUE(first->resources.empty());
  ASSERT_EQ(first->listBody.size(), 159u);
  const std::vector<std::uint8_t> header = {0x2D, 0x6E, 0x3E, 0x05, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector(first->listBody.begin(), first->listBody.begin() + 15), header);
  // The cache file on disk is the same bytes as the body sent to clients.
  EXPECT_EQ(dir_.Dir().Read("client_packages/.listcache"),
            std::string(first->listBody.begin(), first->listBody.end()));
  EXPECT_TRUE(first->listHead.ends_with("Content-Length: 159\r\n\r\n"));
  EXPECT_EQ(text, "");

  // An empty file isn't listed, so the folder still counts as empty and the absent tables don't
  // matter.
  Write("empty.js", "");
  Scan();
  auto second = Set();
  EXPECT_TRUE(second->resources.empty());
  // Both lists are empty, so the difference comes from the key drawn for each scan.
  EXPECT_NE(second->listBody, first->listBody);
  EXPECT_NE(second->listHash, first->listHash);
  EXPECT_EQ(ResourceTransfer::GetInstance()->GetListHash(), second->listHash);
}

TEST_F(ScanTest, TheListDescribesEveryServedFileInPathOrder) {
  Write("a/x.js", "file x");
  Write("a-b.js", "file a-b");
  Write("empty.txt", "");
  Write("lib.dll", "MZ binary");
  Write("game_resources/dlc.vdx",
        std::string(reinterpret_cast<const char*>(zavo_test::MakeArchive(
                                                      {{zavo_test::ArchiveEntry::kBinary, "a.bin", 10, 1, 10}},
                                                      0x4E45504F, 1024)
                                                      .data()),
                    1024));
  Write("IGNORE_LIST", "nothing-here\n");
  Write("DISABLE_ENCRYPTION_LIST", "game_resources/dlc.vdx\n");
  Scan();

  // Paths are compared part by part: "a" comes before "a-b.js". Plain byte order would put
  // "a-b.js" first, since '-' is below '/'. The two control files aren't listed.
  EXPECT_EQ(Names(), (std::vector<std::string>{"a/x.js", "a-b.js", "game_resources/dlc.vdx", "lib.dll"}));
  const auto set = Set();
  const auto list = zavo_tools::ReadPackageList(set->listBody);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->records.size(), set->resources.size());
  std::uint64_t total = 0, totalSent = 0;
  for (std::size_t i = 0; i < list->records.size(); ++i) {
    const auto& file = *set->resources[i];
    EXPECT_EQ(list->records[i].name, file.name);
    // sentHash covers the bytes on the wire; fileHash, checked below, covers the content after
    // unpacking.
    EXPECT_EQ(list->records[i].sentHash, qor::HashBytes(file.data->data(), file.data->size()));
    const std::string bytes = Unpack(file);
    EXPECT_EQ(list->records[i].fileHash, qor::HashBytes(bytes.data(), bytes.size()));
    EXPECT_EQ(list->records[i].flags, 0u);  // small files of the list are encrypted all the same
    total += file.size;
    totalSent += file.sentSize;
  }
  EXPECT_EQ(Unpack(*Find("a/x.js")), "file x");
  // The library's nine bytes were zeroed before hashing and packing, so the length survives but
  // not the content.
  EXPECT_EQ(Unpack(*Find("lib.dll")), std::string(9, '\0'));
  const std::string archive = Unpack(*Find("game_resources/dlc.vdx"));
  // The archive went through the packager: its word at byte 12 is now the encrypted mark.
  EXPECT_EQ(zavo_test::Get32(std::vector<std::uint8_t>(archive.begin(), archive.end()), 12), 0x0FEFFFFFu);
  EXPECT_EQ(set->totalSize, total);
  EXPECT_EQ(set->totalSentSize, totalSent);
  EXPECT_EQ(dir_.Dir().Read("client_packages/.listcache"), std::string(set->listBody.begin(), set->listBody.end()));
}

TEST_F(ScanTest, ControlFilesIgnoreAndUnencryptWhatTheyName) {
  Write("skip/one.js", "1");
  Write("skip/two.js", "2");
  Write("skip/empty.js", "");
  Write("lone.js", "lone");
  Write("kept.js", "kept");
  Write("game_resources/both.bin", "both");
  Write("game_resources/raw.bin", "raw");
  // Windows line ends; a blank line and one naming nothing; an absolute line.
  Write("IGNORE_LIST",
        "skip\r\nlone.js\r\n\r\nmissing.js\r\n" + (Folder() / "game_resources/both.bin").string() + "\r\n");
  // both.bin stands in both lists. Being ignored wins, and the entry causes neither an error nor a
  // count here.
  Write("DISABLE_ENCRYPTION_LIST", "client/raw.bin\r\ngame_resources/both.bin\r\ngame_resources/raw.bin\r\n");
  const std::string text = Scan();

  EXPECT_EQ(Names(), (std::vector<std::string>{"game_resources/raw.bin", "kept.js"}));
  // The four ignored files are skip/one.js, skip/two.js, lone.js and both.bin. The empty file
  // isn't counted, and missing.js passes without a message, whereas an unknown name in the other
  // list is reported.
  EXPECT_EQ(text, std::string(kInfo) + "IGNORE_LIST: 4 files indexed.\n" + kError +
                      "DISABLE_ENCRYPTION_LIST: \"client/raw.bin\" has not been indexed!\n" + kInfo +
                      "DISABLE_ENCRYPTION_LIST: 1 files indexed.\n");
  EXPECT_FALSE(Find("game_resources/raw.bin")->raw);  // small files stay encrypted
}

TEST_F(ScanTest, AFolderNamedWithATrailingSlashGivesTheSameNames) {
  Write("sub/a.js", "a");
  zavo_test::CaptureStdout quiet;
  // Calls the singleton directly because the helper passes the name without a slash.
  ResourceTransfer::GetInstance()->Scan("client_packages/");
  EXPECT_EQ(Names(), (std::vector<std::string>{"sub/a.js"}));
  // The stored path is absolute and has lost the slash; a slash kept there would shift the cut
  // that makes names relative.
  EXPECT_EQ(ResourceTransfer::GetInstance()->GetPackagesPath(), Folder().string());
}

TEST_F(ScanTest, UnencryptedListFilesAreRawOnlyAbove24MiB) {
  // 24 x 1048576 = 25165824. A file of exactly this size is still encrypted; one byte more makes
  // it raw.
  Write("game_resources/at.bin", std::string(25165824, 'a'));
  Write("game_resources/above.bin", std::string(25165825, 'b'));
  Write("DISABLE_ENCRYPTION_LIST", "game_resources\n");
  Scan();
  ASSERT_TRUE(Find("game_resources/at.bin"));
  EXPECT_FALSE(Find("game_resources/at.bin")->raw);
  // One repeated letter compresses well, so a smaller sent size shows that the file was packed.
  EXPECT_LT(Find("game_resources/at.bin")->sentSize, 25165824u);
  const auto above = Find("game_resources/above.bin");
  ASSERT_TRUE(above);
  EXPECT_TRUE(above->raw);
  EXPECT_EQ(above->sentSize, 25165825u);
  // The sent bytes are the file's own bytes, so the two hashes agree.
  EXPECT_EQ(above->sentHash, above->fileHash);
  const auto list = zavo_tools::ReadPackageList(Set()->listBody);
  EXPECT_EQ(list->records[0].flags, 1u);  // above.bin sorts first
}

TEST_F(ScanTest, Package2FilesTravelAsOneBundle) {
  struct Case {
    std::string bytes;
    // 8 bytes at the front, 32 for the single file, then the content filled up to the next
    // multiple of 8. Five bytes take 8, giving 48; eight bytes take 16, giving 56, so an exact
    // multiple still gets filler.
    std::size_t bundle;
  } cases[] = {{"12345", 48}, {"12345678", 56}};
  for (const Case& c : cases) {
    Write("package2/a.js", c.bytes);
    Write("other.js", "other");
    Scan();
    // The bundle replaces the file in the list: package2/a.js has no record of its own.
    EXPECT_EQ(Names(), (std::vector<std::string>{"other.js", "server.rui"}));
    const auto bundle = Find("server.rui");
    EXPECT_TRUE(bundle->generated);
    const std::string bytes = Unpack(*bundle);
    ASSERT_EQ(bytes.size(), c.bundle);
    // With one file in the bundle its content starts at byte 40.
    EXPECT_EQ(bytes.substr(8 + 32, c.bytes.size()), c.bytes);
    // The first byte holds the number of files, which becomes 2 once the sibling joins.
    EXPECT_EQ(bytes[0], 1);
  }
  // A sibling whose path contains the folder's goes in too; an unreadable file
  // drops the whole bundle but nothing else.
  Write("package2.txt", "sibling");
  Scan();
  EXPECT_EQ(Unpack(*Find("server.rui")).substr(0, 1), "\x02");
  // The link has no target, so the walk finds an entry that can't be opened.
  fs::create_symlink(Folder() / "nowhere", Folder() / "package2/broken.js");
  const std::string text = Scan();
  EXPECT_EQ(Names(), (std::vector<std::string>{"other.js"}));
  // The lost bundle is not announced, unlike an ordinary unreadable file, which gets a warning.
  EXPECT_EQ(text, "");
}

TEST_F(ScanTest, UnreadableFilesAreLeftOutAndTheRestIsConsistent) {
  Write("a.js", "a");
  fs::create_symlink(Folder() / "nowhere", Folder() / "b.js");
  Write("c.js", "c");
  const std::string text = Scan();
  EXPECT_EQ(text, std::string(kWarning) + (Folder() / "b.js").string() + " was ignored (unable to read).\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.js", "c.js"}));
  // Numbers are handed out from 0 before reading: a.js has 0, b.js 1 and c.js 2. A file number is
  // therefore not an index into the list.
  EXPECT_EQ(Find("c.js")->fileNumber, 2u);  // b's number stays used
  EXPECT_EQ(zavo_tools::ReadPackageList(Set()->listBody)->records.size(), 2u);
}

TEST_F(ScanTest, SizeWarningsAndPoolStatisticsArePrintedAfterTheScan) {
  // With a limit of 1000, x.ytd at 1025 is reported and a.ydr at 999 is not.
  Config(R"({"min-resource-size-warning": 1000, "enable-game-resource-pool-stats": true})");
  const auto archive = zavo_test::MakeArchive({{zavo_test::ArchiveEntry::kResource, "x.ytd", 1025, 1, 0},
                                               {zavo_test::ArchiveEntry::kResource, "a.ydr", 999, 1, 0},
                                               {zavo_test::ArchiveEntry::kResource, "s.gfx", 10, 1, 0}},
                                              0x4E45504F, 1024);
  Write("game_resources/dlc.vdx", std::string(archive.begin(), archive.end()));
  Write("game_resources/b.ytd", "loose");
  Write("game_resources/c.meta", "meta");
  const std::string text = Scan();
  // 1025 bytes are shown as 2 KB, rounded up. The ytd pool counts x.ytd in the archive and the
  // loose b.ytd; the gfx and meta files get no line.
  EXPECT_EQ(text, std::string(kInfo) +
                      "Warning: \"game_resources/dlc.vdx/../dlc.vdx/x.ytd\" resource file will take 2 KB of game "
                      "memory when loaded.\n" +
                      kInfo + "Configure \"min-resource-size-warning\" to silence resource size warnings.\n" + "\n" +
                      kInfo + "Calculating estimated gameconfig usage... (\"enable-game-resource-pool-stats\" is on)\n" +
                      kInfo + "DrawableStore (ydr) pool: \033[33m1\033[0m resources found\n" + kInfo +
                      "TxdStore (ytd) pool: \033[33m2\033[0m resources found\n\n");
}

TEST_F(ScanTest, TheTriggerDictionaryIsPublishedOrItsAbsenceReported) {
  Write("a.js", "a");
  dir_.Dir().Write("dict.bin", std::string(300, 'd'));
  Config(R"({"trigger-compression-dictionary": "dict.bin"})");
  EXPECT_EQ(Scan(), "");
  // The dictionary lies outside the packages folder but is listed like a served file, under a
  // generated name.
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.js", "dict_d97069cfcc7771e849e1546348984bde.bin"}));
  EXPECT_EQ(Unpack(*Find("dict_d97069cfcc7771e849e1546348984bde.bin")), std::string(300, 'd'));

  // A missing dictionary costs an error line and its own record; the scan still publishes the
  // rest.
  Config(R"({"trigger-compression-dictionary": "missing.bin"})");
  EXPECT_NE(Scan().find(std::string(kError) +
                        "Unable to load trigger compression dictionary: specified file doesn't exist or it's empty!\n"),
            std::string::npos);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.js"}));
}

TEST_F(ScanTest, ARescanReusesUnchangedGameResourcesAndRereadsTheRest) {
  Write("game_resources/same.bin", "original");
  Write("game_resources/touched.bin", "original");
  Write("script.js", "old script");
  Scan();
  const auto sameBefore = Find("game_resources/same.bin");

  // Same size, same time: not read again, so the old bytes are still served.
  const fs::path same = Folder() / "game_resources/same.bin";
  // Taken before the write, which would change it, and put back afterwards.
  const auto time = fs::last_write_time(same);
  // "replaced" and "original" both have 8 letters, so the size can't give the change away.
  Write("game_resources/same.bin", "replaced");
  fs::last_write_time(same, time);
  // Same size, a new time: read again.
  const fs::path touched = Folder() / "game_resources/touched.bin";
  const auto touchedTime = fs::last_write_time(touched);
  Write("game_resources/touched.bin", "replaced");
  // Setting the time five seconds ahead keeps the test independent of how finely the file system
  // records times.
  fs::last_write_time(touched, touchedTime + std::chrono::seconds(5));
  // Outside game_resources a file is read again on each rescan, so its time needs no adjusting.
  Write("script.js", "new script");
  Rescan();

  EXPECT_EQ(Unpack(*Find("game_resources/same.bin")), "original");
  // Compares pointers: the new set shares the old packed bytes instead of packing them again.
  EXPECT_EQ(Find("game_resources/same.bin")->data, sameBefore->data);
  EXPECT_EQ(Unpack(*Find("game_resources/touched.bin")), "replaced");
  EXPECT_EQ(Unpack(*Find("script.js")), "new script");
}

TEST_F(ScanTest, ARescanThatCannotFinishKeepsTheServedSet) {
  Write("a.js", "a");
  Scan();
  const auto before = Set();
  // With files to pack and no tables, the rescan must fail.
  fs::remove("bin/enc.dat");
  Write("b.js", "b");
  const std::string text = Rescan(false);
  EXPECT_EQ(text,
            "FATAL ERROR: ZAVO Multiplayer package is not complete. Server reinstallation might be required to fix "
            "this error.\n");
  // The pointers are equal, so the old set itself is still published, not a rebuilt copy.
  EXPECT_EQ(Set(), before);
}

TEST_F(ScanTest, ARescanOfAFolderThatCannotBeWalkedKeepsTheServedSet) {
  Write("a.js", "a");
  Scan();
  const auto before = Set();
  fs::remove_all(Folder());
  // A missing folder would simply be created. A plain file in its place can't be walked as a
  // folder.
  dir_.Dir().Write("client_packages", "now a file");
  const std::string text = Rescan(false);
  // The rest of the message comes from the system error and may vary.
  EXPECT_TRUE(text.starts_with(std::string(kError) + "Resource Transfer: unable to scan the client packages: ")) << text;
  EXPECT_EQ(Set(), before);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.js"}));
}

// C# code may ask for a rescan from any thread: scans run one after another
// and every published set is whole.
TEST_F(ScanTest, ConcurrentRescansRunOneAtATime) {
  for (int i = 0; i < 20; ++i) Write("f" + std::to_string(i) + ".js", std::string(100 + i, 'x'));
  Scan();
  zavo_test::CaptureStdout quiet;
  std::vector<std::thread> threads;
  std::atomic<int> published{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // A successful rescan adds 1, so four threads with three rescans each must reach 12.
      for (int i = 0; i < 3; ++i) published += ResourceTransfer::GetInstance()->Rescan(false);
    });
  for (int i = 0; i < 50; ++i) {
    // Reads while the threads rescan. Holding the pointer keeps this set whole even if another is
    // published in the middle of the checks.
    const auto set = Set();
    ASSERT_EQ(set->resources.size(), 20u);
    ASSERT_EQ(zavo_tools::ReadPackageList(set->listBody)->records.size(), 20u);
  }
  // The count and the cache file are read after the joins, when no scan can still change them.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(published.load(), 12);
  // The cache must belong to the set published last; overlapping scans could leave the file of one
  // beside the set of another.
  EXPECT_EQ(dir_.Dir().Read("client_packages/.listcache"),
            std::string(Set()->listBody.begin(), Set()->listBody.end()));
}

}  // namespace
