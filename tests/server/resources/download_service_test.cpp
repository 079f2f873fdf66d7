// The download service as clients meet it: the real server executable, real
// HTTP on the loopback, answers compared byte for byte ("nothing" is no byte
// before the server closes the connection at its keep-alive timeout).

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "RawHttp.h"

#include "server/ScratchDir.h"
#include "server/common/NameHash.h"
#include "server/plugins/ServerProcess.h"
#include "server/resources/ResourceTransfer.h"
#include "SyntheticTables.h"
#include "PackageList.h"

namespace {

using server::ResourceTransfer;
using namespace zavo_test;

constexpr char kServer[] = ZAVO_SERVER_EXE;

// A server directory with cipher tables and a few client files.
struct ServedFolder {
  zavo_test::ScratchDir dir;
  unsigned port = FreeGamePort();

  explicit ServedFolder(const std::string& extraConfig = "") {
    dir.Write("conf.json", R"({"enable-nodejs": false, "port": )" + std::to_string(port) + extraConfig + "}");
    std::filesystem::create_directories(dir.Path() / "bin");
    EXPECT_TRUE(zavo_tools::WriteSyntheticTables((dir.Path() / "bin" / "enc.dat").string()));
    std::filesystem::create_directories(dir.Path() / "client_packages" / "ui");
    dir.Write("client_packages/index.js", "require('./ui/menu.js');\n");
    dir.Write("client_packages/ui/menu.js", std::string(70000, 'm'));
    dir.Write("client_packages/ui/style.css", "body { color: red; }");
    dir.Write("client_packages/zz.json", "{}");
  }
  std::string ListBody() const { return dir.Read("client_packages/.listcache"); }
};

std::string Started(unsigned port) {
  return "\033[32m[DONE] \033[0mStarted resource transfer server at " + std::to_string(port) + " port.\n";
}

TEST(DownloadServiceTest, AnswersTheListAndFilesByteForByteAndNothingElse) {
  // Every request below is on a connection of its own, all open at once.
  ServedFolder folder(R"(, "http-connections-per-address": 64)");
  zavo_test::ServerProcess server(kServer, folder.dir.Path());
  ASSERT_TRUE(server.WaitFor("Client-side packages weight")) << server.Output();
  EXPECT_NE(server.Output().find(Started(folder.port + 1)), std::string::npos) << server.Output();
  const unsigned http = folder.port + 1;

  const std::string body = folder.ListBody();
  const auto body8 = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  const std::optional<zavo_tools::PackageList> list = zavo_tools::ReadPackageList(body8);
  ASSERT_TRUE(list);
  const std::size_t count = list->records.size();
  ASSERT_GE(count, 4u);
  const std::string listAnswer = OkHead(body.size()) + body;

  std::vector<std::string> requests;
  std::vector<std::string> expected;  // "" : no byte at all
  std::vector<std::string> files;     // expected answers per list position, checked by hash below
  const auto expect = [&](std::string request, std::string answer) {
    requests.push_back(std::move(request));
    expected.push_back(std::move(answer));
  };
  expect(Get("/list2"), listAnswer);
  expect(Get("/list2abc"), listAnswer);
  for (std::size_t n = 0; n < count; ++n) expect(Get("/file/" + std::to_string(n)), "<file " + std::to_string(n) + ">");
  expect(Get("/file/3abc"), "<file 3>");
  expect(Get("/file/4294967296"), "<file 0>");
  for (const char* path : {"/file/abc", "/file/-", "/file/", "/", "/list", "/favicon.ico", "/conf.json",
                           "/bin/enc.dat", "/hnds/", "/hnds/0", "/hnds/254", "/hnds/255", "/client_packages/zz.json"})
    expect(Get(path), "");
  expect(Get("/file/" + std::to_string(count)), "");
  for (const char* method : {"POST", "PUT", "DELETE", "HEAD", "OPTIONS", "PATCH", "PROPFIND", "MKCOL"})
    expect(Get("/list2", method), "");

  const std::vector<std::string> answers = Exchange(http, requests);
  std::vector<std::string> fileAnswers(count);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const std::string& want = expected[i];
    const std::string& got = answers[i];
    if (want.starts_with("<file ")) {
      const std::size_t n = std::stoul(want.substr(6));
      const zavo_tools::PackageListRecord& record = list->records[n];
      const std::string head = OkHead(record.sentSize);
      ASSERT_EQ(got.size(), head.size() + record.sentSize) << requests[i];
      EXPECT_EQ(got.substr(0, head.size()), head) << requests[i];
      EXPECT_EQ(qor::NameHashRt(std::string_view(got).substr(head.size())), record.sentHash) << requests[i];
      if (fileAnswers[n].empty()) fileAnswers[n] = got;
      EXPECT_EQ(got, fileAnswers[n]) << requests[i];
    } else {
      EXPECT_EQ(got, want) << requests[i];
    }
  }
}

