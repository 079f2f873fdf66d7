#pragma once
// The server's configuration: conf.json (or the --config path) and its
// ".override" companion, read once at start-up. The server's own code reads
// keys by name hash (server/ConfigKeys.h) through the registry of member names;
// plug-ins read them by name. The start-up settings are read, corrected and
// kept here once, and never change afterwards.

#include <json/value.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "server/ConfigKeyRegistry.h"

namespace qor {

// A configuration value the server cannot use: a member of a JSON type its key
// cannot be read as (or a number outside that type's range), or a file whose
// top level is not an object. The text is the one line an owner needs: the
// file, the key, what was found and what is expected. It is the JSON
// library's logic error, with that text.
class ConfigValueError : public Json::LogicError {
 public:
  using Json::LogicError::LogicError;
};

// Copy of api-threading-debugging for the C# natives' main-thread guard.
extern bool g_apiThreadingDebugging;

// The document written when the configuration file is missing or empty.
inline constexpr std::string_view kDefaultConfigDocument =
    "{\n"
    "\t\"maxplayers\" : 100,\n"
    "\t\"name\" : \"ZAVO:QOR Unofficial server\", \n"
    "\t\"gamemode\" : \"freeroam\", \n"
    "\t\"stream-distance\" : 300.0,\n"
    "\t\"announce\" : false,\n"
    "\t\"csharp\" : \"disabled\",\n"
    "\t\"port\": 22005\n"
    "}";

class ServerConfig {
 public:
  // Reads `path` ("conf.json" when empty) and its ".override" file, registering
  // their member names in `registry`, publishes itself for GetServerConfig and
  // reads the start-up settings. A member of the wrong JSON type throws
  // ConfigValueError.
  explicit ServerConfig(std::string path, ConfigKeyRegistry& registry = ConfigKeyRegistry::Global());
  ~ServerConfig();
  ServerConfig(const ServerConfig&) = delete;
  ServerConfig& operator=(const ServerConfig&) = delete;

  // Replaces `document` with the file at `path`, writing the default document
  // first when the file is missing or empty. A parse error is reported, the
  // file's names stay unregistered and start-up pauses. A top level that is
  // neither an object nor null throws ConfigValueError.
  void ReadDocument(Json::Value& document, const std::string& path);

  // Reads by key hash: the default when no document named the key (or its
  // alias) or `document` lacks the member, else the member converted by the
  // JSON library (which throws ConfigValueError when it cannot convert).
  int GetInt(const Json::Value& document, std::uint64_t key, int fallback) const;
  bool GetBool(const Json::Value& document, std::uint64_t key, bool fallback) const;
  unsigned GetUInt(const Json::Value& document, std::uint64_t key, unsigned fallback) const;
  float GetFloat(const Json::Value& document, std::uint64_t key, float fallback) const;
  std::string GetString(const Json::Value& document, std::uint64_t key, const char* fallback) const;
  std::string GetString(const Json::Value& document, std::uint64_t key, const std::string& fallback) const;

  // Reads of the main document by member name, without the registry.
  int GetIntByName(std::string_view name, int fallback) const;
  bool GetBoolByName(std::string_view name, bool fallback) const;
  unsigned GetUIntByName(std::string_view name, unsigned fallback) const;
  float GetFloatByName(std::string_view name, float fallback) const;
  std::string GetStringByName(std::string_view name, const char* fallback) const;
  std::string GetStringByName(std::string_view name, const std::string& fallback) const;

  const Json::Value& GetDocument() const { return document_; }
  const Json::Value& GetOverrideDocument() const { return overrideDocument_; }
  const std::string& GetPath() const { return path_; }

