// Handing downloads to an external host: the static snapshot, the redirects
// of every file to the host, and the saved list served in place of a scan.
// Real files in a scratch server directory; answers over real HTTP.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PackageList.h"
#include "PackagesFixture.h"
#include "server/common/NameHash.h"
#include "server/resources/FastbootCache.h"

namespace {

namespace fs = std::filesystem;
using namespace zavo_test;

// Checks what a scan, a start and a rescan leave on disk, and what the HTTP service then answers,
// when downloads are meant for another host. Files go in place first, then conf.json through
// Config, then the scan; the service is started only in tests that send requests. The snapshot
// tests read inode numbers and link counts through Stat to tell a hard link from a copy. The
// failure tests at startup run the scan in a child process, because a failed start exits.
struct stat Stat(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status;
}

std::string Redirect(std::size_t n) {
  return "HTTP/1.1 301 Moved Permanently\r\nConnection: keep-alive\r\nLocation: http://dl.example/file/" +
         std::to_string(n) + "\r\nContent-Length: 0\r\n\r\n";
}

class DownloadHostTest : public PackagesTest {
 protected:
  // Twelve script files and a bundle: list positions 0 to 12.
  void WriteFiles() {
    // The zero padding makes name order the same as number order: f02.js sorts before f10.js. Size
    // and seed both follow i, so f03.js has 1300 bytes made from seed 3.
    for (int i = 0; i < 12; ++i)
      Write("f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".js", RandomBytes(1000 + 100 * i, i));
    Write("package2/a.js", "bundled");
  }
  static std::vector<std::string> SnapshotFiles() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("fastdl_snapshot/file")) names.push_back(entry.path().filename());
    // Directory iteration has no set order. The sort is by text, so 10, 11 and 12 come before 2,
    // and a list compared with this one must be sorted the same way.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(DownloadHostTest, TheSnapshotHoldsTheListAndEveryFileAsServed) {
  WriteFiles();
  // Leftovers of an earlier snapshot: 99 is past the last position, 12, so the checks below pass
  // only if old contents are removed.
  fs::create_directories("fastdl_snapshot/file");
  std::ofstream("fastdl_snapshot/file/99") << "old";
  std::ofstream("fastdl_snapshot/old.txt") << "old";
  Config(R"(, "create-fastdl-snapshot": true)");
  Scan();
  StartService();
  ASSERT_EQ(Set()->resources.size(), 13u);
  const std::string list(Set()->listBody.begin(), Set()->listBody.end());
  EXPECT_EQ(ReadFile("fastdl_snapshot/list2"), list);
  EXPECT_EQ(ReadFile("client_packages/.listcache"), list);
  std::vector<std::string> expected;
  for (int n = 0; n < 13; ++n) expected.push_back(std::to_string(n));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SnapshotFiles(), expected);
  EXPECT_FALSE(fs::exists("fastdl_snapshot/old.txt"));
  const auto answers = Exchange(Http(), {Get("/file/0"), Get("/file/10")});
  // The snapshot file holds the body alone; the head is put in front to match the HTTP answer.
  EXPECT_TRUE(OkHead(ReadFile("fastdl_snapshot/file/0").size()) + ReadFile("fastdl_snapshot/file/0") == answers[0]);
  EXPECT_TRUE(OkHead(ReadFile("fastdl_snapshot/file/10").size()) + ReadFile("fastdl_snapshot/file/10") == answers[1]);
  EXPECT_EQ(Stat("fastdl_snapshot/file/0").st_nlink, 1u);
}

