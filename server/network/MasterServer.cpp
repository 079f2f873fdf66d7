/*
 * Builds the records sent to the master list and runs the loop that sends them. The thread started
 * by the constructor goes through Connect, WaitForAcceptance and StayConnected in Run, and starts
 * over after an unanswered or lost connection unless stopSwitch ends it. From then on peer_ is the
 * thread's to use until Stop has joined it. stop_ and running_ are shared under mutex_, and the
 * thread pauses in Sleep, which a notification on wake_ cuts short.
 */
#include "server/network/MasterServer.h"

#include <cctype>
#include <cstdlib>
#include <iostream>

#include "raknet/MessageIdentifiers.h"
#include "raknet/RakNetSocket2.h"
#include "raknet/RakPeer.h"
#include "server/ConfigKeys.h"
#include "server/ServerConfig.h"
#include "server/common/Console.h"
#include "server/world/WireText.h"

namespace qor {

namespace {

// Built-in service names; kMasterListHostVariable replaces both.
constexpr char kPrimaryHost[] = "master.zavo-mp.net";
constexpr char kFallbackHost[] = "master2.zavo-mp.net";

constexpr std::uint8_t kAnnouncementId = 0xCC;
constexpr std::uint8_t kHeartbeatId = 0xC9;
constexpr std::uint32_t kRecordVersion = 2;
constexpr std::size_t kMaxNameBytes = 85;
constexpr std::size_t kMaxGameModeBytes = 20;
constexpr std::uint32_t kPeerTimeoutMs = 7500;
constexpr std::uint32_t kConnectAttempts = 6;
constexpr std::uint32_t kMsBetweenAttempts = 1000;
constexpr std::uint32_t kFarewellMs = 300;
constexpr std::chrono::milliseconds kAfterFailure{1000};
constexpr std::chrono::milliseconds kAcceptancePoll{1};

enum Flag : std::uint8_t { kAnnounced = 1, kDownloadHost = 2, kVoiceChat = 4, kText = 8 };

// Little-endian record writer.
class RecordWriter {
 public:
  // T sets the width on the wire, so changing the type of a constant or field changes the record's
  // layout. kRecordVersion, a 32-bit 2, becomes 02 00 00 00.
  template <class T>
  void Int(T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  // The byte count goes first as 16 bits, with no terminator after the text. It is taken after the
  // cut, so it matches the bytes that follow; an empty text is just two zero bytes.
  void Text(std::string_view text) {
    const std::string_view cut = CutUtf8(text, kMaxWireTextBytes);
    Int(static_cast<std::uint16_t>(cut.size()));
    bytes_.insert(bytes_.end(), cut.begin(), cut.end());
  }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

std::mutex g_resolvedMutex;
std::string g_resolved;  // the last host resolved, kept for the process

std::mutex g_instanceMutex;
MasterServer* g_instance = nullptr;

}  // namespace

std::string TrimWhitespace(std::string_view text) {
  // isspace is undefined for negative values other than EOF, and UTF-8 bytes above 0x7F are
  // negative where char is signed, hence the cast.
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  return std::string(text);
}

std::optional<std::vector<std::uint8_t>> BuildAnnouncementRecord(const Announcement& announcement) {
  const std::string name = TrimWhitespace(announcement.name);
  const std::string gameMode = TrimWhitespace(announcement.gameMode);
  if (name.empty() || gameMode.empty()) return std::nullopt;

  // The flags tell the reader which optional texts end the record. With a download host and voice
  // chat but no text they are 1 + 2 + 4 = 7.
  std::uint8_t flags = kAnnounced;
  if (!announcement.downloadHost.empty()) flags |= kDownloadHost;
  if (announcement.voiceChat) flags |= kVoiceChat;
  if (!announcement.text.empty()) flags |= kText;

  RecordWriter out;
  out.Int(kAnnouncementId);
  out.Int(kRecordVersion);
  out.Int(flags);
  out.Int(announcement.port);
  out.Int(announcement.maxPlayers);
  // The cuts never split a character: the list shows these texts.
  out.Text(CutUtf8(name, kMaxNameBytes));
  out.Text(CutUtf8(gameMode, kMaxGameModeBytes));
  out.Text(TrimWhitespace(announcement.language));
  out.Text(TrimWhitespace(announcement.url));
  out.Int(announcement.downloadSize);
  if (flags & kText) out.Text(announcement.text);
  if (flags & kDownloadHost) out.Text(announcement.downloadHost);
  return out.Take();
}

std::vector<std::uint8_t> BuildHeartbeatRecord(std::uint16_t playerCount) {
  RecordWriter out;
  out.Int(kHeartbeatId);
  out.Int(playerCount);
  return out.Take();
}

std::string ResolveHost(const std::string& primary, const std::string& fallback) {
  for (const std::string* host : {&primary, &fallback}) {
    char ip[65] = {};
    RakNet::RNS2_Linux::DomainNameToIP(host->c_str(), ip);
    if (ip[0] != '\0') {
      const std::lock_guard lock(g_resolvedMutex);
      g_resolved = ip;
      return g_resolved;
    }
  }
  const std::lock_guard lock(g_resolvedMutex);
  // When both lookups fail, the address of an earlier success still serves, so a passing name
  // service failure does not prevent a reconnect.
  return g_resolved.empty() ? primary : g_resolved;
}

AnnouncerSettings AnnouncerSettings::FromConfig(const ServerConfig& config) {
  AnnouncerSettings settings;
  settings.announce = config.IsAnnounceEnabled();
  // A variable that is set but empty counts as unset. Otherwise it fills both names, so a failed
  // lookup does not fall back to a built-in host.
  if (const char* host = std::getenv(kMasterListHostVariable); host != nullptr && host[0] != '\0') {
    settings.primaryHost = settings.fallbackHost = host;
  } else {
    settings.primaryHost = kPrimaryHost;
    settings.fallbackHost = kFallbackHost;
  }
  settings.bind = config.GetBind();
  settings.stopSwitch = config.GetBool(config.GetDocument(), config_key::kMasterListStopSwitch, false);
  return settings;
}

Announcement AnnouncementFromConfig(const ServerConfig& config, std::uint64_t downloadSize) {
  Announcement a;
  a.port = config.GetPort();
  a.maxPlayers = config.GetMaxPlayers();
  a.name = config.GetName();
  a.gameMode = config.GetGamemode();
  a.language = config.GetLanguage();
  a.url = config.GetUrl();
  a.downloadSize = downloadSize;
  a.text = config.GetMasterListText();
  a.downloadHost = config.GetFastDlHost();
  a.voiceChat = config.IsVoiceChatEnabled();
  return a;
}

MasterServer::MasterServer(AnnouncerSettings settings, Describe describe, CountPlayers countPlayers)
    : settings_(std::move(settings)), describe_(std::move(describe)), countPlayers_(std::move(countPlayers)) {
  if (!settings_.announce) return;
  std::cout << console::kInfo << "MasterList: Announcing into master server...\n" << std::flush;
  peer_ = RakNet::RakPeerInterface::GetInstance();
  RakNet::SocketDescriptor socket(0, settings_.bind.c_str());
  if (peer_->Startup(1, &socket, 1) != RakNet::RAKNET_STARTED) {
    std::cout << console::kError << "MasterList: Failed to start master server announcer!\n" << std::flush;
    RakNet::RakPeerInterface::DestroyInstance(peer_);
    peer_ = nullptr;
    return;
  }
  peer_->SetTimeoutTime(kPeerTimeoutMs, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
  {
    const std::lock_guard lock(g_instanceMutex);
    g_instance = this;
  }
  // Set before the thread exists: a thread that ended quickly would otherwise have its final false
  // overwritten.
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

MasterServer::~MasterServer() {
  Stop();
  const std::lock_guard lock(g_instanceMutex);
  // A later announcer may have registered itself since; its entry must stay.
  if (g_instance == this) g_instance = nullptr;
}

// The thread uses peer_ until it ends, so the join has to come before the peer is destroyed. A
// repeated call finds no joinable thread and a null peer_. stop_ is never cleared, so a stopped
// announcer stays stopped.
void MasterServer::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (peer_ != nullptr) {
    peer_->Shutdown(0, 0, LOW_PRIORITY);
    RakNet::RakPeerInterface::DestroyInstance(peer_);
    peer_ = nullptr;
  }
}

bool MasterServer::IsRunning() const {
  const std::lock_guard lock(mutex_);
  return running_;
}

// wait_for returns the predicate's final value, so the result is inverted. A stop set before the
// wait returns at once, and a spurious wake-up goes back to waiting.
bool MasterServer::Sleep(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, duration, [this] { return stop_; });
}

// Gives the farewell up to 300 ms to go out. The peer object itself stays for Stop to destroy.
void MasterServer::ShutDownPeer() { peer_->Shutdown(kFarewellMs, 0, LOW_PRIORITY); }

// Success means only that the attempt has started; the answer arrives later as a packet in
// WaitForAcceptance. Six tries one second apart take about 6 s, inside the default window of 11 s.
// The host is resolved anew on each call, so a changed address is picked up.
bool MasterServer::Connect() {
  const std::string host = ResolveHost(settings_.primaryHost, settings_.fallbackHost);
  RakNet::PublicKey key;
  key.publicKeyMode = RakNet::PKM_ACCEPT_ANY_PUBLIC_KEY;
  const RakNet::ConnectionAttemptResult result = peer_->Connect(
      host.c_str(), settings_.servicePort, nullptr, 0, &key, 0, kConnectAttempts, kMsBetweenAttempts, 0);
  if (result == RakNet::CONNECTION_ATTEMPT_STARTED) return true;
  const char* reason = "unk";
  if (result == RakNet::CANNOT_RESOLVE_DOMAIN_NAME) reason = "unable to resolve masterlist domain name";
  if (result == RakNet::ALREADY_CONNECTED_TO_ENDPOINT) reason = "err1";
  if (result == RakNet::CONNECTION_ATTEMPT_ALREADY_IN_PROGRESS) reason = "err2";
  std::cout << console::kError << "MasterList: Unable to establish connection (" << reason << ").\n" << std::flush;
  return false;
}

// The two results are separate: false ends the thread, while a window that runs out returns true
// with accepted still false, which lets Run try again.
bool MasterServer::WaitForAcceptance(bool& accepted) {
  const auto deadline = std::chrono::steady_clock::now() + settings_.acceptanceWindow;
  while (!accepted && std::chrono::steady_clock::now() < deadline) {
    RakNet::Packet* packet = peer_->Receive();
    if (packet == nullptr) {
      if (!Sleep(kAcceptancePoll)) return false;
      continue;
    }
    const bool isAcceptance = packet->length > 0 && packet->data[0] == ID_CONNECTION_REQUEST_ACCEPTED;
    if (isAcceptance) {
      // Copied out before the packet is released: Announce sends to the GUID, Run closes by the
      // address.
      serviceAddress_ = packet->systemAddress;
      serviceGuid_ = packet->guid;
    }
    peer_->DeallocatePacket(packet);
    if (isAcceptance) {
      if (!Announce()) return false;
      accepted = true;
    }
  }
  return true;
}

// describe_ runs again for each accepted connection, so a reconnect announces current values.
// Without a record there is nothing to list, and false ends the thread instead of retrying.
bool MasterServer::Announce() {
  const std::optional<std::vector<std::uint8_t>> record = BuildAnnouncementRecord(describe_());
  if (!record) {
    ShutDownPeer();
    return false;
  }
  peer_->Send(reinterpret_cast<const char*>(record->data()), static_cast<int>(record->size()), MEDIUM_PRIORITY,
              RELIABLE, 0, serviceGuid_, false);
  std::cout << console::kDone << "MasterList: Connected to master list.\n" << std::flush;
  return true;
}

// Returns true when the connection is lost, false when stopped. With the default times the
// heartbeat clock starts after the first one-second pause and the first heartbeat follows three
// pauses later, about 4 s in.
bool MasterServer::StayConnected() {
  if (!Sleep(settings_.connectedPoll)) return false;
  auto lastHeartbeat = std::chrono::steady_clock::now();
  for (;;) {
    if (RakNet::Packet* packet = peer_->Receive()) {
      const std::uint8_t id = packet->length > 0 ? packet->data[0] : 0;
      peer_->DeallocatePacket(packet);
      if (id == ID_DISCONNECTION_NOTIFICATION || id == ID_CONNECTION_LOST ||
          id == ID_CONNECTION_BANNED)
        return true;
      // Goes straight to the next packet, so the queue is drained before a heartbeat or a pause.
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - lastHeartbeat >= settings_.heartbeatPeriod) {
      // Counted from now, not from the time it was due, so a late wake-up is not followed by a
      // burst of heartbeats.
      lastHeartbeat = now;
      const std::vector<std::uint8_t> heartbeat = BuildHeartbeatRecord(countPlayers_());
      // The service is the only connected system.
      peer_->Send(reinterpret_cast<const char*>(heartbeat.data()), static_cast<int>(heartbeat.size()),
                  MEDIUM_PRIORITY, RELIABLE, 0, RakNet::UNASSIGNED_SYSTEM_ADDRESS, true);
    }
    if (!Sleep(settings_.connectedPoll)) return false;
  }
}

void MasterServer::Run() {
  for (;;) {
    // An attempt that cannot even start ends the announcer; only unanswered or lost connections
    // are retried.
    if (!Connect()) {
      Sleep(kAfterFailure);
      break;
    }
    bool accepted = false;
    if (!WaitForAcceptance(accepted)) break;
    if (!accepted) {
      std::cout << console::kError << "MasterList: couldn't connect to master server! Trying again...\n"
                << std::flush;
      peer_->CloseConnection(serviceAddress_, false, 0, LOW_PRIORITY);
      if (!Sleep(kAfterFailure)) break;
      if (settings_.stopSwitch) {
        Sleep(kAfterFailure);
        break;
      }
      continue;
    }
    if (!StayConnected()) break;
    std::cout << console::kError << "Masterlist: connection lost...\n" << std::flush;
    if (settings_.stopSwitch) {
      ShutDownPeer();
      break;
    }
    peer_->CloseConnection(serviceAddress_, false, 0, LOW_PRIORITY);
    if (!Sleep(settings_.reconnectDelay)) break;
  }
  const std::lock_guard lock(mutex_);
  running_ = false;
}

void StopMasterServer() {
  MasterServer* instance = nullptr;
  {
    const std::lock_guard lock(g_instanceMutex);
    instance = g_instance;
  }
  // Called without g_instanceMutex, so the join in Stop does not hold it.
  if (instance != nullptr) instance->Stop();
}

}  // namespace qor
