// The download service as a client reaches it: the input goes, as it is, over
// a fresh TCP connection to the running service (its event threads parsing
// the requests, the service's handler matching routes, numbers and the
// requester check), which then sees the client's end of the stream. A small package
// folder is scanned and handshake blobs are set before the first input, the
// requester check is on with 127.0.0.1 allowed.
//
// Whatever the input, every answer the service writes must be one of the
// exact answers it has (the list, a file, a handshake blob): a request it
// cannot parse ends the connection without an answer.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ScratchFolder.h"
#include "SyntheticTables.h"
#include "server/ServerConfig.h"
#include "server/resources/Loopback.h"
#include "server/resources/ResourceTransfer.h"

namespace fs = std::filesystem;
using server::ResourceTransfer;

namespace {

unsigned g_port = 0;
std::vector<std::string> g_answers;

void WriteText(const fs::path& path, std::string_view text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void SetBlob(std::uint8_t slot, std::string_view bytes) {
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(bytes.size() + 1));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ResourceTransfer::GetInstance()->SetHandshake(slot, buffer, static_cast<std::uint32_t>(bytes.size()));
}

// Every answer the service can give in this set-up.
std::vector<std::string> Answers() {
  ResourceTransfer* transfer = ResourceTransfer::GetInstance();
  const auto set = transfer->GetServedSet();
  std::vector<std::string> answers{set->listHead + std::string(set->listBody.begin(), set->listBody.end())};
  for (const ResourceTransfer::Resource& file : set->resources)
    answers.push_back(file->head + std::string(file->data->begin(), file->data->begin() + file->sentSize));
  for (unsigned slot = 0; slot < ResourceTransfer::kHandshakeSlots; ++slot)
    if (const auto blob = transfer->GetHandshake(static_cast<std::uint8_t>(slot)); blob && blob->size)
      answers.push_back(blob->head + std::string(reinterpret_cast<const char*>(blob->data.get()), blob->size));
  return answers;
}

// Takes the service's answers off the front of `bytes`; nothing may be left.
void CheckAnswers(std::string_view bytes) {
  for (bool found = true; found && !bytes.empty();) {
    found = false;
    for (const std::string& answer : g_answers) {
      if (bytes.starts_with(answer)) {
        bytes.remove_prefix(answer.size());
        found = true;
        break;
      }
    }
  }
  if (bytes.empty()) return;
  // A partial or foreign answer from the service.
  std::fprintf(stderr, "unexpected answer bytes: %.*s\n", static_cast<int>(std::min<std::size_t>(bytes.size(), 300)),
               bytes.data());
  std::abort();
}

// A plain connection, its local port chosen by connect: the kernel may then
// reuse loopback ports still waiting after earlier connections, which a
// fuzzer opening thousands of connections a second needs. Even so the
// machine's outgoing ports can run short for a moment when other programs
// open connections too: a connection that cannot be made is tried again for
// up to a few seconds before the run counts it as the service gone.
int ConnectToService() {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(g_port + 1));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int error = 0;
  for (int attempt = 0; attempt < 300; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
    error = errno;
    if (fd >= 0) close(fd);
    usleep(10000);
  }
  std::fprintf(stderr, "no connection to the service: %s\n", std::strerror(error));
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ZAVO_ERROR_PAUSE_MS", "0", 1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);

  const fs::path started = fs::current_path();
  fs::current_path(fuzz::ScratchFolder("download_request"));
  fs::create_directories("bin");
  if (!zavo_tools::WriteSyntheticTables("bin/enc.dat")) std::abort();
  WriteText("client_packages/index.js", "require('./menu.js');\n");
  WriteText("client_packages/menu.js", std::string(3000, 'm'));
  WriteText("client_packages/ui/style.css", "body { color: red; }");
  g_port = zavo_test::FreeGamePort();
  WriteText("conf.json", R"({"enable-nodejs": false, "enable-http-security": true,
                             "http-security-whitelist": "127.0.0.1", "port": )" +
                             std::to_string(g_port) + "}");
  static std::unique_ptr<qor::ServerConfig> config = std::make_unique<qor::ServerConfig>("conf.json");
  ResourceTransfer* transfer = ResourceTransfer::GetInstance();
  transfer->Scan("client_packages");
  SetBlob(0, "first blob");
  SetBlob(1, std::string(70000, 'h'));
  SetBlob(254, "last slot");
  SetBlob(255, "never served");
  SetBlob(7, "");
  transfer->Start();
  fs::current_path(started);
  g_answers = Answers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ConnectToService();
  if (fd < 0) std::abort();
  // Written in full, then the client's end of the stream: the service answers
  // what it can and closes.
  for (std::size_t sent = 0; sent < size;) {
    const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the service closed first (an error answer)
    sent += static_cast<std::size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) {
      // Seen once in a long run on a loaded machine and not again when the
      // input was replayed: the stall is reported, the input is not failed.
      std::fprintf(stderr, "the service did not close the connection within 20 s\n");
      close(fd);
      return 0;
    }
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      // Reset by the service after an error answer, with part of the input
      // unread: what arrived may be cut short, so it says nothing.
      close(fd);
      return 0;
    }
    if (n == 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  CheckAnswers(answer);
  return 0;
}
