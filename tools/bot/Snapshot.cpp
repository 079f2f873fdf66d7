/*
 * Downloads the join snapshot as a client would and tells whether it agrees with message 3.
 * FetchSnapshot drives the rest: HttpGet brings the blob, OpenHandshake decrypts it, unpacks its
 * zstd frame and cuts it into eleven parts, and CheckHandshake compares those parts with the
 * header. The first step that fails ends the run. From OpenHandshake on, a failure travels as text
 * and an empty string means success. No state is kept between calls.
 */
#include "tools/bot/Snapshot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xxhash.h>
#include <zstd.h>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <cstring>

namespace zavo_bot {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one TCP descriptor, so every early return in HttpGet closes it. Copying is deleted because
// two owners would close the same descriptor twice. When socket() fails the descriptor is -1,
// which HttpGet has to test before using it.
class Socket {
 public:
  Socket() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The caller must have checked that four bytes are there. memcpy allows any alignment, which
// matters because parts start at arbitrary offsets; the bytes are taken in host order, so this
// reads little-endian on a little-endian host.
std::uint32_t Le32(const std::uint8_t* at) {
  std::uint32_t v = 0;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// The Content-Length of a head, or nullopt.
std::optional<std::size_t> ContentLength(const std::string& head) {
  static constexpr char kName[] = "Content-Length: ";
  const std::size_t at = head.find(kName);
  if (at == std::string::npos) return std::nullopt;
  // sizeof counts the terminating null, so the -1 lands on the first digit; strtoull then stops at
  // the carriage return.
  return static_cast<std::size_t>(std::strtoull(head.c_str() + at + sizeof kName - 1, nullptr, 10));
}

}  // namespace

std::optional<HttpAnswer> HttpGet(const std::string& host, std::uint16_t port, const std::string& path,
                                  std::chrono::milliseconds timeout, const std::string& from) {
  Socket s;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (s.fd() < 0 || inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) return std::nullopt;
  // Binding before connect fixes the source address; the port stays 0, so the system picks a free
  // one.
  if (!from.empty()) {
    sockaddr_in own{};
    own.sin_family = AF_INET;
    if (inet_pton(AF_INET, from.c_str(), &own.sin_addr) != 1 ||
        bind(s.fd(), reinterpret_cast<sockaddr*>(&own), sizeof own) != 0)
      return std::nullopt;
  }
  if (connect(s.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return std::nullopt;
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  if (send(s.fd(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return std::nullopt;

  // The clock starts after connect and send, so the timeout covers only the wait for the answer.
  const auto deadline = Clock::now() + timeout;
  std::string received;
  std::optional<std::size_t> headEnd;
  std::optional<std::size_t> length;
  char buffer[65536];
  while (Clock::now() < deadline) {
    if (headEnd && length && received.size() >= *headEnd + *length) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{s.fd(), POLLIN, 0};
    // At least 1 ms is passed because a negative timeout would make poll wait forever. A timeout
    // or an interrupted poll goes back to the loop condition, which decides whether time is up.
    if (poll(&p, 1, static_cast<int>(std::max<long long>(1, left.count()))) <= 0) continue;
    const ssize_t n = recv(s.fd(), buffer, sizeof buffer, 0);
    // With "Connection: close" the server's close marks the end of the body, which is how an
    // answer without a Content-Length finishes before the deadline.
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
    if (!headEnd) {
      const std::size_t end = received.find("\r\n\r\n");
      if (end != std::string::npos) {
        headEnd = end + 4;
        length = ContentLength(received.substr(0, *headEnd));
      }
    }
  }
  if (received.empty() || !headEnd) return std::nullopt;
  HttpAnswer answer;
  answer.head = received.substr(0, *headEnd);
  // Bytes beyond the announced length are dropped, and a shorter body is returned as it came. With
  // an 80-byte head, 500 bytes received and a length of 400, the body is 400 bytes; without a
  // length it is the remaining 420.
  const std::size_t bodyLength = std::min(received.size() - *headEnd, length.value_or(received.size()));
  answer.body.assign(received.begin() + static_cast<std::ptrdiff_t>(*headEnd),
                     received.begin() + static_cast<std::ptrdiff_t>(*headEnd + bodyLength));
  return answer;
}

OpenedSnapshot OpenHandshake(const Bytes& blob, const std::array<std::uint8_t, 16>& key) {
  OpenedSnapshot opened;
  // Sixteen bytes is also the least that lets the size field and the start of the frame be read
  // below without further checks.
  if (blob.size() < 16 || blob.size() % 16 != 0) {
    opened.error = "blob of " + std::to_string(blob.size()) + " bytes is not whole AES blocks";
    return opened;
  }
  Bytes plain(blob.size());
  const std::array<std::uint8_t, 16> counter{};
  CryptoPP::CTR_Mode<CryptoPP::AES>::Decryption aes(key.data(), key.size(), counter.data());
  // CTR mode yields as many bytes as it is given and has no integrity check, so a wrong key is not
  // reported here; it shows up in the size, frame or digest checks that follow.
  aes.ProcessData(plain.data(), blob.data(), blob.size());

  opened.containerSize = Le32(plain.data());
  const std::uint32_t t = opened.containerSize;
  // T counts its own 4 bytes, and eleven empty parts still need eleven 4-byte lengths: 4 + 44 =
  // 48. The check also keeps t - 4 below from wrapping.
  if (t < 48) {
    opened.error = "container size " + std::to_string(t) + " is below 48";
    return opened;
  }
  // The frame's own length: the rest up to L is padding.
  const std::size_t frame = ZSTD_findFrameCompressedSize(plain.data() + 4, plain.size() - 4);
  if (ZSTD_isError(frame)) {
    opened.error = std::string("no zstd frame: ") + ZSTD_getErrorName(frame);
    return opened;
  }
  // Padding may only fill the last AES block. A 100-byte frame makes 104 bytes with the size field
  // and is padded to 112, leaving 8; a blob of 128 would leave 24 and is refused.
  if (blob.size() - (frame + 4) > 15) {
    opened.error = "blob is " + std::to_string(blob.size() - frame - 4) + " bytes longer than its compressed form";
    return opened;
  }
  Bytes container(t - 4);
  // Only the frame's own length is passed, since zstd would take the padding for the start of
  // another frame and fail. A frame that unpacks to more than T - 4 bytes is an error, and one
  // that unpacks to less is caught by comparing n.
  const std::size_t n = ZSTD_decompress(container.data(), container.size(), plain.data() + 4, frame);
  if (ZSTD_isError(n) || n != container.size()) {
    opened.error = "frame does not hold T - 4 bytes";
    return opened;
  }
  std::size_t at = 0;
  for (int i = 0; i < 11; ++i) {
    // `at` never passes the container's size, so the subtraction cannot wrap; comparing what is
    // left also avoids overflow from a huge length, which at + length could suffer on a 32-bit
    // size.
    if (container.size() - at < 4) {
      opened.error = "container ends before part " + std::to_string(i);
      return opened;
    }
    const std::uint32_t length = Le32(container.data() + at);
    at += 4;
    if (container.size() - at < length) {
      opened.error = "part " + std::to_string(i) + " runs past the container";
      return opened;
    }
    opened.parts.emplace_back(container.begin() + static_cast<std::ptrdiff_t>(at),
                              container.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  // The parts stay filled even when this error is set, so callers must look at `error` and not at
  // the number of parts.
  if (at != container.size()) opened.error = "bytes after the eleventh part";
  return opened;
}

std::string CheckHandshake(const OpenedSnapshot& opened, const JoinSnapshotHeader& header) {
  if (!opened.error.empty()) return opened.error;
  // An opened snapshot without an error has eleven parts, matching the eleven ids and digests
  // indexed here.
  for (std::size_t i = 0; i < opened.parts.size(); ++i) {
    const Bytes& part = opened.parts[i];
    const std::string which = "part " + std::to_string(i);
    if (part.size() < 6) return which + " is shorter than its header";
    // The id is little-endian after the 0xD2 byte, so the first part, id 5, starts D2 05 00. The
    // ids do not simply count up: the fifth part is 7.
    if (part[0] != kGameMessage || (part[1] | part[2] << 8) != kSnapshotPartIds[i]) return which + " has the wrong id";
    if (part[3] != header.cycle) return which + " carries another cycle";
    // The digest is XXH64 with seed 0 over the whole part, header and cycle byte included.
    if (XXH64(part.data(), part.size(), 0) != header.digests[i]) return which + " does not match its digest";
  }
  return "";
}

std::string FetchSnapshot(const std::string& host, std::uint16_t gamePort, const JoinSnapshotHeader& header,
                          std::chrono::milliseconds timeout, OpenedSnapshot& opened, const std::string& from) {
  // A secondary port named by message 3 wins; otherwise game port 7000 gives download port 7001.
  // The host is the same in both cases.
  const std::uint16_t http = header.secondaryPort.value_or(static_cast<std::uint16_t>(gamePort + 1));
  const std::string path = "/hnds/" + std::to_string(header.cycle);
  const std::optional<HttpAnswer> answer = HttpGet(host, http, path, timeout, from);
  if (!answer) return "no blob at " + path;
  opened = OpenHandshake(answer->body, header.key);
  return CheckHandshake(opened, header);
}

}  // namespace zavo_bot
