// The download service as clients meet it: the real server executable, real
// HTTP on the loopback, answers compared byte for byte ("nothing" is no byte
// before the server closes the connection at its keep-alive timeout).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/ScratchDir.h"
#include "server/common/NameHash.h"
#include "server/plugins/ServerProcess.h"
#include "server/resources/ResourceTransfer.h"
#include "SyntheticTables.h"
#include "PackageList.h"

namespace {

using server::ResourceTransfer;

constexpr char kServer[] = ZAVO_SERVER_EXE;

bool CanBindTcp(unsigned port, const char* address = "127.0.0.1") {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address, &a.sin_addr);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// A game port whose neighbours (the download servers' ports) are free now.
unsigned FreeGamePort() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    const unsigned port = ntohs(a.sin_port) - 1;
    if (port > 2 && port < 65534 && CanBindTcp(port - 1) && CanBindTcp(port + 1)) return port;
  }
  throw std::runtime_error("no free port");
}

// A TCP connection from `source` to `host`:`port`; retried while the server
// is still coming up.
int Connect(unsigned port, const char* host = "127.0.0.1", const char* source = "127.0.0.1") {
  for (int attempt = 0; attempt < 300; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, host, &to.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

void SendText(int fd, const std::string& text) {
  ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Reads until `count` bytes arrived (or, with no count, until the server
// closes). The long bound only keeps a hung server from blocking the suite.
std::string Receive(int fd, std::size_t count = std::string::npos) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::string Get(std::string_view path, std::string_view method = "GET") {
  return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Sends every request on a connection of its own at once, then reads each
// answer to the close, so the keep-alive timeouts run side by side.
std::vector<std::string> Exchange(unsigned port, const std::vector<std::string>& requests,
                                  const char* host = "127.0.0.1", const char* source = "127.0.0.1") {
  std::vector<int> fds;
  for (const std::string& request : requests) {
    fds.push_back(Connect(port, host, source));
    if (fds.back() >= 0) SendText(fds.back(), request);
  }
  std::vector<std::string> answers;
  for (int fd : fds) {
    answers.push_back(fd >= 0 ? Receive(fd) : "<no connection>");
    if (fd >= 0) close(fd);
  }
  return answers;
}

std::string OkHead(std::size_t size) {
  return "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
}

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
  ServedFolder folder;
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

TEST(DownloadServiceTest, ATakenPortEndsTheStartWithStatus1) {
  struct Case {
    int offset;  // of the taken port from the game port
    const char* config;
    const char* line;
  };
  for (const Case& c : {Case{1, "", "\033[31m[ERROR] \033[0mUnable to launch HTTP server: check port+1 availability.\n"},
                        Case{-1, R"(, "enable-secondary-http-server": true)",
                             "\033[31m[ERROR] \033[0mUnable to launch secondary HTTP server: check port-1 "
                             "availability.\n"}}) {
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
    EXPECT_NE(server.Output().find(c.line), std::string::npos) << server.Output();
    close(holder);
  }
}

TEST(DownloadServiceOptionsTest, ThreadCountIsClampedAndPortsSitBesideTheGamePort) {
  struct Case {
    std::string bind;
    std::uint16_t port;
    int threads;
    std::string listening, secondaryListening, threadText;
  };
  for (const Case& c : {Case{"", 22005, 250, "22006", "22004", "250"},
                        Case{"", 22005, 10, "22006", "22004", "50"},
                        Case{"", 22005, 20000, "22006", "22004", "16000"},
                        Case{"10.0.0.5", 22005, 50, "10.0.0.5:22006", "10.0.0.5:22004", "50"},
                        Case{"", 65535, 16000, "65536", "65534", "16000"}}) {
    EXPECT_EQ(ResourceTransfer::MainServerOptions(c.bind, c.port, c.threads),
              (std::vector<std::string>{"listening_ports", c.listening, "enable_keep_alive", "yes",
                                        "keep_alive_timeout_ms", "1500", "tcp_nodelay", "1", "num_threads",
                                        c.threadText}));
    EXPECT_EQ(ResourceTransfer::SecondaryServerOptions(c.bind, c.port),
              (std::vector<std::string>{"listening_ports", c.secondaryListening, "request_timeout_ms", "15000",
                                        "num_threads", "175"}));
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