TEST(DownloadServiceTest, OneKeepAliveConnectionCarriesManyRequests) {
  ServedFolder folder;
  zavo_test::ServerProcess server(kServer, folder.dir.Path());
  ASSERT_TRUE(server.WaitFor("Client-side packages weight")) << server.Output();
  const std::string body = folder.ListBody();
  const std::string answer = OkHead(body.size()) + body;
  const int fd = Connect(folder.port + 1);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 5; ++i) {
    SendText(fd, Get("/list2"));
    EXPECT_EQ(Receive(fd, answer.size()), answer) << "request " << i;
  }
  SendText(fd, Get("/favicon.ico"));  // nothing for it, and the connection ends at its timeout
  EXPECT_EQ(Receive(fd), "");
  close(fd);
}

TEST(DownloadServiceTest, SlowClientsOfOneAddressDenyNobodyElse) {
  ServedFolder folder(R"(, "http-connections-per-address": 3)");
  zavo_test::ServerProcess server(kServer, folder.dir.Path());
  ASSERT_TRUE(server.WaitFor("Client-side packages weight")) << server.Output();
  const unsigned http = folder.port + 1;
  const std::string body = folder.ListBody();
  const std::string listAnswer = OkHead(body.size()) + body;
  const std::string half = "GET /list2 HTTP/1.1\r\nHost: 127.0.0.1\r\n";

  // Three connections of 127.0.0.2, each served once (so each is counted),
  // then each sending half of its next request and no more.
  std::vector<int> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(Connect(http, "127.0.0.1", "127.0.0.2"));
    ASSERT_GE(slow.back(), 0);
    SendText(slow.back(), Get("/list2"));
    ASSERT_EQ(Receive(slow.back(), listAnswer.size()), listAnswer);
    SendText(slow.back(), half);
  }
  // A fourth connection of that address is closed without an answer.
  EXPECT_EQ(ExchangeFrom(http, {{"127.0.0.2", Get("/list2")}})[0], "");

  // Another address is served in full meanwhile, list and files.
  const std::vector<std::string> others = ExchangeFrom(
      http, {{"127.0.0.3", Get("/list2")}, {"127.0.0.3", Get("/file/0")}, {"127.0.0.4", Get("/list2")}});
  EXPECT_EQ(others[0], listAnswer);
  EXPECT_TRUE(others[1].starts_with("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: ")) << others[1];
  EXPECT_EQ(others[2], listAnswer);

  // The slow requests are answered once they are whole; closed connections
  // give their places back.
  for (int fd : slow) {
    SendText(fd, "Connection: close\r\n\r\n");
    EXPECT_EQ(Receive(fd), listAnswer);
    close(fd);
  }
  EXPECT_EQ(ExchangeFrom(http, {{"127.0.0.2", Get("/list2")}})[0], listAnswer);

  // Half a request that never ends is closed at the request deadline, with no
  // answer.
  const int stuck = Connect(http, "127.0.0.1", "127.0.0.5");
  ASSERT_GE(stuck, 0);
  SendText(stuck, half);
  EXPECT_EQ(Receive(stuck), "");
  close(stuck);
}

