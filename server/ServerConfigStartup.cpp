// The start-up settings: read once, in a fixed order, and corrected so that the
// rest of the server can use them without further checks.

#include <cstdint>
#include <iostream>

#include "server/ConfigKeys.h"
#include "server/ServerConfig.h"
#include "server/common/Console.h"
#include "server/common/ErrorPause.h"

namespace qor {

namespace {

// Used when no name is read; a name that is read but too short gets the replacement text below
// instead.
constexpr char kDefaultName[] = "ZAVO:Multiplayer server";
constexpr char kShortNameReplacement[] = "ZAVO QOR 1.0 Test server";
constexpr std::size_t kMaxNameLength = 100;
constexpr std::size_t kMaxUrlLength = 20;

// Keeps the low 16 bits, so it wraps instead of limiting: 65535 stays, 65536 becomes 0 and 70000
// becomes 4464. A limit has to be tested on the int before this call.
std::uint16_t Low16(int value) { return static_cast<std::uint16_t>(value); }

// A master-list text is shown only when it is 5 to 30 bytes long.
std::string CheckMasterListText(std::string text) {
  // An empty text passes through, so empty is the one result for both "not set" and "wrong
  // length".
  if (!text.empty() && (text.size() < 5 || text.size() > 30)) text.clear();
  return text;
}

// The file-list text must be at least 7 bytes and part of the master-list text.
std::string CheckFileListText(std::string text, const std::string& masterListText) {
  if (!text.empty() && (text.size() < 7 || masterListText.find(text) == std::string::npos)) text.clear();
  return text;
}

// The streaming grid needs a positive cell size, and three cells across the
// world (32000 units) at least, so that a position clamped 1.5 cells inside
// the world's edge still lies in a cell.
constexpr float kDefaultStreamDistance = 500.0f;
constexpr float kMaxStreamDistance = 32000.0f / 3.0f;

float CheckStreamDistance(float distance) {
  // Written as a negated test so that NaN, which fails every comparison, also ends at the default.
  if (!(distance > 0.0f)) {
    std::cout << ErrorPrefix() << "\"stream-distance\" must be above 0; the default of 500 is used." << std::endl;
    return kDefaultStreamDistance;
  }
  if (distance > kMaxStreamDistance) {
    std::cout << ErrorPrefix() << "\"stream-distance\" above 10666.67 does not fit the streaming grid; 10666.67 is used."
              << std::endl;
    return kMaxStreamDistance;
  }
  return distance;
}

bool HasWebScheme(const std::string& host) { return host.starts_with("http://") || host.starts_with("https://"); }

}  // namespace

// Reads each setting with its fallback into a field and checks it on the spot where it stands
// alone. Checks that compare settings wait until the end, when all of them have been read.
void ServerConfig::ReadStartupValues() {
  namespace key = config_key;
  const Json::Value& doc = document_;

  announce_ = GetBool(doc, key::kAnnounce, false);
  connectionLimits_ = GetBool(doc, key::kOneConnectionPerIp, false);
  connectionFrequencyInterval_ = Low16(GetInt(doc, key::kConnectionFrequencyInterval, 0));
  p2p_ = GetBool(doc, key::kEnableP2p, false);
  // The full int is kept beside the 16-bit field because the correction further down must tell
  // 65536 from 0.
  const int maxPlayersRead = GetInt(doc, key::kMaxPlayers, 100);
  maxPlayers_ = Low16(maxPlayersRead);
  maxStreamedPlayers_ = GetInt(doc, key::kMaxStreamedPlayers, 255);
  // Out of range on either side gives the maximum: -1 becomes 255, not 0.
  if (maxStreamedPlayers_ < 0 || maxStreamedPlayers_ > 255) maxStreamedPlayers_ = 255;
  name_ = GetString(doc, key::kName, kDefaultName);
  language_ = GetString(doc, key::kLanguage, "en");
  url_ = GetString(doc, key::kUrl, "");
  clientPackagesFolder_ = GetString(doc, key::kClientPackagesFolder, "client_packages");

  // The override file, when there is one, has the last word on the download host.
  fastDlHost_ = GetString(doc, key::kFastDlHost, "");
  // The value read so far is passed as the fallback, so it stays when the override has no such
  // key.
  fastDlHost_ = GetString(overrideDocument_, key::kFastDlHost, fastDlHost_);
  // The scheme test is case-sensitive and takes https as well. A host that fails is cleared and
  // the start goes on after the pause.
  if (!fastDlHost_.empty() && !HasWebScheme(fastDlHost_)) {
    fastDlHost_.clear();
    std::cout << ErrorPrefix() << "FastDL-host must start with \"http://\". FastDL has been disabled." << std::endl;
    PauseAfterError(std::chrono::seconds(10));
  }
  httpSecurity_ = GetBool(doc, key::kEnableHttpSecurity, false);
  // Must follow the scheme check: with a cleared host this stays false whatever the setting says,
  // so downloads are not limited to a host that is not there.
  fastDlOnly_ = !fastDlHost_.empty() && GetBool(doc, key::kHttpFilesFromFastDlOnly, false);

  gamemode_ = GetString(doc, key::kGamemode, "freeroam");
  bind_ = GetString(doc, key::kBind, "");
  port_ = Low16(GetInt(doc, key::kPort, 22005));
  streamDistance_ = CheckStreamDistance(GetFloat(doc, key::kStreamDistance, kDefaultStreamDistance));
  // Taken from the corrected distance; the two fields have to change together.
  streamDistanceSquared_ = streamDistance_ * streamDistance_;
  streamRate_ = Low16(GetInt(doc, key::kStreamRate, 1000));

  int extrapolationMs = GetInt(doc, key::kVehicleStreamingExtrapolation, 1500);
  // The unsigned cast catches negatives in the same test: -1 turns into 4294967295 and becomes
  // 1000. An unset value gives 1500, stored as 1.5 seconds.
  if (static_cast<unsigned>(extrapolationMs) > 5000) extrapolationMs = 1000;
  vehicleStreamingExtrapolation_ = static_cast<float>(extrapolationMs) / 1000.0f;

  // Only the low 8 bits are kept, so the correction below works on 0 to 255: 256 arrives there as
  // 0 and ends as 10.
  syncRate_ = static_cast<std::uint8_t>(GetInt(doc, key::kSyncRate, 40));
  broadcastThreads_ = GetInt(doc, key::kBroadcastThreads, 0);
  nodeJs_ = GetBool(doc, key::kEnableNodeJs, true);
  cefDebugging_ = GetBool(doc, key::kAllowCefDebugging, false);
  apiThreadingDebugging_ = GetBool(doc, key::kApiThreadingDebugging, true);
  g_apiThreadingDebugging = apiThreadingDebugging_;
  extrapolation_ = GetBool(doc, key::kExtrapolation, true);

  syncExtrapolationMultiplier_ = GetFloat(doc, key::kSyncExtrapolationMultiplier, 0.0f);
  if (syncExtrapolationMultiplier_ < 0.0f) syncExtrapolationMultiplier_ = 0.0f;
  if (syncExtrapolationMultiplier_ > 1.25f) syncExtrapolationMultiplier_ = 1.25f;
  // Set after both limits, so a negative setting, now 0, counts as off, while 2.0 becomes 1.25 and
  // counts as on.
  multiplierActive_ = syncExtrapolationMultiplier_ > 0.0f;

  voiceChat_ = GetBool(doc, key::kVoiceChat, false);
  voiceChatSampleRate_ = GetInt(doc, key::kVoiceChatSampleRate, 48000);
  // A rate of 0 goes with voice chat being off. When it is on, only the four listed rates pass, so
  // 44100 becomes 48000.
  if (!voiceChat_) {
    voiceChatSampleRate_ = 0;
  } else if (voiceChatSampleRate_ != 8000 && voiceChatSampleRate_ != 16000 && voiceChatSampleRate_ != 24000 &&
             voiceChatSampleRate_ != 48000) {
    voiceChatSampleRate_ = 48000;
  }

  occasionalPing_ = GetBool(doc, key::kOccasionalPing, false);
  masterListText_ = CheckMasterListText(GetString(doc, key::kMasterListText, ""));
  // Needs the checked master-list text: a 4-byte one is already empty here, nothing can be found
  // in it, and the file-list text is cleared too.
  fileListText_ = CheckFileListText(GetString(doc, key::kFileListText, ""), masterListText_);
  minFps_ = Low16(GetInt(doc, key::kMinFps, 30));
  maxPing_ = Low16(GetInt(doc, key::kMaxPing, 350));
  maxPacketLoss_ = GetFloat(doc, key::kMaxPacketLoss, 30.0f);

  // Corrections that depend on more than one value, in this order.
  if (syncRate_ == 0) {
    syncRate_ = 10;
  } else if (syncRate_ < 10 && maxPlayers_ > 50) {
    syncRate_ = 10;
  } else if (syncRate_ > 100) {
    syncRate_ = 100;
  }

  if (maxPlayersRead == 0) {
    maxPlayers_ = 1;
  } else if (maxPlayersRead > 65535) {
    maxPlayers_ = 65535;
  }

  // Zero means choose by player count, which must be corrected first: 65536 players read would
  // still be 0 here without the step above, but as 65535 they get 8 threads. With 100 or fewer the
  // field stays 0.
  if (broadcastThreads_ == 0) {
    if (maxPlayers_ > 500) {
      broadcastThreads_ = 8;
    } else if (maxPlayers_ > 100) {
      broadcastThreads_ = 4;
    }
  }

  if (name_.size() > kMaxNameLength) {
    name_.resize(kMaxNameLength);
  } else if (name_.size() < 3) {
    name_ = kShortNameReplacement;
  }
  if (url_.size() > kMaxUrlLength) url_.resize(kMaxUrlLength);
  if (!IsKnownCountryCode(language_)) language_ = "en";
}

}  // namespace qor
