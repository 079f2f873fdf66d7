/*
 * Builds a ServerConfig from small documents written to a scratch directory and checks what its
 * getters return and what it prints. Most tests go through `Load`, which writes the files,
 * prepares a fresh key registry and captures standard output while the constructor runs. Getters
 * such as `GetPort` give the value after start-up correction, whereas the getters that take a
 * document and a key hash, and the plugin view, give what the file says. Files stay in the
 * directory between loads of one test, so an override file has to be removed before a load that
 * should run without it. The last two tests check the country code table and the key hashes
 * without any file.
 */
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "server/CaptureStdout.h"
#include "server/ConfigImpl.h"
#include "server/ConfigKeys.h"
#include "server/ServerConfig.h"
#include "server/common/NameHash.h"
#include "server/ScratchDir.h"

namespace {

using qor::ServerConfig;
namespace key = qor::config_key;

// Stops right before the path, so the same text counts warnings about either file.
constexpr char kWarningLine[] = "\033[33m\nWARNING: config file (";
// The red tag that opens an error line; the tests add the expected text after it.
constexpr char kError[] = "\033[31m[ERROR] \033[0m";

using zavo_test::CaptureStdout;

class ServerConfigTest : public ::testing::Test {
 protected:
  // The last argument makes setenv replace a value that is already in the environment.
  void SetUp() override { setenv("ZAVO_ERROR_PAUSE_MS", "0", 1); }

  // Loads `text` as conf.json (nothing written when null) into a fresh registry,
  // so every test sees only its own documents' names.
  std::unique_ptr<ServerConfig> Load(const char* text, const char* overrideText = nullptr) {
    // Null and empty text differ: null leaves the directory as it is, including a file from an
    // earlier load, while an empty string creates an empty file.
    if (text != nullptr) dir_.Write("conf.json", text);
    if (overrideText != nullptr) dir_.Write("conf.json.override", overrideText);
    registry_ = std::make_unique<qor::ConfigKeyRegistry>();
    for (const auto& [key, name] : standIns_) registry_->AddAs(key, name);
    CaptureStdout capture;
    auto config = std::make_unique<ServerConfig>(dir_.File("conf.json"), *registry_);
    // Not reached when the constructor throws, so `output_` then still holds the text of the load
    // before.
    output_ = capture.Text();
    return config;
  }

  std::string Path() const { return dir_.File("conf.json"); }

