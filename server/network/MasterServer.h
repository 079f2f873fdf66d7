#pragma once
// The master-list announcer. When `announce` is on, a transport peer of its
// own connects to the master list service (UDP 27120), sends one announcement
// record with the server's public description, then a heartbeat with the
// player count every 3 s, and reconnects when the connection is lost. All of
// it runs on one thread beside the main loop; nothing it does reaches the
// game server, whose only shared value is the published player count.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "raknet/RakNetTypes.h"

namespace RakNet {
class RakPeer;
}  // namespace RakNet

namespace qor {

class ServerConfig;

inline constexpr std::uint16_t kMasterListPort = 27120;
// Replaces both built-in host names (tests point the announcer at 127.0.0.1);
// unset in production.
inline constexpr char kMasterListHostVariable[] = "ZAVO_MASTERLIST_HOST";

// What the announcement says, read from the configuration when it is sent.
struct Announcement {
  std::uint16_t port = 0;
  std::uint16_t maxPlayers = 0;
  std::string name;
  std::string gameMode;
  std::string language;
  std::string url;
  std::uint64_t downloadSize = 0;  // total stored size of the served client package files
  std::string text;                // the announced description; empty: not announced
  std::string downloadHost;        // `fastdl-host`; empty: none
  bool voiceChat = false;
};

// Removes the characters C's isspace holds for, first at the end, then at the start.
std::string TrimWhitespace(std::string_view text);

// The announcement record (0xCC ...), or nothing when the trimmed name or game
// mode is empty: such a server is not listed.
std::optional<std::vector<std::uint8_t>> BuildAnnouncementRecord(const Announcement& announcement);
// The heartbeat record: 0xC9 and the player count.
std::vector<std::uint8_t> BuildHeartbeatRecord(std::uint16_t playerCount);

// Dotted IPv4 text of the primary name, else of the fallback; a success is
// kept for the rest of the process. Nothing ever resolved: the primary name.
std::string ResolveHost(const std::string& primary, const std::string& fallback);

struct AnnouncerSettings {
  bool announce = false;
  std::string primaryHost;
  std::string fallbackHost;
  std::uint16_t servicePort = kMasterListPort;
  std::string bind;          // local address of the announcer's socket; empty: any
  bool stopSwitch = false;   // give up instead of reconnecting
  std::chrono::milliseconds acceptanceWindow{11000};
  std::chrono::milliseconds reconnectDelay{5000};
  std::chrono::milliseconds heartbeatPeriod{3000};
  std::chrono::milliseconds connectedPoll{1000};

  // The settings of the loaded configuration, with the built-in host names
  // (or the environment's replacement).
  static AnnouncerSettings FromConfig(const ServerConfig& config);
};

// The configuration's description with the current download size.
Announcement AnnouncementFromConfig(const ServerConfig& config, std::uint64_t downloadSize);

class MasterServer {
 public:
  using Describe = std::function<Announcement()>;
  using CountPlayers = std::function<std::uint16_t()>;

  // Starts announcing when the settings say so: prints the start line, starts
  // the peer and the thread. `describe` is called for every announcement,
  // `countPlayers` for every heartbeat, both on the announcer's thread.
  MasterServer(AnnouncerSettings settings, Describe describe, CountPlayers countPlayers);
  // Stops the thread and its peer (Stop).
  ~MasterServer();

  MasterServer(const MasterServer&) = delete;
  MasterServer& operator=(const MasterServer&) = delete;

  // Ends the announcer at once: its waits are cut short, the thread is joined
  // and its peer stopped without a farewell wait. The process's exit never
  // finds the thread running.
  void Stop();

  // True from the start of the thread until it ends (by itself or by Stop).
  bool IsRunning() const;

 private:
  void Run();
  bool Connect();
  // Waits `duration` unless stopped; false when stopped.
  bool Sleep(std::chrono::milliseconds duration);
  void ShutDownPeer();
  // The steps of the thread; each returns false when the thread ends.
  bool WaitForAcceptance(bool& accepted);
  bool Announce();
  bool StayConnected();

  AnnouncerSettings settings_;
  Describe describe_;
  CountPlayers countPlayers_;
  RakNet::RakPeer* peer_ = nullptr;
  std::thread thread_;
  RakNet::SystemAddress serviceAddress_;  // unassigned until the first acceptance
  RakNet::RakNetGUID serviceGuid_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool running_ = false;
};

// Stops the process's announcer, if one runs; part of the shutdown sequence.
void StopMasterServer();

}  // namespace qor
