#pragma once
// Name hashes of the configuration keys. The server names a key in code only by
// its hash; the comment gives the member name an owner writes in conf.json.
// Readers outside the start-up settings read their key once and keep it.

#include <cstdint>
#include <string_view>

#include "server/common/NameHash.h"

namespace qor::config_key {

// Start-up settings, read and corrected by ServerConfig.
inline constexpr std::uint64_t kAnnounce = NameHash("announce");
inline constexpr std::uint64_t kOneConnectionPerIp = NameHash("one-connection-per-ip");
inline constexpr std::uint64_t kConnectionFrequencyInterval = NameHash("connection-frequency-limit");
inline constexpr std::uint64_t kEnableP2p = NameHash("enable-p2p");
inline constexpr std::uint64_t kMaxPlayers = NameHash("maxplayers");
inline constexpr std::uint64_t kMaxStreamedPlayers = NameHash("max-streamed-players");
inline constexpr std::uint64_t kName = NameHash("name");
inline constexpr std::uint64_t kLanguage = NameHash("language");
inline constexpr std::uint64_t kUrl = NameHash("url");
inline constexpr std::uint64_t kClientPackagesFolder = NameHash("client-packages-folder");
inline constexpr std::uint64_t kFastDlHost = NameHash("fastdl-host");
inline constexpr std::uint64_t kEnableHttpSecurity = NameHash("enable-http-security");
inline constexpr std::uint64_t kHttpFilesFromFastDlOnly = NameHash("http-files-from-fastdl-only");
inline constexpr std::uint64_t kGamemode = NameHash("gamemode");
inline constexpr std::uint64_t kBind = NameHash("bind");
inline constexpr std::uint64_t kPort = NameHash("port");
inline constexpr std::uint64_t kStreamDistance = NameHash("stream-distance");
inline constexpr std::uint64_t kStreamRate = NameHash("stream-rate");
inline constexpr std::uint64_t kVehicleStreamingExtrapolation = NameHash("vehicle-streaming-extrapolation");
inline constexpr std::uint64_t kSyncRate = NameHash("sync-rate");
inline constexpr std::uint64_t kBroadcastThreads = NameHash("broadcast-threads");
inline constexpr std::uint64_t kEnableNodeJs = NameHash("enable-nodejs");
inline constexpr std::uint64_t kAllowCefDebugging = NameHash("allow-cef-debugging");
inline constexpr std::uint64_t kApiThreadingDebugging = NameHash("api-threading-debugging");
inline constexpr std::uint64_t kExtrapolation = NameHash("instant-connections");
inline constexpr std::uint64_t kSyncExtrapolationMultiplier = NameHash("synchronization-extrapolation-multiplier");
inline constexpr std::uint64_t kVoiceChat = NameHash("voice-chat");
inline constexpr std::uint64_t kVoiceChatSampleRate = NameHash("voice-chat-sample-rate");
inline constexpr std::uint64_t kOccasionalPing = NameHash("enable-occasional-ping");
inline constexpr std::uint64_t kMasterListText = NameHash("server-description");
inline constexpr std::uint64_t kFileListText = NameHash("client-packages-description");
inline constexpr std::uint64_t kMinFps = NameHash("min-fps");
inline constexpr std::uint64_t kMaxPing = NameHash("max-ping");
inline constexpr std::uint64_t kMaxPacketLoss = NameHash("max-packet-loss");

// Read where they are used by the core and the world.
inline constexpr std::uint64_t kScriptTickRate = NameHash("script-tick-rate");
inline constexpr std::uint64_t kHandshakeTickRate = NameHash("handshake-tick-rate");
inline constexpr std::uint64_t kCSharp = NameHash("csharp");
inline constexpr std::uint64_t kPresizeStreamingGrid = NameHash("presize-streaming-grid");
inline constexpr std::uint64_t kBroadcastVehicleCreation = NameHash("broadcast-vehicle-creation");
inline constexpr std::uint64_t kGridVehicleCreation = NameHash("grid-vehicle-creation");
inline constexpr std::uint64_t kControllerNotices = NameHash("entity-controller-notices");
inline constexpr std::uint64_t kStripUnknownWeapons = NameHash("strip-unknown-weapons");
inline constexpr std::uint64_t kHideGlobalPlayerNames = NameHash("hide-global-player-names");

// Read by the network, the download service and the script hosts.
inline constexpr std::uint64_t kNetworkTimeout = NameHash("network-timeout");
inline constexpr std::uint64_t kNetQueueSizeMultiplier = NameHash("net-queue-size-multiplier");
inline constexpr std::uint64_t kEnableSyncCompression = NameHash("enable-sync-compression");
inline constexpr std::uint64_t kNetRecvThreads = NameHash("net-recv-threads");
inline constexpr std::uint64_t kEnableNetworkIpBans = NameHash("enable-network-ip-bans");
inline constexpr std::uint64_t kEnableEarlyNetworkInit = NameHash("enable-early-network-init");
inline constexpr std::uint64_t kMinPacketLength = NameHash("min-packet-length");
inline constexpr std::uint64_t kEnableThreadSchedulerWatchdog = NameHash("enable-thread-scheduler-watchdog");
inline constexpr std::uint64_t kKickPlayersOnShutdown = NameHash("kick-players-on-shutdown");
inline constexpr std::uint64_t kMaxPacketsPerSecond = NameHash("max-packets-per-second");
inline constexpr std::uint64_t kEnablePlayerConnectionLogging = NameHash("enable-player-connection-logging");
inline constexpr std::uint64_t kEnableSecondaryHttpServer = NameHash("enable-secondary-http-server");
inline constexpr std::uint64_t kStreamingGrid = NameHash("the-new-streaming");
inline constexpr std::uint64_t kStreamingParallelism = NameHash("streaming-parallelism");
inline constexpr std::uint64_t kHttpBind = NameHash("http-bind");
inline constexpr std::uint64_t kHttpThreads = NameHash("http-threads");
inline constexpr std::uint64_t kHttpConnectionsPerAddress = NameHash("http-connections-per-address");
inline constexpr std::uint64_t kHttpSecurityWhitelist = NameHash("http-security-whitelist");
inline constexpr std::uint64_t kResourcesCompressionLevel = NameHash("resources-compression-level");
inline constexpr std::uint64_t kMinResourceSizeWarning = NameHash("min-resource-size-warning");
inline constexpr std::uint64_t kEnableGameResourcePoolStats = NameHash("enable-game-resource-pool-stats");
inline constexpr std::uint64_t kEnableResourceDiskStreaming = NameHash("enable-resource-disk-streaming");
inline constexpr std::uint64_t kEnableResourceFastbootCache = NameHash("enable-resource-fastboot-cache");
inline constexpr std::uint64_t kEnableFastbootHashValidation = NameHash("enable-fastboot-hash-validation");
inline constexpr std::uint64_t kCreateFastDlSnapshot = NameHash("create-fastdl-snapshot");
inline constexpr std::uint64_t kEnableFastDlRedirect = NameHash("enable-fastdl-redirect");
inline constexpr std::uint64_t kTriggerCompressionDictionary = NameHash("trigger-compression-dictionary");
inline constexpr std::uint64_t kTriggerCompressionTraining = NameHash("trigger-compression-training");
inline constexpr std::uint64_t kTriggerCompressionLogging = NameHash("trigger-compression-logging");
inline constexpr std::uint64_t kSynchronizationCompressionLogging = NameHash("synchronization-compression-logging");
inline constexpr std::uint64_t kNodeCommandlineFlags = NameHash("node-commandline-flags");
// Join and leave notices go out batched with the player-list changes.
inline constexpr std::uint64_t kBatchedPlayerNotices = NameHash("batched-player-notices");
// The network sync thread takes the received packets off the main loop; off,
// the main loop handles them itself.
inline constexpr std::uint64_t kNetworkSyncThread = NameHash("network-sync-thread");
// The master-list announcer gives up instead of reconnecting; known only by
// its hash.
inline constexpr std::uint64_t kMasterListStopSwitch = 0x84045e4fd9de0cf6ULL;
// A driver report whose weapon the player may not hold is not applied any
// further nor relayed; known only by its hash.
inline constexpr std::uint64_t kRefusedDriverWeaponStops = 0x29356fab97d95978ULL;

// Settings that configuration files already in use name by another key: any
// member whose name hash is `knownHash` sets them too. When a document has
// both members, the one named here is used.
struct KeyAlias {
  constexpr KeyAlias(std::string_view documented, std::uint64_t known)
      : name(documented), key(NameHash(documented)), knownHash(known) {}
  std::string_view name;
  std::uint64_t key;
  std::uint64_t knownHash;
};
inline constexpr KeyAlias kKeyAliases[] = {
    {"strip-unknown-weapons", 0x10af20a14e507621ULL},
    {"server-description", 0x9b6a878bb74dabcbULL},
    {"client-packages-description", 0x0ebc0f79a0654ca6ULL},
    {"http-files-from-fastdl-only", 0xcb07a8c9848c4ca5ULL},
    {"enable-secondary-http-server", NameHash("http-secondary-server")},
    {"batched-player-notices", 0xc1ad6f55fd9ab51dULL},
    {"network-sync-thread", 0x1dfbf68c6e8c5e64ULL},
};

}  // namespace qor::config_key
