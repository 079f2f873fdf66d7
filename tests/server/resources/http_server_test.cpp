// The download service's HTTP server as a client meets it: real sockets on
// the loopback, a handler that answers each GET with its path, and the bytes
// a connection receives before the server closes it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RawHttp.h"

#include "server/resources/HttpServer.h"

namespace {

using server::HttpReply;
using server::HttpRequest;
using server::HttpServer;
using namespace zavo_test;

std::string Answer(std::string_view path) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(path.size()) + "\r\n\r\n" + std::string(path);
}

std::unique_ptr<HttpServer> StartEcho(bool keepAlive, unsigned& port) {
  port = FreeGamePort() + 1;
  HttpServer::Settings settings;
  settings.bind = "127.0.0.1";
  settings.port = static_cast<int>(port);
  settings.keepAlive = keepAlive;
  // Short, so connections that get nothing more end soon.
  settings.keepAliveTimeout = std::chrono::milliseconds(100);
  settings.requestTimeout = std::chrono::milliseconds(300);
  return HttpServer::Start(settings, [](const HttpRequest& request, HttpReply& reply) {
    if (request.method == "GET") reply.SendHead(Answer(request.uri));
  });
}

TEST(HttpServerTest, RequestsOnOneConnectionAreReadAndAnsweredInOrder) {
  struct Case {
    const char* what;
    bool keepAlive;
    std::string sent;
    std::string received;  // up to the server's close
  };
  const std::string tooLong = "GET /" + std::string(9000, 'x') + " HTTP/1.1\r\n\r\n";
  const std::vector<Case> cases = {
      {"pipelined", true, "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n", Answer("/a") + Answer("/b")},
      {"body dropped", true, "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET /c HTTP/1.1\r\n\r\n",
       Answer("/c")},
      {"close asked", true, "GET /a HTTP/1.1\r\nconnection: Close\r\n\r\nGET /b HTTP/1.1\r\n\r\n", Answer("/a")},
      {"HTTP/1.0", true, "GET /a HTTP/1.0\r\n\r\nGET /b HTTP/1.1\r\n\r\n", Answer("/a")},
      {"HTTP/1.0 keep-alive", true, "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /b HTTP/1.0\r\n\r\n",
       Answer("/a") + Answer("/b")},
      {"no keep-alive", false, "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n", Answer("/a")},
      {"nothing answered, then a request", true, "PUT /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n", Answer("/b")},
      {"not HTTP", true, "HELLO\r\n\r\nGET /b HTTP/1.1\r\n\r\n", ""},
      {"unknown version", true, "GET /a HTTP/2.0\r\n\r\n", ""},
      {"bad length", true, "POST /a HTTP/1.1\r\nContent-Length: 1x\r\n\r\nGET /b HTTP/1.1\r\n\r\n", ""},
      {"head too long", true, tooLong, ""},
      {"half a request", true, "GET /a HTTP/1.1\r\nHost:", ""},
  };
  unsigned keepPort = 0, closePort = 0;
  const auto keeping = StartEcho(true, keepPort);
  const auto closing = StartEcho(false, closePort);
  ASSERT_TRUE(keeping && closing);
  for (const Case& c : cases) {
    const int fd = Connect(c.keepAlive ? keepPort : closePort);
    ASSERT_GE(fd, 0);
    SendText(fd, c.sent);
    EXPECT_EQ(Receive(fd), c.received) << c.what;
    close(fd);
  }
}

// A client on a slow line takes a large answer for much longer than the
// keep-alive wait; its connection must still be open for its next request,
// since it was never idle while the answer was on its way.
// A client that takes a large answer slowly keeps its connection for the
// next request: whether the answer waits in the server (a small receive
// window) or already sits whole in the client's receive buffer while the
// program reads it slowly.
TEST(HttpServerTest, AClientSlowToTakeALargeAnswerKeepsItsConnection) {
  const auto body = std::make_shared<std::vector<std::uint8_t>>(3u << 20, std::uint8_t{'b'});
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body->size()) + "\r\n\r\n";
  const unsigned port = FreeGamePort() + 1;
  HttpServer::Settings settings;
  settings.bind = "127.0.0.1";
  settings.port = static_cast<int>(port);
  settings.keepAliveTimeout = std::chrono::milliseconds(1000);
  const auto server = HttpServer::Start(settings, [&](const HttpRequest&, HttpReply& reply) {
    reply.Send(head, *body, body);
  });
  ASSERT_TRUE(server);
  const std::string answer = head + std::string(body->size(), 'b');

  struct Case {
    const char* what;
    int receiveBuffer;  // asked for; the system may give less
  };
  for (const Case& c : {Case{"small receive window", 32 * 1024}, Case{"answer whole in the client's buffer", 4 << 20}}) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &c.receiveBuffer, sizeof c.receiveBuffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << c.what;
    // Taken 96 KiB at a time: longer than the keep-alive wait.
    SendText(fd, Get("/large"));
    std::string received;
    while (received.size() < answer.size()) {
      const std::string piece = Receive(fd, std::min<std::size_t>(96 * 1024, answer.size() - received.size()));
      if (piece.empty()) break;
      received += piece;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(received == answer) << c.what << ": " << received.size() << " bytes";
    SendText(fd, Get("/large"));
    EXPECT_TRUE(Receive(fd, answer.size()) == answer) << c.what << ": the next request on the same connection";
    close(fd);
  }
}

TEST(HttpServerTest, ATakenPortStartsNothing) {
  unsigned port = 0;
  const auto first = StartEcho(true, port);
  ASSERT_TRUE(first);
  HttpServer::Settings settings;
  settings.bind = "127.0.0.1";
  settings.port = static_cast<int>(port);
  EXPECT_EQ(HttpServer::Start(settings, [](const HttpRequest&, HttpReply&) {}), nullptr);
  settings.bind = "not an address";
  EXPECT_EQ(HttpServer::Start(settings, [](const HttpRequest&, HttpReply&) {}), nullptr);
}

}  // namespace
