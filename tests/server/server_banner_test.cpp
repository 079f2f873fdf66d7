// The start banner's lines that depend on the configuration.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "server/ConfigKeyRegistry.h"
#include "server/ScratchDir.h"
#include "server/Server.h"
#include "server/ServerConfig.h"

namespace {

struct Case {
  const char* config;
  const char* csharp;
  std::string expected;  // a part of the banner
};

TEST(ServerBanner, ConfiguredValuesAsPrinted) {
  const Case cases[] = {
      {"{}", "disabled", "\033[33m\n||\tAddress\t\t\t\033[0m127.0.0.1:22005"},
      {R"({"bind": "127.0.0.5", "port": 7777})", "disabled", "\033[33m\n||\tAddress\t\t\t\033[0m127.0.0.5:7777"},
      {"{}", "enabled, please", "\033[33m\n||\tC#\t\t\t\033[0menabled, please\033[33m\n||\n"},
      {R"({"stream-distance": 300.5})", "disabled", "\033[33m\n||\tStreaming distance\t\033[0m300.5\033[33m"},
      // A distance the streaming grid cannot hold is capped before the banner shows it.
      {R"({"stream-distance": 1234567.0})", "disabled", "\tStreaming distance\t\033[0m10666.7\033[33m"},
      {R"({"maxplayers": 1000, "sync-rate": 5})", "disabled",
       "\tMaxPlayers\t\t\033[0m1000\033[33m\n||\tSync rate\t\t\033[0m10ms"},
      {R"({"announce": true, "voice-chat": true})", "disabled",
       "Announcement\t\t\033[0menabled\033[33m\n||\tVoice chat\t\t\033[0menabled\033[33m\n||\tAddress"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    zavo_test::ScratchDir dir;
    dir.Write("conf.json", c.config);
    qor::ConfigKeyRegistry registry;
    const qor::ServerConfig config(dir.File("conf.json"), registry);
    std::ostringstream out;
    out << std::fixed;  // the banner keeps the default number format whatever the stream was set to
    qor::WriteBanner(out, config, c.csharp);
    EXPECT_NE(out.str().find(c.expected), std::string::npos) << out.str();
  }
}

}  // namespace