  // Start-up settings, as corrected when the configuration was loaded.
  bool IsApiThreadingDebuggingEnabled() const { return apiThreadingDebugging_; }
  std::int32_t GetMaxStreamedPlayers() const { return maxStreamedPlayers_; }
  float GetStreamDistance() const { return streamDistance_; }
  float GetStreamDistanceSquared() const { return streamDistanceSquared_; }
  std::uint16_t GetStreamRate() const { return streamRate_; }
  std::uint16_t GetMaxPlayers() const { return maxPlayers_; }
  const std::string& GetName() const { return name_; }
  const std::string& GetGamemode() const { return gamemode_; }
  const std::string& GetUrl() const { return url_; }
  std::string GetClientPackagesFolder() const { return clientPackagesFolder_; }
  const std::string& GetLanguage() const { return language_; }
  const std::string& GetBind() const { return bind_; }
  const std::string& GetMasterListText() const { return masterListText_; }
  const std::string& GetFileListText() const { return fileListText_; }
  bool IsAnnounceEnabled() const { return announce_; }
  std::uint16_t GetPort() const { return port_; }
  bool IsSecureConnectionEnabled() const { return secureConnection_; }
  bool AreConnectionLimitsEnabled() const { return connectionLimits_; }
  std::uint16_t GetConnectionFrequencyInterval() const { return connectionFrequencyInterval_; }
  std::uint8_t GetSyncRate() const { return syncRate_; }
  bool IsNodeJsEnabled() const { return nodeJs_; }
  bool IsCefDebuggingAllowed() const { return cefDebugging_; }
  std::int32_t GetBroadcastThreads() const { return broadcastThreads_; }
  const std::string& GetFastDlHost() const { return fastDlHost_; }
  float GetVehicleStreamingExtrapolation() const { return vehicleStreamingExtrapolation_; }  // seconds
  bool IsP2pEnabled() const { return p2p_; }
  bool IsExtrapolationEnabled() const { return extrapolation_; }
  bool IsSyncExtrapolationMultiplierActive() const { return multiplierActive_; }
  float GetSyncExtrapolationMultiplier() const { return syncExtrapolationMultiplier_; }
  bool IsOccasionalPingEnabled() const { return occasionalPing_; }
  bool IsVoiceChatEnabled() const { return voiceChat_; }
  std::int32_t GetVoiceChatSampleRate() const { return voiceChatSampleRate_; }
  std::uint16_t GetMaxPing() const { return maxPing_; }
  std::uint16_t GetMinFps() const { return minFps_; }
  float GetMaxPacketLoss() const { return maxPacketLoss_; }
  bool AreSnapshotLimitsEnabled() const { return snapshotLimits_; }
  bool IsHttpSecurityEnabled() const { return httpSecurity_; }
  bool IsFastDlOnly() const { return fastDlOnly_; }

 private:
  // A member found for a getter, with the key it was found under.
  struct Member {
    const Json::Value* value = nullptr;
    std::string_view key;
    const std::string* file = nullptr;
  };
  // The member of `document` named by `key`, or, for a setting that files in
  // use name by another key (config_key::kKeyAliases), by that key.
  Member Find(const Json::Value& document, std::uint64_t key) const;
  Member FindExact(const Json::Value& document, std::uint64_t key) const;
  Member FindByName(std::string_view name) const;
  // The member converted to T, or `fallback` when there is none.
  template <typename T>
  static T ValueOr(const Member& member, T fallback);
  // One line per setting that `document` names twice, under its name and
  // under the key files in use know it by.
  void ReportAliasedKeys(const Json::Value& document) const;
  void ReadStartupValues();

  ConfigKeyRegistry& registry_;
  Json::Value document_;
  Json::Value overrideDocument_;
  std::string path_;
  std::string overridePath_;  // the file the override document was read from

  bool apiThreadingDebugging_ = true;
  std::int32_t maxStreamedPlayers_ = 255;
  float streamDistance_ = 500.0f;
  float streamDistanceSquared_ = 250000.0f;
  std::uint16_t streamRate_ = 1000;
  std::uint16_t maxPlayers_ = 100;
  std::string name_, gamemode_, url_, clientPackagesFolder_, language_, bind_, masterListText_, fileListText_;
  bool announce_ = false;
  std::uint16_t port_ = 22005;
  bool secureConnection_ = true;
  bool connectionLimits_ = false;
  std::uint16_t connectionFrequencyInterval_ = 0;
  std::uint8_t syncRate_ = 40;
  bool nodeJs_ = true;
  bool cefDebugging_ = false;
  std::int32_t broadcastThreads_ = 0;
  std::string fastDlHost_;
  float vehicleStreamingExtrapolation_ = 1.5f;
  bool p2p_ = false;
  bool extrapolation_ = true;
  bool multiplierActive_ = false;
  float syncExtrapolationMultiplier_ = 0.0f;
  bool occasionalPing_ = false;
  bool voiceChat_ = false;
  std::int32_t voiceChatSampleRate_ = 48000;
  std::uint16_t maxPing_ = 350;
  std::uint16_t minFps_ = 30;
  float maxPacketLoss_ = 30.0f;
  bool snapshotLimits_ = true;
  bool httpSecurity_ = false;
  bool fastDlOnly_ = false;
};

// The loaded configuration, or null before one was loaded.
ServerConfig* GetServerConfig();

// Whether `language` names a country: two letters that, upper-cased, are one of
// the country codes the master list accepts.
bool IsKnownCountryCode(std::string_view language);

}  // namespace qor
