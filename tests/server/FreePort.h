#pragma once
// A game port for a server process started by a test: free for UDP and TCP at
// the time of the call, with the ports before and after it (the download
// services') free for TCP, and held for this test process alone, so tests
// running in parallel do not collide.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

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
// The low end of the system's range of ports for outgoing connections
// (32768 when it cannot be read).
inline int EphemeralPortsStart() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return range >> low && low > 0 ? low : 32768;
}
// A free port is only free until someone binds it: two test processes that
// draw the same port (or neighbours) in the same moment would both find it
// free and one server would fail to start. Each process therefore takes a
// lock file for the ports around the one it hands out and keeps it until it
// ends (the kernel lets go of the lock then, however the process ends); a
// port whose lock another process holds is not given. Without a lock folder
// the check above is all there is.
inline bool HoldPort(std::uint16_t port) {
  const char* folder = "/tmp/zavo-test-ports";
  mkdir(folder, 0777);
  const std::string path = std::string(folder) + "/" + std::to_string(port);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true;  // the descriptor stays open: the lock lasts as long as the process
}
// The game port for UDP and for TCP (callers listen on it either way), and
// its neighbours for TCP: the secondary download service's port before it
// and the download service's port after it.
inline bool PortsFree(std::uint16_t port) {
  return BindLoopback(SOCK_DGRAM, port) == port && BindLoopback(SOCK_STREAM, port) == port &&
         BindLoopback(SOCK_STREAM, static_cast<std::uint16_t>(port - 1)) == port - 1 &&
         BindLoopback(SOCK_STREAM, static_cast<std::uint16_t>(port + 1)) == port + 1;
}
// The secondary download service's port, the game port and the download
// service's port, held together.
inline bool HoldPorts(std::uint16_t port) {
  return HoldPort(static_cast<std::uint16_t>(port - 1)) && HoldPort(port) &&
         HoldPort(static_cast<std::uint16_t>(port + 1));
}
}  // namespace detail

// Candidates are drawn below the range the system hands out for outgoing
// connections: tests running in parallel open client sockets all the time,
// and one of those could take a port between this check and the server's own
// bind (the game port, the download service's port after it, or the
// secondary download service's port before it). The master list's fixed
// port, the default game port and their neighbours are never given.
inline std::uint16_t FreeGamePort() {
  thread_local std::mt19937 random(std::random_device{}());
  const int high = std::min(detail::EphemeralPortsStart(), 65535) - 2;
  constexpr int kLow = 10000;
  for (int attempt = 0; high > kLow && attempt < 1000; ++attempt) {
    const auto port = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(kLow, high)(random));
    if (port >= 27118 && port <= 27122) continue;
    if (port >= 22004 && port <= 22006) continue;  // the default ports, which servers run on defaults take
    if (detail::PortsFree(port) && detail::HoldPorts(port)) return port;
  }
  // A system whose outgoing range starts low: any free pair.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::uint16_t port = detail::BindLoopback(SOCK_DGRAM, 0);
    if (port > 1 && port < 65535 && detail::PortsFree(port)) return port;
  }
  throw std::runtime_error("no free port pair on 127.0.0.1");
}

}  // namespace zavo_test
