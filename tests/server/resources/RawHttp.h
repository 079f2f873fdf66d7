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
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

// Sends every request on a connection of its own from its own source address
// (all to `host`) at once, then reads each answer to the close, so the
// keep-alive timeouts run side by side.
inline std::vector<std::string> ExchangeFrom(unsigned port,
                                             const std::vector<std::pair<const char*, std::string>>& requests,
                                             const char* host = "127.0.0.1") {
  std::vector<int> fds;
  std::vector<std::string> answers(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    fds.push_back(Connect(port, host, requests[i].first));
    if (fds.back() >= 0) SendText(fds.back(), requests[i].second);
    else answers[i] = std::string("<no connection: ") + std::strerror(errno) + ">";
  }
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i] < 0) continue;
    answers[i] = Receive(fds[i]);
    close(fds[i]);
  }
  return answers;
}

// As ExchangeFrom, every request from `source`.
inline std::vector<std::string> Exchange(unsigned port, const std::vector<std::string>& requests,
                                         const char* host = "127.0.0.1", const char* source = "127.0.0.1") {
  std::vector<std::pair<const char*, std::string>> from;
  for (const std::string& request : requests) from.emplace_back(source, request);
  return ExchangeFrom(port, from, host);
}

inline std::string OkHead(std::size_t size) {
  return "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
}

}  // namespace zavo_test