  zavo_test::ScratchDir dir_;
  // Kept here and not in `Load`, so that it still exists when a test reads from the returned
  // config. The next `Load` replaces it.
  std::unique_ptr<qor::ConfigKeyRegistry> registry_;
  std::string output_;
  // Member names registered under a hash of their choosing before each load:
  // stand-ins for the names that files in use write for hash-known keys.
  std::vector<std::pair<std::uint64_t, std::string>> standIns_;
};

// Moves on by one character after each hit, so overlapping hits count: "aa" is found twice in
// "aaa".
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(ServerConfigTest, MissingFileIsWrittenWithTheDefaultDocumentAndRead) {
  auto config = Load(nullptr);
  // Compares the written file byte for byte, including its uneven spacing.
  EXPECT_EQ(dir_.Read("conf.json"),
            "{\n\t\"maxplayers\" : 100,\n\t\"name\" : \"ZAVO:QOR Unofficial server\", \n\t\"gamemode\" : "
            "\"freeroam\", \n\t\"stream-distance\" : 300.0,\n\t\"announce\" : false,\n\t\"csharp\" : "
            "\"disabled\",\n\t\"port\": 22005\n}");
  // The main file is read twice (no override file), and both reads find it:
  // only the first one wrote it.
  EXPECT_EQ(output_, "\033[33m\nWARNING: config file (" + Path() + ") is empty.\n\n");
  // 300 comes from the document just written; the built-in default is 500. The name differs from
  // its built-in default too, which shows that the new file was really read.
  EXPECT_EQ(config->GetStreamDistance(), 300.0f);
  EXPECT_EQ(config->GetName(), "ZAVO:QOR Unofficial server");
  EXPECT_EQ(config->GetMaxPlayers(), 100);
  EXPECT_EQ(config->GetPort(), 22005);
  // The fallback "x" differs from the expected value, so the member must have been found in the
  // document.
  EXPECT_EQ(config->GetString(config->GetDocument(), key::kCSharp, "x"), "disabled");

  // The file is on disk now, so the second load has nothing to write and prints no warning.
  auto second = Load(nullptr);
  EXPECT_EQ(output_, "");
  EXPECT_EQ(second->GetStreamDistance(), 300.0f);
}

TEST_F(ServerConfigTest, EmptyFilesAreReplacedByTheDefaultDocument) {
  auto config = Load("", "");
  // One warning for each of the two empty files. As the override file exists, the main file is not
  // read a second time.
  EXPECT_EQ(Count(output_, kWarningLine), 2);
  EXPECT_EQ(dir_.Read("conf.json"), qor::kDefaultConfigDocument);
  EXPECT_EQ(dir_.Read("conf.json.override"), qor::kDefaultConfigDocument);
  EXPECT_EQ(config->GetName(), "ZAVO:QOR Unofficial server");
}

// A file holding `{}` is not empty: nothing is rewritten or reported, and the built-in defaults
// apply instead of those in the default document.
TEST_F(ServerConfigTest, EmptyObjectGivesEveryBuiltInDefault) {
  auto config = Load("{}");
  EXPECT_EQ(output_, "");
  EXPECT_TRUE(config->IsApiThreadingDebuggingEnabled());
  // The setting is also copied to a global variable, which has to follow each load.
  EXPECT_TRUE(qor::g_apiThreadingDebugging);
  EXPECT_EQ(config->GetMaxStreamedPlayers(), 255);
  EXPECT_EQ(config->GetStreamDistance(), 500.0f);
  // The square is stored beside the distance: 500 * 500 = 250000.
  EXPECT_EQ(config->GetStreamDistanceSquared(), 250000.0f);
  EXPECT_EQ(config->GetStreamRate(), 1000);
  EXPECT_EQ(config->GetMaxPlayers(), 100);
  EXPECT_EQ(config->GetName(), "ZAVO:Multiplayer server");
  EXPECT_EQ(config->GetGamemode(), "freeroam");
  EXPECT_EQ(config->GetUrl(), "");
  EXPECT_EQ(config->GetClientPackagesFolder(), "client_packages");
  EXPECT_EQ(config->GetLanguage(), "en");
  EXPECT_EQ(config->GetBind(), "");
  EXPECT_EQ(config->GetMasterListText(), "");
  EXPECT_EQ(config->GetFileListText(), "");
  EXPECT_FALSE(config->IsAnnounceEnabled());
  EXPECT_EQ(config->GetPort(), 22005);
  EXPECT_TRUE(config->IsSecureConnectionEnabled());
  EXPECT_FALSE(config->AreConnectionLimitsEnabled());
  EXPECT_EQ(config->GetConnectionFrequencyInterval(), 0);
  EXPECT_EQ(config->GetSyncRate(), 40);
  EXPECT_TRUE(config->IsNodeJsEnabled());
  EXPECT_FALSE(config->IsCefDebuggingAllowed());
  EXPECT_EQ(config->GetBroadcastThreads(), 0);
  EXPECT_EQ(config->GetFastDlHost(), "");
  EXPECT_FLOAT_EQ(config->GetVehicleStreamingExtrapolation(), 1.5f);
  EXPECT_FALSE(config->IsP2pEnabled());
  EXPECT_TRUE(config->IsExtrapolationEnabled());
  EXPECT_FALSE(config->IsSyncExtrapolationMultiplierActive());
  EXPECT_EQ(config->GetSyncExtrapolationMultiplier(), 0.0f);
  EXPECT_FALSE(config->IsOccasionalPingEnabled());
  EXPECT_FALSE(config->IsVoiceChatEnabled());
  EXPECT_EQ(config->GetVoiceChatSampleRate(), 0);
  EXPECT_EQ(config->GetMinFps(), 30);
  EXPECT_EQ(config->GetMaxPing(), 350);
  EXPECT_EQ(config->GetMaxPacketLoss(), 30.0f);
  EXPECT_TRUE(config->AreSnapshotLimitsEnabled());
  EXPECT_FALSE(config->IsHttpSecurityEnabled());
  EXPECT_FALSE(config->IsFastDlOnly());
  EXPECT_EQ(config->GetPath(), Path());
  // A key missing from the document gives the caller's own fallback, here 5.
  EXPECT_EQ(config->GetInt(config->GetDocument(), key::kScriptTickRate, 5), 5);
}

// Does not use `Load`, which passes a full path. The working directory belongs to the whole
// process, so it is put back before the test ends, and the written file is then checked through
// its full path.
TEST_F(ServerConfigTest, EmptyPathMeansConfJsonInTheWorkingDirectory) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.Path());
  qor::ConfigKeyRegistry registry;
  {
    CaptureStdout capture;
    ServerConfig config("", registry);
    EXPECT_EQ(config.GetPath(), "conf.json");
    EXPECT_EQ(capture.Text(), "\033[33m\nWARNING: config file (conf.json) is empty.\n\n");
  }
  std::filesystem::current_path(previous);
  EXPECT_EQ(dir_.Read("conf.json"), qor::kDefaultConfigDocument);
}

