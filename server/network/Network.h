#pragma once
// The network object: owns the transport peer and brings networking up and
// down. Construction sets up the peer's security and connection rules, sizes
// the send path and starts the flush pool; StartSockets binds the game port
// (the socket list of sockets.conf, or `bind` and `port`), prints the start-up
// lines and starts the network sync thread and the optional watchdog; Start
// opens the server to incoming connections; Shutdown stops the sync thread,
// waits for the last flush and closes the peer.
//
// One instance exists, created by the server object once the configuration
// is loaded and living until the process ends.

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "raknet/RakPeer.h"
#include "server/network/PeerTransportSink.h"
#include "server/world/TransportPlayerPeer.h"

namespace qor {
class ServerConfig;
}  // namespace qor

namespace server {

// Every setting the network reads, after its range rule.
struct NetworkSettings {
  std::uint16_t maxPlayers = 100;
  std::uint16_t port = 22005;
  std::string bind;                 // empty: every interface
  int sendThreads = 0;              // `broadcast-threads` as resolved by the configuration
  bool connectionLimits = false;    // one connection per address
  std::uint16_t connectionFrequency = 0;
  bool occasionalPing = false;
  std::uint32_t timeoutMs = 20000;  // network-timeout
  int queueSizeMultiplier = 5;
  bool banList = true;
  bool aesHandshake = false;        // handshake variant; caps the socket-list thread counts at 16
  bool syncCompression = false;
  bool threadedSync = true;
  int flushThreads = 4;
  bool queueForceFree = false;
  bool earlyStart = false;
  std::uint32_t minimumDatagramLength = 0;  // 0: unset
  int receiveThreads = 0;           // per socket, socket list only
  bool watchdog = false;
  bool apiThreadingDebugging = false;
  bool gracefulShutdown = false;

  // Reads and corrects every value from the loaded configuration.
  static NetworkSettings FromConfig(const qor::ServerConfig& config);
};

// The range rules.
std::uint32_t NormalizeNetworkTimeout(int ms);           // outside 3000..60000: 20000
std::uint32_t NormalizeMinimumDatagramLength(int bytes);  // outside 0..450: 0
int NormalizeReceiveThreads(int count);                   // clamped to 0..10

// Thread counts handed to the transport's start-up.
struct SocketThreads {
  int send = 0;
  int receive = 0;
};
SocketThreads ThreadsForSocketList(const NetworkSettings& settings);
SocketThreads ThreadsForSingleSocket(const NetworkSettings& settings);

// One accepted line of sockets.conf.
struct SocketListEntry {
  std::string address;
  std::uint16_t port = 0;
};
// Lines of the form address:port. A line without a colon is both address and
// port text; the port is an unsigned decimal (leading white space allowed,
// text after the digits ignored) cut to 16 bits. A line whose port does not
// parse or does not fit 64 bits, or whose address does not fit a socket
// descriptor (or holds a NUL byte), is skipped.
std::vector<SocketListEntry> ParseSocketList(std::istream& in);

class Network {
 public:
  explicit Network(const NetworkSettings& settings);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Binds the game port and starts the transport; nothing when the peer is
  // already active. A failure prints its lines, pauses and ends the process
  // with status 1.
  void StartSockets();
  // Binds (unless early start did) and accepts connections from then on.
  void Start();
  // Stops the sync thread, lets the last flush reach the transport, closes
  // the peer. Later calls do nothing.
  void Shutdown();

  // End of a main-loop iteration: ends an open batch and submits the outgoing
  // queue. The sync thread submits the broadcast queue.
  void FlushOutgoing();
  void FlushBroadcast();

  RakNet::RakPeer& GetPeer() { return *peer_; }
  const NetworkSettings& GetSettings() const { return settings_; }
  // maxplayers entries of 0xFFFF, where group senders collect recipients.
  std::uint16_t* GetRecipientScratch() { return recipientScratch_.get(); }

 private:
  NetworkSettings settings_;
  RakNet::RakPeer* peer_ = nullptr;
  std::unique_ptr<std::uint16_t[]> recipientScratch_;
  std::unique_ptr<PeerTransportSink> sink_;
  std::unique_ptr<qor::TransportPlayerPeer> playerPeer_;
  bool shutDown_ = false;
};

}  // namespace server

namespace qor {

// The process-wide network object and its peer; null before it exists.
server::Network* GetNetwork();
RakNet::RakPeer* GetPeer();

}  // namespace qor