TEST(DownloadServiceTest, RequesterCheckServesOnlyAllowListedAddresses) {
  // The blank after the comma is part of the second address, which therefore
  // never matches.
  ServedFolder folder(R"(, "enable-http-security": true, "http-security-whitelist": "127.0.0.1, 127.0.0.2")");
  zavo_test::ServerProcess server(kServer, folder.dir.Path());
  ASSERT_TRUE(server.WaitFor("Client-side packages weight")) << server.Output();
  const std::string body = folder.ListBody();
  const std::vector<std::string> requests = {Get("/list2"), Get("/file/0"), Get("/hnds/0")};
  const std::vector<std::string> allowed = Exchange(folder.port + 1, requests, "127.0.0.1", "127.0.0.1");
  EXPECT_EQ(allowed[0], OkHead(body.size()) + body);
  EXPECT_FALSE(allowed[1].empty());
  for (const std::string& answer : Exchange(folder.port + 1, requests, "127.0.0.1", "127.0.0.2"))
    EXPECT_EQ(answer, "");
}

TEST(DownloadServiceTest, BindAddressAndSecondaryServerAnswerTheSameBytes) {
  ServedFolder folder(R"(, "http-bind": "127.0.0.2", "enable-secondary-http-server": true)");
  zavo_test::ServerProcess server(kServer, folder.dir.Path());
  ASSERT_TRUE(server.WaitFor("Started secondary HTTP server at " + std::to_string(folder.port - 1) + " port.\n"))
      << server.Output();
  const std::string body = folder.ListBody();
  const std::string answer = OkHead(body.size()) + body;
  EXPECT_EQ(Exchange(folder.port + 1, {Get("/list2")}, "127.0.0.2")[0], answer);
  EXPECT_EQ(Exchange(folder.port - 1, {Get("/list2")}, "127.0.0.2")[0], answer);
  // Listening on 127.0.0.2 only: the port is free on 127.0.0.1.
  EXPECT_TRUE(CanBindTcp(folder.port + 1, "127.0.0.1"));
}

TEST(DownloadServiceTest, AnEmptyFolderPrintsTheStartLines) {
  zavo_test::ScratchDir dir;
  const unsigned port = FreeGamePort();
  dir.Write("conf.json", R"({"enable-nodejs": false, "port": )" + std::to_string(port) + "}");
  zavo_test::ServerProcess server(kServer, dir.Path());
  ASSERT_TRUE(server.WaitFor("Client-side packages weight")) << server.Output();
  ASSERT_TRUE(server.WaitFor(").\n"));
  EXPECT_NE(server.Output().find(Started(port + 1) +
                                 "\033[32m[DONE] \033[0mClient-side packages weight: \033[33m0.000000 MB\033[0m "
                                 "(uncompressed: \033[33m0.000000 MB\033[0m).\n"),
            std::string::npos)
      << server.Output();
}

// The line names the address, the port and the system's reason; a server
// that could not start never says that it started.
TEST(DownloadServiceTest, ATakenPortEndsTheStartWithStatus1) {
  struct Case {
    int offset;  // of the taken port from the game port
    const char* config;
    const char* line;
    const char* neverPrinted;
  };
  for (const Case& c : {Case{1, "", "\033[31m[ERROR] \033[0mUnable to launch HTTP server: TCP 0.0.0.0:",
                             "Started resource transfer server"},
                        Case{-1, R"(, "enable-secondary-http-server": true)",
                             "\033[31m[ERROR] \033[0mUnable to launch secondary HTTP server: TCP 0.0.0.0:",
                             "Started secondary HTTP server"}}) {
    zavo_test::ScratchDir dir;
    const unsigned port = FreeGamePort();
    dir.Write("conf.json", R"({"enable-nodejs": false, "port": )" + std::to_string(port) + c.config + "}");
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port + c.offset));
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    zavo_test::ServerProcess server(kServer, dir.Path());
    EXPECT_EQ(server.Finish(), 1) << server.Output();
    const std::string line = c.line + std::to_string(port + c.offset) + ": Address already in use (the game port " +
                             (c.offset > 0 ? "+ 1" : "- 1") + ").\n";
    EXPECT_NE(server.Output().find(line), std::string::npos) << server.Output();
    EXPECT_EQ(server.Output().find(c.neverPrinted), std::string::npos) << server.Output();
    close(holder);
  }
}

