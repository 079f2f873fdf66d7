#pragma once
// A game port for a server process started by a test: free for UDP at the time
// of the call, with the next port (the download service's) free for TCP, so
// tests running in parallel do not collide.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace zavo_test {

namespace detail {
// Binds 127.0.0.1:port (0: any) of `type` and returns the bound port, 0 when it fails.
inline std::uint16_t BindLoopback(int type, std::uint16_t port) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  std::uint16_t bound = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    bound = ntohs(address.sin_port);
  close(fd);
  return bound;
}
}  // namespace detail

inline std::uint16_t FreeGamePort() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::uint16_t port = detail::BindLoopback(SOCK_DGRAM, 0);
    if (port != 0 && port < 65535 && detail::BindLoopback(SOCK_STREAM, static_cast<std::uint16_t>(port + 1)) != 0)
      return port;
  }
  throw std::runtime_error("no free port pair on 127.0.0.1");
}

}  // namespace zavo_test
