// The download service: the HTTP servers joining clients fetch the file list,
// the files and their handshake blobs from.
//
// Every request is taken at CivetWeb's earliest hook, so each method and path
// reaches this code and CivetWeb answers nothing by itself (no directory
// listing, no error pages). Answers are written raw, head and bytes as stored;
// anything not asked for exactly gets no byte at all.

#include <civetweb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <new>
#include <span>
#include <optional>
#include <utility>

#include "server/ConfigKeys.h"
#include "server/ServerConfig.h"
#include "server/common/Console.h"
#include "server/common/ErrorPause.h"
#include "server/common/PortProbe.h"
#include "server/resources/ResourceTransfer.h"

namespace server {
namespace {

constexpr int kMinThreads = 50;
constexpr int kMaxThreads = 16000;
// Files on disk go out through one buffer of this size per request.
constexpr std::size_t kStreamPiece = 524288;

// The number after a route prefix, read as strtoul does (leading blanks and a
// sign allowed, stops at the first non-digit); only its low 32 bits count.
std::optional<std::uint32_t> ReadNumber(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || errno == ERANGE) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Writes `head` and, when that went out, `bytes`.
void Send(mg_connection* connection, std::string_view head, const void* bytes, std::size_t size) {
  if (mg_write(connection, head.data(), head.size()) <= 0) return;
  if (size > 0) mg_write(connection, bytes, size);
}

// Writes the first `size` bytes of a file on disk after its head, piece by
// piece; a failed write or read ends the answer.
void Stream(mg_connection* connection, const DiskFile& file, std::uint64_t size) {
  if (size == 0) return;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kStreamPiece]);
  if (!buffer) return;
  for (std::uint64_t sent = 0; sent < size;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamPiece, size - sent));
    if (!file.ReadAt(sent, std::span(buffer.get(), piece))) return;
    if (mg_write(connection, buffer.get(), piece) <= 0) return;
    sent += piece;
  }
}

struct Switches {
  bool requesterCheck = false;
  bool filesElsewhereOnly = false;
};

// Taken at the first request and kept: the configuration is not looked up per
// request.
const Switches& RequestSwitches() {
  static const Switches switches = [] {
    Switches s;
    if (const qor::ServerConfig* config = qor::GetServerConfig()) {
      s.requesterCheck = config->IsHttpSecurityEnabled();
      s.filesElsewhereOnly = config->IsFastDlOnly();
    }
    return s;
  }();
  return switches;
}

std::string Listening(std::string_view bind, int port) {
  std::string text(bind);
  if (!text.empty()) text += ':';
  return text + std::to_string(port);
}

mg_context* StartServer(const std::vector<std::string>& options, int (*handler)(mg_connection*)) {
  std::vector<const char*> list;
  for (const std::string& option : options) list.push_back(option.c_str());
  list.push_back(nullptr);
  mg_callbacks callbacks{};
  callbacks.begin_request = handler;
  return mg_start(&callbacks, nullptr, list.data());
}

// The line names the address and port that could not be opened, and why.
[[noreturn]] void StopAfterError(std::string_view server, std::string_view bind, int port, std::string_view which) {
  std::cout << qor::ErrorPrefix() << "Unable to launch " << server << ": "
            << qor::PortFailureText(qor::PortKind::kTcp, bind, port) << " (the game port " << which << ").\n"
            << std::flush;
  qor::EndAfterError(std::chrono::seconds(10));
}

}  // namespace

void ResourceTransfer::HandshakeData::Free::operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }

