/*
 * Finds out why a port does not open by binding it once more on a throwaway socket, and builds the
 * message from the system's error text. PortFailureText adds the reason from WhyPortCannotOpen to
 * the address.
 */
#include "server/common/PortProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qor {

namespace {

std::string_view Shown(std::string_view address) { return address.empty() ? "0.0.0.0" : address; }

std::string PortText(PortKind kind, std::string_view address, int port) {
  std::string text = kind == PortKind::kUdp ? "UDP " : "TCP ";
  text += Shown(address);
  text += ':';
  text += std::to_string(port);
  return text;
}

}  // namespace

std::string WhyPortCannotOpen(PortKind kind, std::string_view address, int port) {
  // Tested before the 16-bit cast, which would turn 65536 into 0, a request for any free port.
  if (port < 0 || port > 65535) return "ports end at 65535";
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string host(Shown(address));
  if (inet_pton(AF_INET, host.c_str(), &local.sin_addr) != 1) return "not an IPv4 address";
  const int fd = socket(AF_INET, (kind == PortKind::kUdp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  std::string reason;
  // The error text is taken before close, which may change errno.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) reason = std::strerror(errno);
  close(fd);
  return reason;
}

std::string PortFailureText(PortKind kind, std::string_view address, int port) {
  std::string text = PortText(kind, address, port);
  if (const std::string reason = WhyPortCannotOpen(kind, address, port); !reason.empty()) text += ": " + reason;
  return text;
}

}  // namespace qor