TEST_F(DownloadHostTest, WithTheCacheTheSnapshotLinksTheCacheFilesAndCopiesTheBundle) {
  WriteFiles();
  Config(R"(, "create-fastdl-snapshot": true, "enable-resource-fastboot-cache": true)");
  Scan();
  const auto set = Set();
  const auto& first = *set->resources[0];
  const std::string cacheFile = server::FastbootCacheFileName(
      server::PathKey(fs::path("client_packages") / first.name), first.size, first.sentSize, first.sentHash,
      first.fileNumber);
  // Equal inode numbers show two names for one file, a hard link, which equal contents could not
  // prove.
  EXPECT_EQ(Stat("fastdl_snapshot/file/0").st_ino, Stat(cacheFile).st_ino);
  ASSERT_EQ(set->resources.back()->name, ResourceTransfer::kBundleName);
  EXPECT_EQ(Stat("fastdl_snapshot/file/12").st_nlink, 1u);
  EXPECT_TRUE(ReadFile("fastdl_snapshot/file/12") == SentBytes(*set->resources.back()));
  // A restart links the renamed cache files again.
  Scan();
  // The entry has to be read again: the file number is part of the cache file's name and can
  // change with a scan, so the name built above may no longer exist.
  const auto& again = *Set()->resources[0];
  EXPECT_EQ(Stat("fastdl_snapshot/file/0").st_ino,
            Stat(server::FastbootCacheFileName(server::PathKey(fs::path("client_packages") / again.name), again.size,
                                               again.sentSize, again.sentHash, again.fileNumber))
                .st_ino);
}

TEST_F(DownloadHostTest, WithNoFilesTheSnapshotHoldsTheListAndAnEmptyFileFolder) {
  Config(R"(, "create-fastdl-snapshot": true)");
  Scan();
  EXPECT_EQ(ReadFile("fastdl_snapshot/list2"), std::string(Set()->listBody.begin(), Set()->listBody.end()));
  EXPECT_TRUE(fs::is_directory("fastdl_snapshot/file"));
  // SnapshotFiles throws if the folder is missing, so an empty result here does mean an empty
  // folder.
  EXPECT_TRUE(SnapshotFiles().empty());
}

TEST_F(DownloadHostTest, WithADownloadHostEveryFileIsRedirectedAndTheListKeepsTheRealSizes) {
  WriteFiles();
  Config(R"(, "fastdl-host": "http://dl.example")");
  Scan();
  StartService();
  const auto list = zavo_tools::ReadPackageList(Set()->listBody);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->records.size(), 13u);
  for (const auto& record : list->records) EXPECT_GT(record.sentSize, 0u);
  EXPECT_GT(Set()->totalSentSize, 0u);
  const auto answers = Exchange(Http(), {Get("/file/0"), Get("/file/12"), Get("/file/13"), Get("/list2")});
  EXPECT_EQ(answers[0], Redirect(0));
  EXPECT_EQ(answers[1], Redirect(12));
  // Position 13 is one past the bundle: the connection ends without a byte, not even a redirect.
  EXPECT_EQ(answers[2], "");
  EXPECT_EQ(answers[3], ListAnswer());
  // The head carries a length: a keep-alive client goes on at once.
  const int fd = Connect(Http());
  // Receive stops at the exact length of the answer, so the second request goes out on the same
  // open connection, and its answer shows that the first left no stray bytes behind.
  for (int n : {3, 4}) {
    SendText(fd, Get("/file/" + std::to_string(n)));
    EXPECT_EQ(Receive(fd, Redirect(n).size()), Redirect(n));
  }
  close(fd);
}

