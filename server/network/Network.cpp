/*
 * Creates the transport peer, sets its security and connection rules, and runs it from binding to
 * close. The settings are read and range-checked first; the constructor then prepares the peer,
 * the sync settings and the send path, so sockets can be bound either there (early start) or in
 * Start. Binding comes before the sync thread, because that thread receives from the running peer.
 * Shutdown goes the other way: producers stop, pending flushes drain, then the peer closes. Two
 * process-wide pointers give the rest of the server access to the current instance and its peer.
 */
#include "server/network/Network.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "raknet/cat/EasyHandshake.h"
#include "raknet/cat/Fortuna.h"
#include "raknet/cat/ProtocolConstants.h"
#include "server/ConfigKeys.h"
#include "server/PlayerPool.h"
#include "server/RunServer.h"
#include "server/ServerConfig.h"
#include "server/common/Console.h"
#include "server/common/ErrorPause.h"
#include "server/common/PortProbe.h"
#include "server/network/NetSyncThread.h"
#include "server/network/PacketDispatch.h"
#include "server/network/PacketLimit.h"
#include "server/network/SchedulerWatchdog.h"
#include "server/network/SyncCache.h"
#include "server/network/SendQueues.h"
#include "server/world/PlayerPeer.h"

namespace server {

namespace {

// Both are set by the constructor and cleared by the destructor, but only while they still refer
// to the instance being destroyed.
Network* g_network = nullptr;
RakNet::RakPeer* g_peer = nullptr;

namespace key = qor::config_key;

// Keys an owner's file names only by hash.
constexpr std::uint64_t kAesHandshakeKey = 0xdab6f01a76255dd5ULL;
constexpr std::uint64_t kFlushThreadsKey = 0x319c6fdbbb7392e4ULL;
constexpr std::uint64_t kQueueForceFreeKey = 0x493e74ffac49ce2aULL;

// A relative name, so it is looked up in the working directory. If it opens, it replaces the bind
// and port settings.
constexpr char kSocketList[] = "sockets.conf";
constexpr std::uint32_t kUnreliableTimeoutMs = 100;
constexpr int kThreadCapWithAes = 16;
// Used twice in a graceful shutdown: as the peer's block time and as the sleep after it, so the
// two together can take about 600 ms.
constexpr std::uint32_t kGracefulBlockMs = 300;

[[noreturn]] void EndAfterStartFailure() { qor::EndAfterError(std::chrono::seconds(5)); }

// The first listed socket that cannot be opened, with the system's reason;
// the transport releases the ones it had bound before the failure.
std::string FirstFailingSocket(const std::vector<SocketListEntry>& entries) {
  // Called only after a failed start. The sockets are probed in file order, and the empty string
  // returned when each of them can be opened makes the caller print no reason.
  for (const SocketListEntry& entry : entries) {
    if (!qor::WhyPortCannotOpen(qor::PortKind::kUdp, entry.address, entry.port).empty())
      return qor::PortFailureText(qor::PortKind::kUdp, entry.address, entry.port);
  }
  return {};
}

// address:port of the first bound socket. The transport records a socket
// bound to every interface under the loopback address (where it can reach
// itself); the owner asked for every interface, and that is what is shown.
std::string BoundAddressText(RakNet::RakPeer& peer, const std::string& requestedHost) {
  std::vector<RakNet::RakNetSocket2*> sockets;
  peer.GetSockets(sockets);
  if (sockets.empty()) return {};
  const RakNet::SystemAddress bound = sockets.front()->GetBoundAddress();
  // Only the port comes from the socket here. It is read back from the bound socket rather than
  // from the settings.
  if (requestedHost.empty() || requestedHost == "0.0.0.0") return "0.0.0.0:" + std::to_string(bound.GetPort());
  char text[32];
  bound.ToString(true, text, ':');
  return text;
}

}  // namespace

// Replaces rather than clamps: 60001 gives 20000, not 60000. Negative values are caught before the
// cast, so they cannot wrap into huge timeouts.
std::uint32_t NormalizeNetworkTimeout(int ms) { return ms < 3000 || ms > 60000 ? 20000u : static_cast<std::uint32_t>(ms); }

// A value of 451 becomes 0, not 450, and 0 makes StartSockets leave the transport's own minimum
// alone.
std::uint32_t NormalizeMinimumDatagramLength(int bytes) {
  return bytes < 0 || bytes > 450 ? 0u : static_cast<std::uint32_t>(bytes);
}

// Unlike the two rules above this one clamps: 12 becomes 10 and -3 becomes 0.
int NormalizeReceiveThreads(int count) { return std::clamp(count, 0, 10); }

// Corrections are made without a message: a timeout of 500 is stored as 20000. Later code reads
// the corrected numbers from the settings, not the configuration.
NetworkSettings NetworkSettings::FromConfig(const qor::ServerConfig& config) {
  const auto& doc = config.GetDocument();
  NetworkSettings s;
  s.maxPlayers = config.GetMaxPlayers();
  s.port = config.GetPort();
  s.bind = config.GetBind();
  s.sendThreads = config.GetBroadcastThreads();
  s.connectionLimits = config.AreConnectionLimitsEnabled();
  s.connectionFrequency = config.GetConnectionFrequencyInterval();
  s.occasionalPing = config.IsOccasionalPingEnabled();
  s.timeoutMs = NormalizeNetworkTimeout(config.GetInt(doc, key::kNetworkTimeout, 20000));
  s.queueSizeMultiplier = NormalizeQueueSizeMultiplier(config.GetInt(doc, key::kNetQueueSizeMultiplier, 5));
  s.banList = config.GetBool(doc, key::kEnableNetworkIpBans, true);
  s.aesHandshake = config.GetBool(doc, kAesHandshakeKey, false);
  s.syncCompression = config.GetBool(doc, key::kEnableSyncCompression, false);
  s.threadedSync = config.GetBool(doc, key::kNetworkSyncThread, true);
  s.flushThreads = config.GetInt(doc, kFlushThreadsKey, 4);
  s.queueForceFree = config.GetBool(doc, kQueueForceFreeKey, false);
  s.earlyStart = config.GetBool(doc, key::kEnableEarlyNetworkInit, false);
  s.minimumDatagramLength = NormalizeMinimumDatagramLength(config.GetInt(doc, key::kMinPacketLength, 0));
  s.receiveThreads = NormalizeReceiveThreads(config.GetInt(doc, key::kNetRecvThreads, 0));
  s.watchdog = config.GetBool(doc, key::kEnableThreadSchedulerWatchdog, false);
  s.apiThreadingDebugging = config.GetBool(doc, key::kApiThreadingDebugging, false);
  s.gracefulShutdown = config.GetBool(doc, key::kKickPlayersOnShutdown, false);
  return s;
}

// The receive count is normalized again because settings can also be filled in by hand, without
// FromConfig. With the AES handshake, 24 send threads become 16; without it they stay 24.
SocketThreads ThreadsForSocketList(const NetworkSettings& s) {
  SocketThreads t{s.sendThreads, NormalizeReceiveThreads(s.receiveThreads)};
  if (s.aesHandshake) {
    t.send = std::min(t.send, kThreadCapWithAes);
    t.receive = std::min(t.receive, kThreadCapWithAes);
  }
  return t;
}

// The receive thread setting and the AES cap do not apply here: 24 send threads stay 24, with 0
// receive threads.
SocketThreads ThreadsForSingleSocket(const NetworkSettings& s) { return SocketThreads{s.sendThreads, 0}; }

std::vector<SocketListEntry> ParseSocketList(std::istream& in) {
  std::vector<SocketListEntry> entries;
  std::string line;
  while (std::getline(in, line)) {
    // The split is at the first colon. A line such as ::1:22005 therefore has an empty address and
    // the port text ":1:22005", which does not parse, so it is skipped.
    const std::size_t colon = line.find(':');
    std::string address = colon == std::string::npos ? line : line.substr(0, colon);
    // This view points into the line buffer and is valid only until the next getline. The address
    // is a separate string, so it can be moved into the entry.
    std::string_view portText = colon == std::string::npos ? std::string_view(line)
                                                           : std::string_view(line).substr(colon + 1);
    while (!portText.empty() && std::isspace(static_cast<unsigned char>(portText.front()))) portText.remove_prefix(1);
    std::uint64_t port = 0;
    // The end position is not checked, which lets a trailing carriage return or a remark after the
    // digits pass. A line holding only 22005 gives both the address "22005" and port 22005.
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // Blank lines, signs before the number and values beyond 64 bits all end here, and the
    // remaining lines are still read.
    if (error != std::errc()) continue;
    // A descriptor holds 31 address characters; a longer one, or one with a
    // NUL byte inside, would be cut into some other address.
    if (address.size() >= sizeof(RakNet::SocketDescriptor{}.hostAddress) ||
        address.find('\0') != std::string::npos)
      continue;
    // The cast keeps the low 16 bits, so 87541 becomes 22005 (87541 - 65536).
    entries.push_back(SocketListEntry{std::move(address), static_cast<std::uint16_t>(port)});
  }
  return entries;
}

Network::Network(const NetworkSettings& settings) : settings_(settings) {
  peer_ = RakNet::RakPeerInterface::GetInstance();
  g_network = this;
  // From here GetNetwork and GetPeer return this instance, although its construction is not
  // finished.
  g_peer = peer_;

  // A fresh key pair at every start.
  cat::FortunaFactory::Initialize();
  {
    std::uint8_t publicKey[cat::EasyHandshake::kPublicKeyBytes];
    std::uint8_t privateKey[cat::EasyHandshake::kPrivateKeyBytes];
    cat::EasyHandshake handshake;
    handshake.GenerateServerKey(publicKey, privateKey);
    peer_->InitializeSecurity(reinterpret_cast<const char*>(publicKey), reinterpret_cast<const char*>(privateKey),
                              settings_.aesHandshake ? cat::protocol::kAesHandshakeVariant : 0u, false);
  }
  if (settings_.connectionFrequency != 0) peer_->SetLimitIPConnectionFrequency(true, settings_.connectionFrequency);
  if (settings_.connectionLimits) peer_->SetLimitOneConnectionPerIP(true);
  peer_->SetBanListEnabled(settings_.banList);
  peer_->SetUnreliableTimeout(kUnreliableTimeoutMs);
  // The unassigned address makes the timeout apply to all connections instead of one.
  peer_->SetTimeoutTime(settings_.timeoutMs, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
  if (settings_.occasionalPing) peer_->SetOccasionalPing(true);
  peer_->SetPacketCountHook(&qor::CountPacketForLimit);

  // The error_code overload does not throw for file system errors, so a directory that exists or
  // cannot be created does not stop the start.
  std::error_code ignored;
  std::filesystem::create_directory("client_packages", ignored);

  recipientScratch_ = std::make_unique<std::uint16_t[]>(settings_.maxPlayers);
  // make_unique fills the array with zeros, and 0 is itself a slot index, so the entries are set
  // to 0xFFFF.
  std::fill_n(recipientScratch_.get(), settings_.maxPlayers, std::uint16_t{0xFFFF});

  // The send path and the player peer registration below receive raw pointers, while this object
  // keeps ownership. Both objects must live as long as those pointers are used.
  sink_ = std::make_unique<PeerTransportSink>(*peer_);
  playerPeer_ = std::make_unique<qor::TransportPlayerPeer>(*peer_);
  qor::SetPlayerPeer(playerPeer_.get());

  qor::InitializeSyncSettings(settings_.syncCompression, settings_.threadedSync, settings_.maxPlayers);
  SendPathSettings path;
  path.maxPlayers = settings_.maxPlayers;
  path.queueSizeMultiplier = settings_.queueSizeMultiplier;
  path.threadedSync = settings_.threadedSync;
  path.syncCompression = settings_.syncCompression;
  path.flushThreads = settings_.flushThreads;
  path.queueForceFree = settings_.queueForceFree;
  ReserveSendPath(path, sink_.get());

  // Kept last because it can launch the sync thread, which works on the sync cache and send
  // buffers at once.
  if (settings_.earlyStart) StartSockets();
}

Network::~Network() {
  try {
    Shutdown();
  } catch (...) {
    // A Shutdown that threw may have left the sync thread or a flush running, and destroying the
    // peer under them would leave them with a dangling pointer.
    std::terminate();
  }
  if (g_network == this) g_network = nullptr;
  // A later network of the same process (tests start several) gets its own
  // peer; nothing may reach this one through the globals once it is gone.
  if (g_peer == peer_) g_peer = nullptr;
  if (qor::GetPlayerPeer() == playerPeer_.get()) qor::SetPlayerPeer(nullptr);
  // The sink and the player peer were built on this peer but, as members, are destroyed after this
  // body. Their destructors must not use it.
  RakNet::RakPeerInterface::DestroyInstance(peer_);
}

void Network::StartSockets() {
  // Makes a repeated call harmless, so the sync thread and watchdog are not started again for an
  // active peer.
  if (peer_->IsActive()) return;
  std::cout << qor::console::kInfo << "Initializing networking..." << std::flush;
  if (settings_.minimumDatagramLength > 0) peer_->SetMinimumDatagramLength(settings_.minimumDatagramLength);

  if (std::ifstream list(kSocketList); list.is_open()) {
    const std::vector<SocketListEntry> entries = ParseSocketList(list);
    std::vector<RakNet::SocketDescriptor> descriptors;
    descriptors.reserve(entries.size());
    for (const SocketListEntry& entry : entries) descriptors.emplace_back(entry.port, entry.address.c_str());
    const SocketThreads threads = ThreadsForSocketList(settings_);
    // A list without one usable line counts as a failure and does not fall back to bind and port.
    // This also guarantees that entries.front() below exists.
    const auto result = descriptors.empty()
                            ? RakNet::INVALID_SOCKET_DESCRIPTORS
                            : peer_->Startup(settings_.maxPlayers, descriptors.data(),
                                             static_cast<std::uint32_t>(descriptors.size()), 0, threads.send,
                                             static_cast<std::uint32_t>(threads.receive));
    if (result != RakNet::RAKNET_STARTED) {
      const std::string failing = FirstFailingSocket(entries);
      std::cout << " - " << "\033[31m" << "FAILED: " << "\033[0m" << "Network failed to start"
                << (failing.empty() ? "" : ": " + failing) << ".  Terminating.."
                << '\n'
                << qor::console::kError << "Sockets parsed: " << descriptors.size() << '\n'
                << std::flush;
      EndAfterStartFailure();
    }
    std::cout << " - " << "\033[32m" << "OK" << "\033[0m" << ": (IPv4-only) at " << BoundAddressText(*peer_, entries.front().address) << '\n'
              << qor::console::kInfo << "Sockets parsed: " << descriptors.size() << '\n';
  } else {
    RakNet::SocketDescriptor descriptor(settings_.port, settings_.bind.c_str());
    const SocketThreads threads = ThreadsForSingleSocket(settings_);
    // The descriptor's buffer needs room for the NUL, so 31 characters fit and 32 do not. A longer
    // name would be cut into another address, so Startup is not tried.
    const bool fits = settings_.bind.size() < sizeof(descriptor.hostAddress);
    if (!fits || peer_->Startup(settings_.maxPlayers, &descriptor, 1, 0, threads.send,
                                static_cast<std::uint32_t>(threads.receive)) != RakNet::RAKNET_STARTED) {
      std::cout << qor::console::kError << "Networking failed to start: "
                << qor::PortFailureText(qor::PortKind::kUdp, settings_.bind, settings_.port) << ".  Terminating.."
                << '\n' << std::flush;
      EndAfterStartFailure();
    }
    std::cout << qor::console::kDone << "Networking has been started: (IPv4-only) at "
              << BoundAddressText(*peer_, settings_.bind)
              << '\n';
  }
  std::cout << qor::console::kDone << "The server is ready to accept connections." << '\n' << std::flush;

  qor::LaunchNetSyncThread(peer_);
  // C# scripts may send client events from their own threads straight to the
  // running peer.
  qor::SetDirectSendPeer(peer_);
  if (settings_.watchdog) StartSchedulerWatchdog(qor::g_terminated, settings_.apiThreadingDebugging);
}

void Network::Start() {
  if (!settings_.earlyStart) StartSockets();
  // Early start has bound the port by now, but connections are let in only from this call on.
  peer_->SetMaximumIncomingConnections(settings_.maxPlayers);
}

void Network::Shutdown() {
  if (shutDown_) return;
  // Set before the work, so the destructor's call does not repeat a shutdown that was already made
  // or broke off midway.
  shutDown_ = true;
  // Nothing may touch the peer, the queues or the cache after this: the sync
  // thread goes first, then the last submitted flush lands in the peer's
  // command queue, then the peer stops.
  qor::SetDirectSendPeer(nullptr);
  qor::StopNetSyncThread();
  GetFlushPool().WaitIdle();
  // With the sync thread joined, it can append no further batch to the hand-over while the packets
  // are dropped.
  qor::DropReceivedPackets(*peer_);
  const std::uint32_t block = settings_.gracefulShutdown ? kGracefulBlockMs : 0;
  peer_->Shutdown(block, 0, LOW_PRIORITY);
  if (settings_.gracefulShutdown) std::this_thread::sleep_for(std::chrono::milliseconds(kGracefulBlockMs));
}

// The qualified name is needed in both methods: unqualified, the call would find the member itself
// and recurse without end.
void Network::FlushOutgoing() { server::FlushOutgoing(); }
void Network::FlushBroadcast() { server::FlushBroadcast(); }

}  // namespace server

namespace qor {

server::Network* GetNetwork() { return server::g_network; }
// Still returns the peer between Shutdown and the destructor, so a non-null result does not mean
// that the peer is active.
RakNet::RakPeer* GetPeer() { return server::g_peer; }

}  // namespace qor