// Every start-up correction, one case per line: the document and what the
// server then uses.
TEST_F(ServerConfigTest, StartupValuesAreCorrected) {
  using Check = std::function<void(const ServerConfig&)>;
  struct Case {
    const char* document;
    Check check;
  };
  // These strings must outlive the table, because a row keeps only the `c_str()` pointer to the
  // document.
  const std::string name150(150, 'n');
  const std::string name150Doc = R"({"name": ")" + name150 + R"("})";
  // Some values are capped and others wrap. `maxplayers` 70000 is capped at 65535, but `sync-rate`
  // is cut to 8 bits before its limits apply: 300 becomes 44, 256 becomes 0 and is raised to 10,
  // and 150 is lowered to 100. A `sync-rate` of 5 stands with 50 players and becomes 10 with 60.
  // Zero broadcast threads turn into 4 at 101 players and 8 at 501, while a configured 3 stays.
  // Vehicle extrapolation is divided by 1000, so 2500 gives 2.5, and 6000 or -1 falls back to 1.
  const Case cases[] = {
      {R"({"maxplayers": 0})", [](auto& c) { EXPECT_EQ(c.GetMaxPlayers(), 1); }},
      {R"({"maxplayers": 70000})", [](auto& c) { EXPECT_EQ(c.GetMaxPlayers(), 65535); }},
      {R"({"maxplayers": 1000})", [](auto& c) { EXPECT_EQ(c.GetMaxPlayers(), 1000); }},
      {R"({"maxplayers": null})", [](auto& c) { EXPECT_EQ(c.GetMaxPlayers(), 1); }},
      {R"({"maxplayers": -1})", [](auto& c) { EXPECT_EQ(c.GetMaxPlayers(), 65535); }},
      {R"({"maxplayers": 12.9})", [](auto& c) { EXPECT_EQ(c.GetMaxPlayers(), 12); }},
      {R"({"sync-rate": 0})", [](auto& c) { EXPECT_EQ(c.GetSyncRate(), 10); }},
      {R"({"sync-rate": 5, "maxplayers": 60})", [](auto& c) { EXPECT_EQ(c.GetSyncRate(), 10); }},
      {R"({"sync-rate": 5, "maxplayers": 50})", [](auto& c) { EXPECT_EQ(c.GetSyncRate(), 5); }},
      {R"({"sync-rate": 150})", [](auto& c) { EXPECT_EQ(c.GetSyncRate(), 100); }},
      {R"({"sync-rate": 300})", [](auto& c) { EXPECT_EQ(c.GetSyncRate(), 44); }},
      {R"({"sync-rate": 256, "maxplayers": 10})", [](auto& c) { EXPECT_EQ(c.GetSyncRate(), 10); }},
      {R"({"broadcast-threads": 0, "maxplayers": 501})", [](auto& c) { EXPECT_EQ(c.GetBroadcastThreads(), 8); }},
      {R"({"broadcast-threads": 0, "maxplayers": 101})", [](auto& c) { EXPECT_EQ(c.GetBroadcastThreads(), 4); }},
      {R"({"broadcast-threads": 0, "maxplayers": 100})", [](auto& c) { EXPECT_EQ(c.GetBroadcastThreads(), 0); }},
      {R"({"broadcast-threads": 3, "maxplayers": 1000})", [](auto& c) { EXPECT_EQ(c.GetBroadcastThreads(), 3); }},
      {R"({"maxplayers": 70000})", [](auto& c) { EXPECT_EQ(c.GetBroadcastThreads(), 8); }},
      {R"({"name": "ab"})", [](auto& c) { EXPECT_EQ(c.GetName(), "ZAVO QOR 1.0 Test server"); }},
      {R"({"name": "abc"})", [](auto& c) { EXPECT_EQ(c.GetName(), "abc"); }},
      {name150Doc.c_str(), [&](auto& c) { EXPECT_EQ(c.GetName(), name150.substr(0, 100)); }},
      {R"({"url": "https://example.com/a/long/path"})", [](auto& c) { EXPECT_EQ(c.GetUrl(), "https://example.com/"); }},
      {R"({"url": "short"})", [](auto& c) { EXPECT_EQ(c.GetUrl(), "short"); }},
      {R"({"language": "de"})", [](auto& c) { EXPECT_EQ(c.GetLanguage(), "de"); }},
      {R"({"language": "DE"})", [](auto& c) { EXPECT_EQ(c.GetLanguage(), "DE"); }},
      {R"({"language": "an"})", [](auto& c) { EXPECT_EQ(c.GetLanguage(), "an"); }},
      {R"({"language": "kp"})", [](auto& c) { EXPECT_EQ(c.GetLanguage(), "en"); }},
      {R"({"language": "xx"})", [](auto& c) { EXPECT_EQ(c.GetLanguage(), "en"); }},
      {R"({"language": ""})", [](auto& c) { EXPECT_EQ(c.GetLanguage(), "en"); }},
      {R"({"language": "eng"})", [](auto& c) { EXPECT_EQ(c.GetLanguage(), "en"); }},
      {R"({"language": "e"})", [](auto& c) { EXPECT_EQ(c.GetLanguage(), "en"); }},
      {R"({"voice-chat": true, "voice-chat-sample-rate": 44100})",
       [](auto& c) { EXPECT_EQ(c.GetVoiceChatSampleRate(), 48000); }},
      {R"({"voice-chat": false, "voice-chat-sample-rate": 44100})",
       [](auto& c) { EXPECT_EQ(c.GetVoiceChatSampleRate(), 0); }},
      {R"({"voice-chat": true, "voice-chat-sample-rate": 16000})",
       [](auto& c) { EXPECT_EQ(c.GetVoiceChatSampleRate(), 16000); }},
      {R"({"voice-chat": true})", [](auto& c) { EXPECT_EQ(c.GetVoiceChatSampleRate(), 48000); }},
      {R"({"vehicle-streaming-extrapolation": 2500})",
       [](auto& c) { EXPECT_FLOAT_EQ(c.GetVehicleStreamingExtrapolation(), 2.5f); }},
      {R"({"vehicle-streaming-extrapolation": 6000})",
       [](auto& c) { EXPECT_FLOAT_EQ(c.GetVehicleStreamingExtrapolation(), 1.0f); }},
      {R"({"vehicle-streaming-extrapolation": -1})",
       [](auto& c) { EXPECT_FLOAT_EQ(c.GetVehicleStreamingExtrapolation(), 1.0f); }},
      {R"({"vehicle-streaming-extrapolation": 5000})",
       [](auto& c) { EXPECT_FLOAT_EQ(c.GetVehicleStreamingExtrapolation(), 5.0f); }},
      {R"({"synchronization-extrapolation-multiplier": -0.5})",
       [](auto& c) {
         // A negative multiplier becomes 0, and 0 counts as switched off.
         EXPECT_EQ(c.GetSyncExtrapolationMultiplier(), 0.0f);
         EXPECT_FALSE(c.IsSyncExtrapolationMultiplierActive());
       }},
      {R"({"synchronization-extrapolation-multiplier": 2})",
       [](auto& c) {
         // 2 is lowered to the upper limit of 1.25; a value between the limits, such as 0.5 in the
         // next row, is kept.
         EXPECT_EQ(c.GetSyncExtrapolationMultiplier(), 1.25f);
         EXPECT_TRUE(c.IsSyncExtrapolationMultiplierActive());
       }},
      {R"({"synchronization-extrapolation-multiplier": 0.5})",
       [](auto& c) {
         EXPECT_EQ(c.GetSyncExtrapolationMultiplier(), 0.5f);
         EXPECT_TRUE(c.IsSyncExtrapolationMultiplierActive());
       }},
      {R"({"max-streamed-players": -1})", [](auto& c) { EXPECT_EQ(c.GetMaxStreamedPlayers(), 255); }},
      {R"({"max-streamed-players": 256})", [](auto& c) { EXPECT_EQ(c.GetMaxStreamedPlayers(), 255); }},
      {R"({"max-streamed-players": 0})", [](auto& c) { EXPECT_EQ(c.GetMaxStreamedPlayers(), 0); }},
      {R"({"max-streamed-players": 100})", [](auto& c) { EXPECT_EQ(c.GetMaxStreamedPlayers(), 100); }},
      {R"({"port": 65537, "stream-rate": -1, "min-fps": 70000, "max-ping": 20})",
       [](auto& c) {
         // These settings keep their low 16 bits and are not capped: 65537 - 65536 = 1, and -1
         // becomes 65535.
         EXPECT_EQ(c.GetPort(), 1);
         EXPECT_EQ(c.GetStreamRate(), 65535);
         EXPECT_EQ(c.GetMinFps(), 70000 - 65536);
         EXPECT_EQ(c.GetMaxPing(), 20);
       }},
      {R"({"stream-distance": 100.5, "max-packet-loss": 2.5})",
       [](auto& c) {
         EXPECT_EQ(c.GetStreamDistance(), 100.5f);
         // Squared from the configured distance, so both getters describe the same range.
         EXPECT_EQ(c.GetStreamDistanceSquared(), 100.5f * 100.5f);
         EXPECT_EQ(c.GetMaxPacketLoss(), 2.5f);
       }},
      {R"({"server-description": "abcd", "client-packages-description": "abcdefg"})",
       [](auto& c) {
         // Four characters are too short for the first text, and without an accepted first text
         // the second is dropped as well.
         EXPECT_EQ(c.GetMasterListText(), "");
         EXPECT_EQ(c.GetFileListText(), "");
       }},
      {R"({"server-description": "0123456789abc", "client-packages-description": "345678"})",
       [](auto& c) {
         EXPECT_EQ(c.GetMasterListText(), "0123456789abc");
         // "345678" does occur inside the first text, but six characters are one too few.
         EXPECT_EQ(c.GetFileListText(), "");
       }},
      {R"({"server-description": "0123456789abc", "client-packages-description": "3456789"})",
       [](auto& c) {
         EXPECT_EQ(c.GetMasterListText(), "0123456789abc");
         // Accepted because it has seven characters and occurs inside the first text. The nine
         // characters of the next row do not occur there and are dropped.
         EXPECT_EQ(c.GetFileListText(), "3456789");
       }},
      {R"({"server-description": "0123456789abc", "client-packages-description": "xyzxyzxyz"})",
       [](auto& c) { EXPECT_EQ(c.GetFileListText(), ""); }},
      {R"({"server-description": "0123456789012345678901234567890", "client-packages-description": "0123456"})",
       [](auto& c) {
         EXPECT_EQ(c.GetMasterListText(), "");  // 31 bytes
         // "0123456" would pass on its own length, but the text it has to occur in was itself
         // refused.
         EXPECT_EQ(c.GetFileListText(), "");
       }},
      {R"({"api-threading-debugging": false})",
       [](auto& c) {
         EXPECT_FALSE(c.IsApiThreadingDebuggingEnabled());
         // The global follows a configured false as well, not just the default.
         EXPECT_FALSE(qor::g_apiThreadingDebugging);
       }},
      {R"({"announce": true, "one-connection-per-ip": true, "connection-frequency-limit": 65636,
          "enable-p2p": true, "enable-nodejs": false, "allow-cef-debugging": true, "voice-chat": true,
          "instant-connections": false, "enable-occasional-ping": true, "enable-http-security": true,
          "bind": "127.0.0.9", "gamemode": "race", "client-packages-folder": "cp"})",
       [](auto& c) {
         EXPECT_TRUE(c.IsAnnounceEnabled());
         EXPECT_TRUE(c.AreConnectionLimitsEnabled());
         // The interval keeps 16 bits: 65636 - 65536 = 100.
         EXPECT_EQ(c.GetConnectionFrequencyInterval(), 100);
         EXPECT_TRUE(c.IsP2pEnabled());
         EXPECT_FALSE(c.IsNodeJsEnabled());
         EXPECT_TRUE(c.IsCefDebuggingAllowed());
         EXPECT_TRUE(c.IsVoiceChatEnabled());
         EXPECT_FALSE(c.IsExtrapolationEnabled());
         EXPECT_TRUE(c.IsOccasionalPingEnabled());
         EXPECT_TRUE(c.IsHttpSecurityEnabled());
         EXPECT_EQ(c.GetBind(), "127.0.0.9");
         EXPECT_EQ(c.GetGamemode(), "race");
         EXPECT_EQ(c.GetClientPackagesFolder(), "cp");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    auto config = Load(c.document);
    // These corrections are made silently, unlike those for the stream distance and the download
    // host, which print an error line.
    EXPECT_EQ(output_, "");
    c.check(*config);
  }
}

TEST_F(ServerConfigTest, DownloadHostMustBeAWebAddress) {
  struct Case {
    const char* main;
    const char* override;
    const char* host;
    bool fastDlOnly;
    bool error;
  } cases[] = {
      {R"({"fastdl-host": "https://cdn.example"})", nullptr, "https://cdn.example", false, false},
      {R"({"fastdl-host": "http://cdn.example", "http-files-from-fastdl-only": true})", nullptr,
       "http://cdn.example", true, false},
      {R"({"fastdl-host": "ftp://cdn.example", "http-files-from-fastdl-only": true})", nullptr, "", false, true},
      {R"({"fastdl-host": "HTTP://cdn.example"})", nullptr, "", false, true},
      {R"({"http-files-from-fastdl-only": true})", nullptr, "", false, false},
      // The override file has the last word; without the member there, the
      // main file's value stays.
      {R"({"fastdl-host": "http://main"})", R"({"fastdl-host": "http://override"})", "http://override", false,
       false},
      {R"({"fastdl-host": "http://main"})", R"({"other": 1})", "http://main", false, false},
      {R"({})", R"({"fastdl-host": "cdn.example"})", "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.main) + " / " + (c.override ? c.override : "-"));
    // An earlier row may have left an override file, and passing null to `Load` does not delete
    // it.
    std::filesystem::remove(dir_.File("conf.json.override"));
    auto config = Load(c.main, c.override);
    EXPECT_EQ(config->GetFastDlHost(), c.host);
    // The flag counts only together with an accepted host: it stays false when the host is refused
    // or not set at all.
    EXPECT_EQ(config->IsFastDlOnly(), c.fastDlOnly);
    EXPECT_EQ(output_, c.error ? std::string(kError) +
                                     "FastDL-host must start with \"http://\". FastDL has been disabled.\n"
                               : "");
  }
}

// The limit is 32000 / 3, about 10666.67. A distance of 10666.66 fits and is kept silently, and so
// is 0.5, since any distance above 0 is accepted.
TEST_F(ServerConfigTest, StreamDistanceOutsideTheStreamingGridIsRefused) {
  const std::string tooSmall = std::string(kError) + "\"stream-distance\" must be above 0; the default of 500 is used.\n";
  const std::string tooLarge =
      std::string(kError) + "\"stream-distance\" above 10666.67 does not fit the streaming grid; 10666.67 is used.\n";
  struct Case {
    const char* document;
    float distance;
    std::string output;
  } cases[] = {
      {R"({"stream-distance": 0})", 500.0f, tooSmall},
      {R"({"stream-distance": -300})", 500.0f, tooSmall},
      {R"({"stream-distance": 20000})", 32000.0f / 3.0f, tooLarge},
      {R"({"stream-distance": 1e300})", 32000.0f / 3.0f, tooLarge},  // infinity as a float
      {R"({"stream-distance": 10666.66})", 10666.66f, ""},
      {R"({"stream-distance": 0.5})", 0.5f, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    auto config = Load(c.document);
    EXPECT_EQ(config->GetStreamDistance(), c.distance);
    // The square has to come from the corrected distance: for a configured -300 it is 500 * 500,
    // not 90000.
    EXPECT_EQ(config->GetStreamDistanceSquared(), c.distance * c.distance);
    // Compares the whole output, so the error must be printed exactly once even though there is no
    // override file.
    EXPECT_EQ(output_, c.output);
  }
}

TEST_F(ServerConfigTest, SyntaxErrorIsReportedPerReadAndLeavesDefaults) {
  // Without an override file the broken main file is read (and reported) twice.
  auto config = Load(R"({"maxplayers": 5, "name": )");
  EXPECT_EQ(Count(output_, std::string(kError) + Path() + ": "), 2);
  // Searching backwards from position 0 can match only there, so this checks that the output
  // starts with the error tag.
  EXPECT_EQ(output_.rfind(kError, 0), 0u) << output_;
  // The names of a file that did not parse are not registered, whatever the
  // library read before the error.
  EXPECT_EQ(config->GetMaxPlayers(), 100);
  EXPECT_EQ(config->GetName(), "ZAVO:Multiplayer server");
  // The hashed getter finds nothing either and returns the caller's 9, not the 5 that stood before
  // the syntax error.
  EXPECT_EQ(config->GetInt(config->GetDocument(), key::kMaxPlayers, 9), 9);

  // The override file exists this time, so the broken main file is read once and gives one error.
  config = Load(R"({"maxplayers": 5,,})", "{}");
  EXPECT_EQ(Count(output_, std::string(kError)), 1);
  EXPECT_EQ(config->GetMaxPlayers(), 100);
}

// Both comment styles are accepted, in front of the object and inside it.
TEST_F(ServerConfigTest, CommentsAreAllowed) {
  auto config = Load("// server\n{ /* players */ \"maxplayers\": 64 }");
  EXPECT_EQ(output_, "");
  EXPECT_EQ(config->GetMaxPlayers(), 64);
}

// Loading the override file registers its names, yet these two start-up settings are taken from
// the main document: `maxplayers` is absent there and stays at its default of 100. The override's
// 7 is reached only by asking for that document.
TEST_F(ServerConfigTest, KeyOnlyInTheOverrideFileIsKnownButNotReadFromTheMainDocument) {
  auto config = Load(R"({"name": "main server"})", R"({"maxplayers": 7, "name": "override"})");
  EXPECT_EQ(config->GetMaxPlayers(), 100);
  EXPECT_EQ(config->GetName(), "main server");
  EXPECT_EQ(config->GetInt(config->GetDocument(), key::kMaxPlayers, 9), 9);
  EXPECT_EQ(config->GetInt(config->GetOverrideDocument(), key::kMaxPlayers, 9), 7);
}

// The error is the JSON library's logic error, its text the one line the
// owner reads: the file, the key, what was found and what is expected.
TEST_F(ServerConfigTest, WrongJsonTypeEndsTheLoadNamingFileKeyAndValue) {
  // `file` names the document the error must blame, and `what` is the rest of the message after
  // the path. In the row with the escape character, the JSON escape is decoded on load and escaped
  // again in the message, so no raw control character reaches the terminal. The long value has 43
  // characters, of which 39 are shown, followed by three dots and the full stop of the sentence.
  struct Case {
    const char* document;
    const char* overrideDocument;
    std::string file;
    const char* what;
  } cases[] = {
      {R"({"port": "22005"})", nullptr, "conf.json",
       R"("port" must be a whole number from -2147483648 to 2147483647, but it is the string "22005".)"},
      {R"({"announce": "yes"})", nullptr, "conf.json", R"("announce" must be true or false, but it is the string "yes".)"},
      {R"({"name": [1]})", nullptr, "conf.json", R"("name" must be a string, but it is an array.)"},
      {R"({"stream-distance": {}})", nullptr, "conf.json", R"("stream-distance" must be a number, but it is an object.)"},
      {R"({"maxplayers": 3000000000})", nullptr, "conf.json",
       R"("maxplayers" must be a whole number from -2147483648 to 2147483647, but it is the number 3000000000.)"},
      {R"({"enable-nodejs": false})", R"({"fastdl-host": {"a": 1}})", "conf.json.override",
       R"("fastdl-host" must be a string, but it is an object.)"},
      // Control characters of a value are escaped and a long value is cut.
      {R"({"announce": "\u001b[31myes"})", nullptr, "conf.json",
       R"("announce" must be true or false, but it is the string "\u001b[31myes".)"},
      {R"({"port": "0123456789012345678901234567890123456789xyz"})", nullptr, "conf.json",
       R"("port" must be a whole number from -2147483648 to 2147483647, but it is the string "012345678901234567890123456789012345678....)"},
      {R"([1, 2])", nullptr, "conf.json", "the file must hold one object, { ... }, but it holds an array."},
      {"7", nullptr, "conf.json", "the file must hold one object, { ... }, but it holds the number 7."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    // Needed for the rows after the one with an override file, which would otherwise read it
    // again.
    std::filesystem::remove(dir_.File("conf.json.override"));
    // Written out instead of using EXPECT_THROW, because the message and the exact type are
    // checked too.
    try {
      Load(c.document, c.overrideDocument);
      ADD_FAILURE() << "no error";
    } catch (const Json::LogicError& e) {
      EXPECT_EQ(e.what(), dir_.File(c.file) + ": " + c.what);
      // The exception is caught as the library's base class; the cast shows that it really is the
      // server's own type.
      EXPECT_NE(dynamic_cast<const qor::ConfigValueError*>(&e), nullptr);
    }
    // A load that throws must not leave a half-built config behind as the current one.
    EXPECT_EQ(qor::GetServerConfig(), nullptr);
  }
}

// A member that is present but null converts to 0, false or an empty string; the fallback is used
// only when the member is absent.
TEST_F(ServerConfigTest, HashedGettersConvertLikeTheJsonLibrary) {
  auto config = Load(R"({"i": 7, "f": 2.9, "neg": -2.9, "t": true, "n": null, "s": "txt", "u": 4000000000,
                         "big": 1e300, "arr": [], "obj": {}})");
  const Json::Value& doc = config->GetDocument();
  // Hashes a plain name at run time. The lookup works because loading the document registered its
  // member names.
  const auto k = [](const char* name) { return qor::NameHashRt(name); };
  EXPECT_EQ(config->GetInt(doc, k("i"), 0), 7);
  // Fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2.
  EXPECT_EQ(config->GetInt(doc, k("f"), 0), 2);
  EXPECT_EQ(config->GetInt(doc, k("neg"), 0), -2);
  EXPECT_EQ(config->GetInt(doc, k("t"), 0), 1);
  EXPECT_EQ(config->GetInt(doc, k("n"), 5), 0);
  EXPECT_EQ(config->GetInt(doc, k("absent"), 5), 5);
  // 4000000000 is too large for a signed 32-bit integer but fits an unsigned one.
  EXPECT_EQ(config->GetUInt(doc, k("u"), 0), 4000000000u);
  EXPECT_EQ(config->GetFloat(doc, k("i"), 0), 7.0f);
  EXPECT_EQ(config->GetFloat(doc, k("t"), 0), 1.0f);
  EXPECT_EQ(config->GetBool(doc, k("f"), false), true);
  EXPECT_EQ(config->GetBool(doc, k("n"), true), false);
  EXPECT_EQ(config->GetString(doc, k("s"), "d"), "txt");
  EXPECT_EQ(config->GetString(doc, k("t"), "d"), "true");
  EXPECT_EQ(config->GetString(doc, k("n"), "d"), "");
  EXPECT_EQ(config->GetString(doc, k("absent"), std::string("d")), "d");
  // Text is not parsed as a number, and a number outside the target range, such as 1e300 for an
  // int, throws instead of being clamped.
  EXPECT_THROW(config->GetInt(doc, k("s"), 0), Json::LogicError);
  EXPECT_THROW(config->GetInt(doc, k("big"), 0), Json::LogicError);
  EXPECT_THROW(config->GetUInt(doc, k("neg"), 0), Json::LogicError);
  EXPECT_THROW(config->GetBool(doc, k("arr"), false), Json::LogicError);
  EXPECT_THROW(config->GetFloat(doc, k("s"), 0), Json::LogicError);
  EXPECT_THROW(config->GetString(doc, k("obj"), ""), Json::LogicError);
  // By name: the same conversions, no registry involved.
  EXPECT_EQ(config->GetIntByName("f", 0), 2);
  EXPECT_EQ(config->GetBoolByName("t", false), true);
  EXPECT_EQ(config->GetUIntByName("u", 0), 4000000000u);
  EXPECT_EQ(config->GetFloatByName("absent", 1.5f), 1.5f);
  EXPECT_EQ(config->GetStringByName("s", "d"), "txt");
  // Names are matched with their case, so "S" does not find "s".
  EXPECT_EQ(config->GetStringByName("S", std::string("d")), "d");
}

// Every setting with a documented name and a key that files in use know only
// by its hash: either member sets it; with both, the documented one is used
// and one line says so.
TEST_F(ServerConfigTest, AliasedSettingsAreReadUnderTheirNameAndTheirKnownHash) {
  for (const key::KeyAlias& alias : key::kKeyAliases) {
    const std::string name(alias.name);
    SCOPED_TRACE(name);
    standIns_ = {{alias.knownHash, "known-by-hash"}};
    struct Case {
      std::string document;
      const char* value;
      bool reported;
    } cases[] = {
        {"{}", "unset", false},
        {R"({"known-by-hash": "by hash"})", "by hash", false},
        {R"({")" + name + R"(": "by name"})", "by name", false},
        {R"({"known-by-hash": "by hash", ")" + name + R"(": "by name"})", "by name", true},
    };
    for (const Case& c : cases) {
      auto config = Load(c.document.c_str());
      // Asks with the key of the documented name even when the document holds only the other
      // member, so the getter itself has to try both.
      EXPECT_EQ(config->GetString(config->GetDocument(), alias.key, "unset"), c.value) << c.document;
      const std::string line = std::string("\033[33m[INFO] \033[0m\"") + name +
                               "\" and \"known-by-hash\" set the same setting; \"" + name + "\" is used.\n";
      // Expects one line, although without an override file the main document is read twice.
      EXPECT_EQ(Count(output_, line), c.reported ? 1 : 0) << output_;
    }
  }
}

// The start-up settings among them, as the server uses them.
TEST_F(ServerConfigTest, HashKnownKeysSetTheStartupSettings) {
  // The member names are made up; only the hash they are registered under links them to a setting.
  // The values also meet the start-up rules: "and more" has eight characters and occurs in the
  // first text, and the last flag has a valid host beside it.
  standIns_ = {{0x9b6a878bb74dabcbULL, "old-list-text"},
               {0x0ebc0f79a0654ca6ULL, "old-file-text"},
               {0xcb07a8c9848c4ca5ULL, "old-fastdl-only"}};
  auto config = Load(R"({"old-list-text": "Racing and more", "old-file-text": "and more",
                         "fastdl-host": "http://dl.example", "old-fastdl-only": true})");
  EXPECT_EQ(config->GetMasterListText(), "Racing and more");
  EXPECT_EQ(config->GetFileListText(), "and more");
  EXPECT_TRUE(config->IsFastDlOnly());
}

TEST_F(ServerConfigTest, PluginViewReadsTheFileAsWrittenByExactName) {
  // Fetched before any config exists and used again after the load, so the view has to look up the
  // current config on each call.
  zavo::IConfig& view = qor::ConfigImpl::GetInstance();
  EXPECT_EQ(view.GetInt("maxplayers", 7), 7);  // nothing loaded yet
  {
    auto config = Load(R"({"maxplayers": 0, "csharp": "enabled"})");
    ASSERT_EQ(qor::GetServerConfig(), config.get());
    EXPECT_EQ(config->GetMaxPlayers(), 1);
    // The file's own 0, while `GetMaxPlayers` on the line above gives the corrected 1.
    EXPECT_EQ(view.GetInt("maxplayers", 7), 0);  // no start-up correction
    EXPECT_EQ(view.GetInt("MaxPlayers", 7), 7);
    EXPECT_EQ(view.GetString("csharp", "disabled"), "enabled");
    // `port` is not in the file, so the caller's "none" comes back and not the built-in 22005.
    EXPECT_EQ(view.GetString("port", "none"), "none");
  }
  // Leaving the block destroyed the config, and that also clears the pointer to the current one.
  EXPECT_EQ(qor::GetServerConfig(), nullptr);
}

// Tries all 26 * 26 = 676 pairs of capital letters and adds 1 for each accepted one. The total
// shows a code that was added or lost, and the two lists below pin down particular codes.
TEST(CountryCodes, TableOfTheMasterList) {
  int known = 0;
  for (char a = 'A'; a <= 'Z'; ++a)
    for (char b = 'A'; b <= 'Z'; ++b) known += qor::IsKnownCountryCode(std::string{a, b});
  EXPECT_EQ(known, 245);
  // Upper, lower and mixed case are all accepted.
  for (const char* code : {"AN", "DE", "de", "dE", "US", "GB", "ZW", "AD"}) EXPECT_TRUE(qor::IsKnownCountryCode(code)) << code;
  // Besides unlisted pairs, text that is not exactly two characters long is refused, including the
  // empty string.
  for (const char* code : {"BQ", "CW", "KP", "SS", "SX", "EN", "UK", "XX", "D", "DEU", ""})
    EXPECT_FALSE(qor::IsKnownCountryCode(code)) << code;
}

}  // namespace

// Other components (and existing configuration files) know some keys only by
// these hashes; the names must keep producing them.
TEST(ConfigKeys, NamesMatchTheHashesInUse) {
  // `key` is the constant the server uses and `hash` the fixed value it must equal. Changing the
  // spelling of a key's name would change its hash and break the row.
  struct Case {
    std::uint64_t key;
    std::uint64_t hash;
  } cases[] = {
      {key::kMaxStreamedPlayers, 0x1d472c2be3251628ULL},
      {key::kVehicleStreamingExtrapolation, 0x2ef1effbbfbf9a88ULL},
      {key::kMinFps, 0x2f16aaeccb026793ULL},
      {key::kMaxPacketLoss, 0x904b433bb30cb5c5ULL},
      {key::kExtrapolation, 0xf0e7758d72a488f8ULL},
      {key::kSyncExtrapolationMultiplier, 0x51f2fb304a16d572ULL},
      {key::kHideGlobalPlayerNames, 0xc938acda2fe1bb2fULL},
      {key::kEnableSyncCompression, 0xf01cc209ebf6a50eULL},
      {key::kNetRecvThreads, 0xe5fd368842e16121ULL},
      {key::kEnableNetworkIpBans, 0xe27de1b65e448a81ULL},
      {key::kEnableEarlyNetworkInit, 0x873a4a2c211695e8ULL},
      {key::kMinPacketLength, 0x626f12459f86f927ULL},
      {key::kEnableThreadSchedulerWatchdog, 0xac5070234604cd87ULL},
      {key::kKickPlayersOnShutdown, 0xd94529883aff7790ULL},
      {key::kMaxPacketsPerSecond, 0x46996de8f6a2ec58ULL},
      {key::kEnablePlayerConnectionLogging, 0xf23ae3074aa431faULL},
      {key::kEnableSecondaryHttpServer, 0x4bacef255da23e38ULL},
      {key::kStreamingGrid, 0x3815c75d8199310eULL},
      {key::kStreamingParallelism, 0x7bd7cd88e0114b6fULL},
  };
  // Prints the expected hash in hexadecimal, so a failing row can be found by searching the table
  // for it.
  for (const auto& c : cases) EXPECT_EQ(c.key, c.hash) << std::hex << c.hash;
}