TEST_F(DownloadHostTest, WithRedirectsSwitchedOffTheFilesAreServed) {
  WriteFiles();
  Config(R"(, "fastdl-host": "http://dl.example", "enable-fastdl-redirect": false)");
  Scan();
  StartService();
  EXPECT_TRUE(Exchange(Http(), {Get("/file/5")})[0] == FileAnswer(5));
  // FileAnswer takes its head from the set itself, so the line above could also pass with another
  // kind of head stored there; this rules that out.
  EXPECT_TRUE(FileAnswer(5).starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST_F(DownloadHostTest, ASavedListWithADownloadHostIsServedWithoutAScan) {
  Write("a.js", "never read");
  const std::string saved = "a saved list's bytes";
  std::ofstream(ResourceTransfer::kSavedListName, std::ios::binary) << saved;
  Config(R"(, "fastdl-host": "http://dl.example")");
  const std::string text = Scan();
  StartService();
  EXPECT_NE(text.find("\033[33m[INFO] \033[0m"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists("client_packages/.listcache"));
  EXPECT_TRUE(Set()->resources.empty());
  EXPECT_EQ(Transfer()->GetListHash(), qor::NameHashRt(saved));
  const auto answers = Exchange(Http(), {Get("/list2"), Get("/file/99999"), Get("/file/0")});
  EXPECT_EQ(answers[0], OkHead(saved.size()) + saved);
  // With no scan there are no files to check a position against, so even 99999 is redirected,
  // unlike position 13 of a scanned set.
  EXPECT_EQ(answers[1], Redirect(99999));
  EXPECT_EQ(answers[2], Redirect(0));
  // A rescan loads it again.
  Rescan();
  EXPECT_EQ(Transfer()->GetListHash(), qor::NameHashRt(saved));
}

TEST_F(DownloadHostTest, WithoutADownloadHostASavedListIsIgnored) {
  Write("a.js", "read");
  std::ofstream(ResourceTransfer::kSavedListName, std::ios::binary) << "saved";
  Config();
  Scan();
  EXPECT_TRUE(fs::exists("client_packages/.listcache"));
  ASSERT_EQ(Set()->resources.size(), 1u);
  EXPECT_NE(Transfer()->GetListHash(), qor::NameHashRt("saved"));
}

TEST_F(DownloadHostTest, ACacheOrSnapshotThatCannotBeWrittenEndsTheStartWithStatus1) {
  WriteFiles();
  // A file where the cache folder belongs.
  std::ofstream("resources_fastcache") << "in the way";
  Config(R"(, "enable-resource-fastboot-cache": true)");
  // EXPECT_EXIT matches only the child's stderr, while the message goes to stdout; dup2 sends both
  // to stderr. The exit ends the child, and the test process goes on.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        Transfer()->Scan("client_packages");
      },
      ::testing::ExitedWithCode(1), "Unable to generate fastboot cache \\(.+\\)\\. Terminating\\.\\.\\.");
}

TEST_F(DownloadHostTest, ASnapshotThatCannotLinkEndsTheStartWithStatus1) {
  // The cache on another file system: the snapshot's hard links fail.
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm)) GTEST_SKIP() << "no second file system";
  const fs::path folder = shm / ("zavo-cache-" + std::to_string(getpid()));
  fs::create_directories(folder);
  if (Stat(folder).st_dev == Stat(".").st_dev) GTEST_SKIP() << "one file system";
  // The cache is written through this link to the other file system while the snapshot stays in
  // the scratch directory, and a hard link cannot span the two.
  fs::create_directory_symlink(folder, "resources_fastcache");
  WriteFiles();
  Config(R"(, "enable-resource-fastboot-cache": true, "create-fastdl-snapshot": true)");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        Transfer()->Scan("client_packages");
      },
      ::testing::ExitedWithCode(1), "Unable to generate FastDL snapshot \\(.+\\)\\. Terminating\\.\\.\\.");
  // Removing the scratch directory would drop only the symlink, not the folder it points to.
  fs::remove_all(folder);
}

TEST_F(DownloadHostTest, InARescanAFailedCacheOrSnapshotLeavesTheNewSetServed) {
  WriteFiles();
  Config(R"(, "enable-resource-fastboot-cache": true, "create-fastdl-snapshot": true)");
  Scan();
  // The first scan left a folder here; it must go before a plain file can take its name.
  fs::remove_all("resources_fastcache");
  std::ofstream("resources_fastcache") << "in the way";
  Write("new.js", "one more");
  // The fixture's Rescan also expects a true result, so both failures must be reported without
  // failing the rescan or ending the process.
  const std::string text = Rescan();
  EXPECT_NE(text.find("Unable to generate fastboot cache ("), std::string::npos) << text;
  // Linking into a cache that is not there fails as well.
  EXPECT_NE(text.find("Unable to generate FastDL snapshot ("), std::string::npos) << text;
  EXPECT_NE(Find("new.js"), nullptr);
}

}  // namespace
