// The download service: the HTTP servers joining clients fetch the file list,
// the files and their handshake blobs from.
//
// Every request of every method reaches this code and the server answers
// nothing by itself (no directory listing, no error pages). Answers are
// written raw, head and bytes as stored; anything not asked for exactly gets
// no byte at all.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "server/ConfigKeys.h"
#include "server/ServerConfig.h"
#include "server/common/Console.h"
#include "server/common/ErrorPause.h"
#include "server/common/PortProbe.h"
#include "server/resources/HttpServer.h"
#include "server/resources/ResourceTransfer.h"

namespace server {
namespace {

constexpr int kMinThreads = 50;
constexpr int kMaxThreads = 16000;
// The request line and headers of a client arrive in far less; a slow client
// keeps its connection no longer.
constexpr std::chrono::milliseconds kRequestTimeout(5000);
// The number after a route prefix, read as strtoul does (leading blanks and a
// sign allowed, stops at the first non-digit); only its low 32 bits count.
std::optional<std::uint32_t> ReadNumber(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && std::strchr(" \t\n\v\f\r", text[at]) != nullptr && text[at] != '\0') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  std::uint64_t value = 0;
  bool digits = false;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[at] - '0');
    if (value > (~0ull - digit) / 10) return std::nullopt;  // does not fit 64 bits
    value = value * 10 + digit;
    digits = true;
  }
  if (!digits) return std::nullopt;
  return static_cast<std::uint32_t>(negative ? 0 - value : value);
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

HttpServer::Settings ResourceTransfer::MainServerOptions(std::string_view bind, std::uint16_t port, int threads,
                                                        int connectionsPerAddress) {
  HttpServer::Settings settings;
  settings.bind = bind;
  settings.port = static_cast<int>(port) + 1;
  settings.keepAlive = true;
  settings.keepAliveTimeout = std::chrono::milliseconds(1500);
  settings.requestTimeout = kRequestTimeout;
  settings.connectionsPerAddress = static_cast<unsigned>(std::max(connectionsPerAddress, 1));
  settings.threads = static_cast<unsigned>(std::clamp(threads, kMinThreads, kMaxThreads));
  return settings;
}

HttpServer::Settings ResourceTransfer::SecondaryServerOptions(std::string_view bind, std::uint16_t port,
                                                             int connectionsPerAddress) {
  HttpServer::Settings settings;
  settings.bind = bind;
  settings.port = static_cast<int>(port) - 1;
  settings.keepAlive = false;
  settings.requestTimeout = std::chrono::milliseconds(15000);
  settings.connectionsPerAddress = static_cast<unsigned>(std::max(connectionsPerAddress, 1));
  settings.threads = 175;
  return settings;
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
  const int perAddress = config ? config->GetInt(document, qor::config_key::kHttpConnectionsPerAddress,
                                                 kDefaultConnectionsPerAddress)
                                 : kDefaultConnectionsPerAddress;
  const bool secondary =
      config && config->GetBool(document, qor::config_key::kEnableSecondaryHttpServer, false);

  AllowConfiguredRequesters();
  // Each start line comes once its server listens: a start that fails says
  // only that.
  httpServer_ = StartServer(MainServerOptions(bind, port, threads, perAddress));
  if (!httpServer_) StopAfterError("HTTP server", bind, static_cast<int>(port) + 1, "+ 1");
  std::cout << qor::DonePrefix() << "Started resource transfer server at " << static_cast<int>(port) + 1
            << " port.\n";
  PrintWeight();

  if (secondary) {
    secondaryHttpServer_ = StartServer(SecondaryServerOptions(bind, port, perAddress));
    if (!secondaryHttpServer_) {
      // The process ends: the main server's threads go before it does.
      httpServer_.reset();
      StopAfterError("secondary HTTP server", bind, static_cast<int>(port) - 1, "- 1");
    }
    std::cout << qor::DonePrefix() << "Started secondary HTTP server at " << static_cast<int>(port) - 1
              << " port.\n"
              << std::flush;
  }
}

void ResourceTransfer::Stop() {
  {
    std::lock_guard starting(startLock_);
    httpServer_.reset();
    secondaryHttpServer_.reset();
  }
  sealQueue_.Stop();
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

void ResourceTransfer::ClearHandshake(std::uint8_t slot) {
  std::shared_ptr<const HandshakeData> previous;
  {
    std::lock_guard lock(handshakeLocks_[slot]);
    previous = std::exchange(handshakes_[slot], nullptr);
  }
}

std::shared_ptr<const ResourceTransfer::HandshakeData> ResourceTransfer::GetHandshake(std::uint8_t slot) const {
  std::lock_guard lock(handshakeLocks_[slot]);
  return handshakes_[slot];
}

std::unique_ptr<HttpServer> ResourceTransfer::StartServer(const HttpServer::Settings& settings) {
  return HttpServer::Start(settings, [this](const HttpRequest& request, HttpReply& reply) { Answer(request, reply); });
}

void ResourceTransfer::Answer(const HttpRequest& request, HttpReply& reply) {
  if (request.method != "GET") return;
  const std::string_view path = request.uri;
  if (path.size() < 6) return;

  const Switches& switches = RequestSwitches();
  const auto refused = [&] { return switches.requesterCheck && !IsRequesterAllowed(request.remoteAddress); };

  if (path.starts_with("/hnds/")) {
    if (path.size() == 6 || refused()) return;
    const std::optional<std::uint32_t> slot = ReadNumber(path.substr(6));
    if (!slot || *slot >= kHandshakeSlots - 1) return;
    const std::shared_ptr<const HandshakeData> record = GetHandshake(static_cast<std::uint8_t>(*slot));
    if (record && record->size != 0)
      reply.Send(record->head, std::span<const std::uint8_t>(record->data.get(), record->size), record);
    return;
  }
  if (path.starts_with("/list2")) {
    if (refused()) return;
    const std::shared_ptr<const ServedSet> set = GetServedSet();
    reply.Send(set->listHead, set->listBody, set);
    return;
  }
  if (path.starts_with("/file/")) {
    if (path.size() == 6 || switches.filesElsewhereOnly || refused()) return;
    const std::optional<std::uint32_t> number = ReadNumber(path.substr(6));
    if (!number) return;
    const std::shared_ptr<const ServedSet> set = GetServedSet();
    if (!set->savedListHost.empty()) {
      // Every number goes to the download host, listed or not.
      reply.SendHead(RedirectHead(set->savedListHost, *number));
      return;
    }
    if (*number >= set->resources.size()) return;
    const Resource& file = set->resources[*number];
    if (file->data) {
      const std::size_t size = std::min<std::size_t>(file->sentSize, file->data->size());
      // A sealed file's pages go to the socket as they are, not copied; the
      // file lives as long as the record.
      if (const DiskFile* sealed = file->data->file())
        reply.SendFile(file->head, file, std::shared_ptr<const DiskFile>(file, sealed), size);
      else
        reply.Send(file->head, std::span(file->data->data(), size), file);
    } else {
      // Without a file behind it the head goes alone.
      reply.SendFile(file->head, file, file->stream, file->sentSize);
    }
  }
}

}  // namespace server
