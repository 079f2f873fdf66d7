// The server executable as an owner starts it: in a directory of its own, with
// its console output read from a pipe.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "server/ScratchDir.h"
#include "server/plugins/RunToEnd.h"

namespace {

constexpr char kServer[] = ZAVO_SERVER_EXE;

using zavo_test::ServerRun;

// Printed once the configuration is loaded; a server that gets this far is
// asked to stop, since these tests are about what comes before.
constexpr char kStarting[] = "Starting ZAVO Multiplayer server...";

// Starts the server in `dir` with `args` and collects its output until it ends.
ServerRun RunServer(const zavo_test::ScratchDir& dir, std::vector<std::string> args) {
  return zavo_test::RunServer(kServer, dir.Path(), std::move(args),
                              [](const std::string& output) { return output.find(kStarting) != std::string::npos; });
}

std::string Warning(const std::string& path) { return "\033[33m\nWARNING: config file (" + path + ") is empty.\n\n"; }

constexpr char kDefaultDocument[] =
    "{\n\t\"maxplayers\" : 100,\n\t\"name\" : \"ZAVO:QOR Unofficial server\", \n\t\"gamemode\" : \"freeroam\", "
    "\n\t\"stream-distance\" : 300.0,\n\t\"announce\" : false,\n\t\"csharp\" : \"disabled\",\n\t\"port\": "
    "22005\n}";

TEST(ServerProcess, FirstStartWritesTheDefaultConfigurationSecondStartReadsIt) {
  zavo_test::ScratchDir dir;
  const ServerRun first = RunServer(dir, {});
  EXPECT_EQ(first.output.rfind(Warning("conf.json"), 0), 0u) << first.output;
  EXPECT_EQ(dir.Read("conf.json"), kDefaultDocument);

  const ServerRun second = RunServer(dir, {});
  EXPECT_EQ(second.output.find("WARNING"), std::string::npos) << second.output;
  EXPECT_EQ(dir.Read("conf.json"), kDefaultDocument);
}

TEST(ServerProcess, ConfigOptionNamesTheFileAndTheLastOneWins) {
  zavo_test::ScratchDir dir;
  const ServerRun run = RunServer(dir, {"--config", "first.json", "--config", "a", "b"});
  EXPECT_EQ(run.output.rfind(Warning("a b"), 0), 0u) << run.output;
  EXPECT_EQ(dir.Read("a b"), kDefaultDocument);
  EXPECT_FALSE(std::filesystem::exists(dir.File("first.json")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("conf.json")));
}

TEST(ServerProcess, CodeCacheOptionIsRefusedBeforeAnythingElse) {
  zavo_test::ScratchDir dir;
  const ServerRun run = RunServer(dir, {"--config", "x.json", "--generate-client-side-code-cache"});
  EXPECT_EQ(run.output, "ERROR: generate-client-side-code-cache is only available on Microsoft Windows currently.\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(ServerProcess, MalformedConfigurationIsReportedForBothReads) {
  zavo_test::ScratchDir dir;
  dir.Write("conf.json", "{\"maxplayers\": 10,");
  const std::string error = "\033[31m[ERROR] \033[0mconf.json: ";
  // Both error lines come before anything else the server prints.
  const ServerRun run = RunServer(dir, {});
  const auto first = run.output.find(error);
  ASSERT_EQ(first, 0u) << run.output;
  EXPECT_NE(run.output.find(error, first + 1), std::string::npos) << run.output;
  EXPECT_EQ(dir.Read("conf.json"), "{\"maxplayers\": 10,");
}

// A setting written under both of the names it is read by: the documented
// one is used, and the owner is told once, before the server starts.
TEST(ServerProcess, ASettingWrittenUnderBothNamesIsReportedOnce) {
  zavo_test::ScratchDir dir;
  dir.Write("conf.json", R"({"enable-nodejs": false, "http-secondary-server": true,
                             "enable-secondary-http-server": false})");
  const ServerRun run = RunServer(dir, {});
  const std::string line =
      "\033[33m[INFO] \033[0m\"enable-secondary-http-server\" and \"http-secondary-server\" set the same setting; "
      "\"enable-secondary-http-server\" is used.\n";
  const auto at = run.output.find(line);
  ASSERT_NE(at, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(line, at + 1), std::string::npos) << "one line";
  EXPECT_LT(at, run.output.find(kStarting)) << run.output;
}

// The mistakes owners make: each ends the start with one line that says what
// to fix, and status 1.
TEST(ServerProcess, MistypedConfigurationEndsStartupWithOneLine) {
  const std::string integer = " must be a whole number from -2147483648 to 2147483647, but it is ";
  struct Case {
    const char* document;
    std::string line;
  } cases[] = {
      {R"({"port": "22005"})", "\"port\"" + integer + "the string \"22005\"."},
      {R"({"maxplayers": "abc"})", "\"maxplayers\"" + integer + "the string \"abc\"."},
      {R"({"maxplayers": 1e30})", "\"maxplayers\"" + integer + "the number 1e+30."},
      {R"({"maxplayers": 99999999999999})", "\"maxplayers\"" + integer + "the number 99999999999999."},
      {R"({"announce": "yes"})", "\"announce\" must be true or false, but it is the string \"yes\"."},
      {R"({"enable-nodejs": "no"})", "\"enable-nodejs\" must be true or false, but it is the string \"no\"."},
      {R"({"name": {}})", "\"name\" must be a string, but it is an object."},
      {R"(["port", 22005])", "the file must hold one object, { ... }, but it holds an array."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    zavo_test::ScratchDir dir;
    dir.Write("conf.json", c.document);
    const ServerRun run = RunServer(dir, {});
    EXPECT_EQ(run.output, "\033[31m[ERROR] \033[0mconf.json: " + c.line + "\n");
    EXPECT_EQ(run.status, 1);
  }
}

}  // namespace
