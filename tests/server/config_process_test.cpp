// The server executable as an owner starts it: in a directory of its own, with
// its console output read from a pipe.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ScratchDir.h"

namespace {

constexpr char kServer[] = ZAVO_SERVER_EXE;

struct ServerRun {
  std::string output;
  int status = -1;  // exit status, or -1 when the server was stopped by the test
};

// Printed once the configuration is loaded; a server that gets this far is
// asked to stop, since these tests are about what comes before.
constexpr char kStarting[] = "Starting ZAVO Multiplayer server...";

// Starts the server in `dir` with `args` and collects its output until it ends.
ServerRun RunServer(const zavo_test::ScratchDir& dir, std::vector<std::string> args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    if (chdir(dir.Path().c_str()) != 0) _exit(127);
    setenv("ZAVO_ERROR_PAUSE_MS", "0", 1);
    std::vector<char*> argv{const_cast<char*>(kServer)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(kServer, argv.data());
    _exit(127);
  }
  close(out[1]);
  ServerRun run;
  bool stopped = false;
  bool ended = false;
  // A generous bound on silence, only so that a hung server fails the test
  // instead of blocking the suite.
  for (int quietPolls = 0; !ended && quietPolls < 600;) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) == 0) {
      ++quietPolls;
      continue;
    }
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) {
      ended = true;  // the server closed its output: it is exiting
      break;
    }
    run.output.append(buffer, static_cast<std::size_t>(n));
    if (!stopped && run.output.find(kStarting) != std::string::npos) {
      kill(pid, SIGTERM);
      stopped = true;
    }
  }
  close(out[0]);
  if (!ended) {
    ADD_FAILURE() << "server went silent without exiting";
    kill(pid, SIGKILL);
    stopped = true;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!stopped && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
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
