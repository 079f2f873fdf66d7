// The download service started inside the test process, so the test can do
// what the network does while clients download: fill handshake slots, allow
// and refuse requesters, rescan the packages. Real HTTP on the loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "PackagesFixture.h"

namespace {

using server::ResourceTransfer;
using namespace zavo_test;

// A blob in a malloc'ed buffer, as the network hands it over.
std::uint8_t* Blob(const std::string& bytes) {
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(bytes.size(), 1)));
  std::memcpy(buffer, bytes.data(), bytes.size());
  return buffer;
}

class ServiceInProcessTest : public PackagesTest {
 protected:
  // Scans client_packages and starts the service with `members` in conf.json.
  void Start(const std::string& members = "") {
    Config(members);
    Scan();
    StartService();
  }
};

TEST_F(ServiceInProcessTest, HandshakeSlotsServeTheirLastBlobAndNothingElse) {
  Start();
  const std::string blob254 = RandomBytes(3000, 1), blob0 = "zero";
  Transfer()->SetHandshake(254, Blob(blob254), static_cast<std::uint32_t>(blob254.size()));
  Transfer()->SetHandshake(0, Blob("old"), 3);
  Transfer()->SetHandshake(0, Blob(blob0), static_cast<std::uint32_t>(blob0.size()));
  Transfer()->SetHandshake(5, Blob("xyz"), 0);  // a record of size 0
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/hnds/254", OkHead(blob254.size()) + blob254},
      {"/hnds/0", OkHead(blob0.size()) + blob0},
      {"/hnds/254abc", OkHead(blob254.size()) + blob254},
      {"/hnds/4294967550", OkHead(blob254.size()) + blob254},  // 2^32 + 254: the low 32 bits count
      {"/hnds/255", ""},
      {"/hnds/", ""},
      {"/hnds/3", ""},  // never filled
      {"/hnds/5", ""},  // size 0
      {"/hnds/abc", ""},
      {"/hnds/99999999999999999999999", ""},  // does not fit 64 bits
  };
  std::vector<std::string> requests;
  for (const auto& c : cases) requests.push_back(Get(c.first));
  const std::vector<std::string> answers = Exchange(Http(), requests);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(answers[i], cases[i].second) << cases[i].first;
}

TEST_F(ServiceInProcessTest, ASlotReplacedDuringADownloadFinishesWithTheOldBlob) {
  Start();
  // Far more than the socket buffers hold, so the server is still writing it.
  const std::string large = RandomBytes(32u << 20, 2), next = "the next player's blob";
  Transfer()->SetHandshake(7, Blob(large), static_cast<std::uint32_t>(large.size()));
  const int fd = Connect(Http());
  ASSERT_GE(fd, 0);
  SendText(fd, Get("/hnds/7"));
  const std::string head = OkHead(large.size());
  // The head is out, so the request holds its copy of the record.
  ASSERT_EQ(Receive(fd, head.size() + 1), head + large[0]);
  Transfer()->SetHandshake(7, Blob(next), static_cast<std::uint32_t>(next.size()));
  EXPECT_TRUE(Receive(fd, large.size() - 1) == std::string_view(large).substr(1));
  close(fd);
  EXPECT_EQ(Exchange(Http(), {Get("/hnds/7")})[0], OkHead(next.size()) + next);
}

TEST_F(ServiceInProcessTest, TheRequesterCheckFollowsTheAllowList) {
  Write("index.js", "mp.events.add('x', () => {});");
  Start(R"(, "enable-http-security": true, "http-security-whitelist": "127.0.0.3")");
  Transfer()->SetHandshake(1, Blob("blob"), 4);
  const std::vector<std::string> paths = {"/list2", "/file/0", "/hnds/1"};
  const std::vector<std::string> served = {ListAnswer(), FileAnswer(0), OkHead(4) + "blob"};
  // Every path from each of the two sources, in one round.
  const auto round = [&] {
    std::vector<std::pair<const char*, std::string>> requests;
    for (const char* source : {"127.0.0.1", "127.0.0.3"})
      for (const std::string& path : paths) requests.emplace_back(source, Get(path));
    return ExchangeFrom(Http(), requests);
  };
  const auto expect = [&](const std::vector<std::string>& answers, bool first, bool whitelisted,
                          const char* phase) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(answers[i], first ? served[i] : "") << phase << " 127.0.0.1 " << paths[i];
      EXPECT_EQ(answers[paths.size() + i], whitelisted ? served[i] : "") << phase << " 127.0.0.3 " << paths[i];
    }
  };
  expect(round(), false, true, "unknown");
  Transfer()->AllowRequester("127.0.0.1");
  expect(round(), true, true, "allowed");
  Transfer()->DisallowRequester("127.0.0.1");
  Transfer()->DisallowRequester("127.0.0.3");
  expect(round(), false, false, "disallowed");
}

