#pragma once
// Loopback TCP for the download service's tests, benchmarks and fuzz
// targets: free ports (the tests' shared FreeGamePort) and plain connections
// (no test framework needed).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "../FreePort.h"

namespace zavo_test {

inline bool CanBindTcp(unsigned port, const char* address = "127.0.0.1") {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address, &a.sin_addr);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// A TCP connection from `source` to `host`:`port`; retried while the server
// is still coming up; -1 (errno from the last try) when it never answers. A
// source address that cannot be bound throws: the connection would otherwise
// come from another address than the caller means. The source port is chosen
// at connect() time, when the whole address pair is known, so a port whose
// pair to this server is still in use (TIME_WAIT) is never picked.
inline int Connect(unsigned port, const char* host = "127.0.0.1", const char* source = "127.0.0.1") {
  int error = 0;
  for (int attempt = 0; attempt < 300; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    const int on = 1;
    if (inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      const std::string reason = std::strerror(errno);
      close(fd);
      throw std::runtime_error(std::string("cannot bind the source address ") + source + ": " + reason);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, host, &to.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
    error = errno;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  errno = error;
  return -1;
}

}  // namespace zavo_test