// SIGTERM while downloads are open (an answer the client stopped reading, an
// idle kept-alive connection, half a request): the service stops with the
// rest of the server, every connection ends and the process exits with 0.
TEST(DownloadServiceTest, ShutdownEndsOpenDownloadsAndExitsWithStatus0) {
  ServedFolder folder;
  std::mt19937_64 random(7);
  std::string big(24u << 20, '\0');  // random: sent about as large, more than the socket buffers hold
  for (char& c : big) c = static_cast<char>(random());
  folder.dir.Write("client_packages/big.bin", big);
  zavo_test::ServerProcess server(kServer, folder.dir.Path());
  ASSERT_TRUE(server.WaitFor("Client-side packages weight")) << server.Output();
  const unsigned http = folder.port + 1;
  const std::string body = folder.ListBody();
  const auto body8 = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  const std::optional<zavo_tools::PackageList> list = zavo_tools::ReadPackageList(body8);
  ASSERT_TRUE(list);
  std::size_t last = 0;  // the big file's list position
  while (last < list->records.size() && list->records[last].size != big.size()) ++last;
  ASSERT_LT(last, list->records.size());
  const std::string bigHead = OkHead(list->records[last].sentSize);

  const int reading = Connect(http);
  ASSERT_GE(reading, 0);
  SendText(reading, Get("/file/" + std::to_string(last)));
  ASSERT_EQ(Receive(reading, bigHead.size()), bigHead);
  const int idle = Connect(http);
  ASSERT_GE(idle, 0);
  SendText(idle, Get("/list2"));
  ASSERT_EQ(Receive(idle, OkHead(body.size()).size() + body.size()), OkHead(body.size()) + body);
  const int half = Connect(http);
  ASSERT_GE(half, 0);
  SendText(half, "GET /list2 HTTP/1.1\r\n");

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Finish(), 0) << server.Output();
  EXPECT_NE(server.Output().find("The server has been terminated.\n"), std::string::npos) << server.Output();
  // Each connection ends: the rest of the big answer is no more than it.
  EXPECT_LT(Receive(reading).size(), list->records[last].sentSize);
  EXPECT_EQ(Receive(idle), "");
  EXPECT_EQ(Receive(half), "");
  for (int fd : {reading, idle, half}) close(fd);
}

TEST(DownloadServiceOptionsTest, ThreadCountIsClampedAndPortsSitBesideTheGamePort) {
  struct Case {
    std::string bind;
    std::uint16_t port;
    int threads;
    int mainPort, secondaryPort;
    unsigned threadCount;
  };
  for (const Case& c : {Case{"", 22005, 250, 22006, 22004, 250},
                        Case{"", 22005, 10, 22006, 22004, 50},
                        Case{"", 22005, 20000, 22006, 22004, 16000},
                        Case{"10.0.0.5", 22005, 50, 22006, 22004, 50},
                        Case{"", 65535, 16000, 65536, 65534, 16000}}) {
    const auto main = ResourceTransfer::MainServerOptions(c.bind, c.port, c.threads);
    EXPECT_EQ(main.bind, c.bind);
    EXPECT_EQ(main.port, c.mainPort);
    EXPECT_TRUE(main.keepAlive);
    EXPECT_EQ(main.keepAliveTimeout, std::chrono::milliseconds(1500));
    EXPECT_EQ(main.requestTimeout, std::chrono::milliseconds(5000));
    EXPECT_EQ(main.threads, c.threadCount);
    EXPECT_EQ(main.connectionsPerAddress, 16u);
    const auto secondary = ResourceTransfer::SecondaryServerOptions(c.bind, c.port);
    EXPECT_EQ(secondary.bind, c.bind);
    EXPECT_EQ(secondary.port, c.secondaryPort);
    EXPECT_FALSE(secondary.keepAlive);
    EXPECT_EQ(secondary.requestTimeout, std::chrono::milliseconds(15000));
    EXPECT_EQ(secondary.threads, 175u);
  }
}

TEST(DownloadServiceOptionsTest, SplitListKeepsPiecesAsWritten) {
  using Pieces = std::vector<std::string>;
  const std::vector<std::pair<std::string, Pieces>> cases = {
      {"", {}},
      {"1.2.3.4", {"1.2.3.4"}},
      {"1.2.3.4, 5.6.7.8", {"1.2.3.4", " 5.6.7.8"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a"}},
      {",a", {"", "a"}},
  };
  for (const auto& [text, pieces] : cases) EXPECT_EQ(ResourceTransfer::SplitList(text, ','), pieces) << text;
}

}  // namespace