TEST_F(ServiceInProcessTest, FilesOnlyFromTheDownloadHostRefusesEveryFile) {
  Write("index.js", "mp.events.add('x', () => {});");
  Start(R"(, "fastdl-host": "http://dl.example", "http-files-from-fastdl-only": true, "enable-fastdl-redirect": false)");
  const std::vector<std::string> answers = Exchange(Http(), {Get("/list2"), Get("/file/0"), Get("/file/0abc")});
  EXPECT_EQ(answers[0], ListAnswer());
  EXPECT_EQ(answers[1], "");
  EXPECT_EQ(answers[2], "");
}

TEST_F(ServiceInProcessTest, ARescanDuringADownloadLetsItFinishWithTheOldBytes) {
  Write("big.bin", RandomBytes(24u << 20, 3));  // random: sent about as large
  Write("index.js", "mp.events.add('x', () => {});");
  Start();
  const auto before = Transfer()->GetServedSet();
  ASSERT_EQ(before->resources.size(), 2u);
  const ResourceTransfer::Resource big = before->resources[0];
  ASSERT_EQ(big->name, "big.bin");
  const std::string oldList = ListAnswer();

  const int fd = Connect(Http());
  ASSERT_GE(fd, 0);
  SendText(fd, Get("/file/0"));
  ASSERT_EQ(Receive(fd, big->head.size()), big->head);

  Write("big.bin", RandomBytes(20u << 20, 4));
  Write("more.js", "// one more file");
  {
    CaptureStdout out;
    ASSERT_TRUE(Transfer()->Rescan(false));
  }
  const std::string rest = Receive(fd, big->sentSize);
  close(fd);
  ASSERT_EQ(rest.size(), big->sentSize);
  EXPECT_TRUE(rest == SentBytes(*big));

  // The port stayed open and now serves the new set.
  const std::string newList = ListAnswer();
  EXPECT_NE(newList, oldList);
  const std::vector<std::string> answers = Exchange(Http(), {Get("/list2"), Get("/file/0"), Get("/file/2")});
  EXPECT_EQ(answers[0], newList);
  EXPECT_TRUE(answers[1] == FileAnswer(0));
  EXPECT_NE(answers[1].size(), big->head.size() + big->sentSize);
  EXPECT_TRUE(answers[2] == FileAnswer(2));
}

// A published set's large files move into files of their own while they are
// being downloaded: every answer given meanwhile, by copy or from the file,
// is whole and exactly the old or the new bytes, never a mix or a file still
// being filled; and once moved, the file holds exactly the sent bytes.
TEST_F(ServiceInProcessTest, FilesMovedAsideWhileDownloadedAnswerWholeBytes) {
  constexpr std::size_t kSize = 24u << 20;  // several pieces of the move
  Write("big.bin", RandomBytes(kSize, 5));  // random: sent about as large
  Start();
  Transfer()->WaitForSealing();
  const std::string oldAnswer = FileAnswer(0);

  // Clients ask without a pause through the rescan and the move, then once
  // more each; their answers are judged afterwards.
  std::atomic<bool> moved{false};
  std::vector<std::vector<std::size_t>> seen(3);
  std::vector<std::thread> clients;
  for (auto& answers : seen)
    clients.emplace_back([&] {
      const int fd = Connect(Http());
      const std::string request = Get("/file/0");
      for (bool last = false; !last;) {
        last = moved.load();
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) break;
        answers.push_back(std::hash<std::string>{}(Receive(fd, oldAnswer.size())));
      }
      close(fd);
    });
  Write("big.bin", RandomBytes(kSize, 6));  // same size: the same head
  Rescan();
  Transfer()->WaitForSealing();
  moved = true;
  for (auto& client : clients) client.join();

  const std::string newAnswer = FileAnswer(0);
  ASSERT_EQ(newAnswer.size(), oldAnswer.size());
  const std::size_t oldHash = std::hash<std::string>{}(oldAnswer), newHash = std::hash<std::string>{}(newAnswer);
  for (const auto& answers : seen) {
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), newHash);
    for (const std::size_t answer : answers) EXPECT_TRUE(answer == oldHash || answer == newHash);
  }

  const auto& big = *Set()->resources.at(0);
  ASSERT_NE(big.data->file(), nullptr);
  std::string inFile(big.sentSize, '\0');
  ASSERT_TRUE(big.data->file()->ReadAt(0, std::span(reinterpret_cast<std::uint8_t*>(inFile.data()), inFile.size())));
  EXPECT_TRUE(big.head + inFile == newAnswer);
  EXPECT_TRUE(Exchange(Http(), {Get("/file/0")}).at(0) == newAnswer);
}

}  // namespace
