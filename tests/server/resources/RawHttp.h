#pragma once
// A small raw-socket HTTP client for the download service tests: requests
// go out as written and answers come back as bytes ("nothing" is no byte
// before the server closes the connection at its keep-alive timeout).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/server/resources/Loopback.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zavo_test {

inline void SendText(int fd, const std::string& text) {
  ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Reads until `count` bytes arrived (or, with no count, until the server
// closes). The long bound only keeps a hung server from blocking the suite.
inline std::string Receive(int fd, std::size_t count = std::string::npos) {
  std::string bytes;
  static thread_local char buffer[65536];
  while (bytes.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

inline std::string Get(std::string_view path, std::string_view method = "GET") {
  return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Sends every request on a connection of its own at once, then reads each
// answer to the close, so the keep-alive timeouts run side by side.
inline std::vector<std::string> Exchange(unsigned port, const std::vector<std::string>& requests,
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

inline std::string OkHead(std::size_t size) {
  return "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
}

}  // namespace zavo_test

namespace zavo_test {

// As Exchange, each request from its own source address.
inline std::vector<std::string> ExchangeFrom(unsigned port,
                                             const std::vector<std::pair<const char*, std::string>>& requests) {
  std::vector<int> fds;
  for (const auto& [source, request] : requests) {
    fds.push_back(Connect(port, "127.0.0.1", source));
    if (fds.back() >= 0) SendText(fds.back(), request);
  }
  std::vector<std::string> answers;
  for (int fd : fds) {
    answers.push_back(fd >= 0 ? Receive(fd) : "<no connection>");
    if (fd >= 0) close(fd);
  }
  return answers;
}

}  // namespace zavo_test