std::vector<std::string> ResourceTransfer::SplitList(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  while (!text.empty()) {
    const std::size_t at = text.find(separator);
    pieces.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return pieces;
}

std::vector<std::string> ResourceTransfer::MainServerOptions(std::string_view bind, std::uint16_t port,
                                                              int threads) {
  // No document root: CivetWeb would otherwise serve the working directory
  // (the configuration, the cipher tables) to methods that reach past the
  // handler, such as a directory listing.
  return {"listening_ports", Listening(bind, static_cast<int>(port) + 1),
          "enable_keep_alive", "yes",
          "keep_alive_timeout_ms", "1500",
          "tcp_nodelay", "1",
          "num_threads", std::to_string(std::clamp(threads, kMinThreads, kMaxThreads))};
}

std::vector<std::string> ResourceTransfer::SecondaryServerOptions(std::string_view bind, std::uint16_t port) {
  return {"listening_ports", Listening(bind, static_cast<int>(port) - 1),
          "request_timeout_ms", "15000",
          "num_threads", "175"};
}

void ResourceTransfer::AllowConfiguredRequesters() {
  const qor::ServerConfig* config = qor::GetServerConfig();
  if (!config) return;
  const std::string list = config->GetString(config->GetDocument(), qor::config_key::kHttpSecurityWhitelist, "");
  for (const std::string& address : SplitList(list, ','))
    if (!address.empty()) AllowRequester(address);
}

void ResourceTransfer::PrintWeight() {
  const auto megabytes = [](std::uint64_t bytes) { return static_cast<float>(bytes) / 1048576.0f; };
  const std::shared_ptr<const ServedSet> set = GetServedSet();
  std::cout << std::fixed << std::setprecision(6) << qor::DonePrefix()
            << "Client-side packages weight: " << qor::HighlightColor() << megabytes(set->totalSentSize) << " MB"
            << qor::ResetColor() << " (uncompressed: " << qor::HighlightColor() << megabytes(set->totalSize)
            << " MB" << qor::ResetColor() << ").\n"
            << std::flush;
}

void ResourceTransfer::Start() {
  std::lock_guard starting(startLock_);
  if (httpServer_) return;
  const qor::ServerConfig* config = qor::GetServerConfig();
  static const Json::Value kNoDocument;
  const Json::Value& document = config ? config->GetDocument() : kNoDocument;
  const std::uint16_t port = config ? config->GetPort() : 22005;
  const std::string bind = config ? config->GetString(document, qor::config_key::kHttpBind, "") : "";
  const int threads = config ? config->GetInt(document, qor::config_key::kHttpThreads, 250) : 250;
  const bool secondary =
      config && config->GetBool(document, qor::config_key::kEnableSecondaryHttpServer, false);

  AllowConfiguredRequesters();
  // Each start line comes once its server listens: a start that fails says
  // only that.
  httpServer_ = StartServer(MainServerOptions(bind, port, threads), &HandleRequest);
  if (!httpServer_) StopAfterError("HTTP server", bind, static_cast<int>(port) + 1, "+ 1");
  std::cout << qor::DonePrefix() << "Started resource transfer server at " << static_cast<int>(port) + 1
            << " port.\n";
  PrintWeight();

  if (secondary) {
    secondaryHttpServer_ = StartServer(SecondaryServerOptions(bind, port), &HandleRequest);
    if (!secondaryHttpServer_) StopAfterError("secondary HTTP server", bind, static_cast<int>(port) - 1, "- 1");
    std::cout << qor::DonePrefix() << "Started secondary HTTP server at " << static_cast<int>(port) - 1
              << " port.\n"
              << std::flush;
  }
}

void ResourceTransfer::SetHandshake(std::uint8_t slot, std::uint8_t* buffer, std::uint32_t size) {
  auto record = std::make_shared<HandshakeData>();
  record->data.reset(buffer);
  record->size = size;
  record->head = OkHead(size);
  std::shared_ptr<const HandshakeData> previous;
  {
    std::lock_guard lock(handshakeLocks_[slot]);
    previous = std::exchange(handshakes_[slot], std::move(record));
  }
  // `previous` goes (when no request holds it) outside the lock.
}

std::shared_ptr<const ResourceTransfer::HandshakeData> ResourceTransfer::GetHandshake(std::uint8_t slot) const {
  std::lock_guard lock(handshakeLocks_[slot]);
  return handshakes_[slot];
}

int ResourceTransfer::HandleRequest(mg_connection* connection) {
  GetInstance()->Answer(connection);
  return 1;  // handled: CivetWeb adds nothing of its own
}

void ResourceTransfer::Answer(mg_connection* connection) {
  const mg_request_info* request = mg_get_request_info(connection);
  if (!request || !request->request_method || !request->request_uri) return;
  if (std::strcmp(request->request_method, "GET") != 0) return;
  const std::string_view path = request->request_uri;
  if (path.size() < 6) return;

  const Switches& switches = RequestSwitches();
  const auto refused = [&] { return switches.requesterCheck && !IsRequesterAllowed(request->remote_addr); };

  if (path.starts_with("/hnds/")) {
    if (path.size() == 6 || refused()) return;
    const std::optional<std::uint32_t> slot = ReadNumber(request->request_uri + 6);
    if (!slot || *slot >= kHandshakeSlots - 1) return;
    const std::shared_ptr<const HandshakeData> record = GetHandshake(static_cast<std::uint8_t>(*slot));
    if (record && record->size != 0) Send(connection, record->head, record->data.get(), record->size);
    return;
  }
  if (path.starts_with("/list2")) {
    if (refused()) return;
    const std::shared_ptr<const ServedSet> set = GetServedSet();
    Send(connection, set->listHead, set->listBody.data(), set->listBody.size());
    return;
  }
  if (path.starts_with("/file/")) {
    if (path.size() == 6 || switches.filesElsewhereOnly || refused()) return;
    const std::optional<std::uint32_t> number = ReadNumber(request->request_uri + 6);
    if (!number) return;
    const std::shared_ptr<const ServedSet> set = GetServedSet();
    if (!set->savedListHost.empty()) {
      // Every number goes to the download host, listed or not.
      const std::string head = RedirectHead(set->savedListHost, *number);
      mg_write(connection, head.data(), head.size());
      return;
    }
    if (*number >= set->resources.size()) return;
    const resourceInfo_t& file = *set->resources[*number];
    if (file.data) {
      const std::size_t size = std::min<std::size_t>(file.sentSize, file.data->size());
      Send(connection, file.head, file.data->data(), size);
    } else if (mg_write(connection, file.head.data(), file.head.size()) > 0 && file.stream) {
      Stream(connection, *file.stream, file.sentSize);
    }
  }
}

}  // namespace server
