// The server in script mode, the default, run the way an owner runs it: the
// shipped loader and bootstrap script in bin/, script packages, a plug-in that
// prints what it sees, and signals to stop it. The server starts its plug-ins
// and services only once the scripts say they are ready, and its shutdown
// waits while they ask for it.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "server/FreePort.h"
#include "server/JoinedBot.h"
#include "server/LoopTiming.h"
#include "server/ScopedEnv.h"
#include "server/ScratchDir.h"
#include "server/common/Console.h"
#include "server/common/NameHash.h"
#include "server/plugins/ServerProcess.h"
#include "server/scripting/process/ShippedScripts.h"
#include "tools/bot/Bot.h"

namespace {

namespace fs = std::filesystem;
using qor::console::kDone;
using qor::console::kInfo;

constexpr char kServer[] = ZAVO_SERVER_EXE;

std::string Banner(std::uint16_t port) {
  return "\033[33m[INFO] \033[0mStarting ZAVO Multiplayer server...\n\033[0m"
         "\033[33m\n[============================================================]\n\033[33m\033[33m||\n\033[33m||"
         "\033[33m\tMaxPlayers\t\t\033[0m100"
         "\033[33m\n||\tSync rate\t\t\033[0m40ms"
         "\033[33m\n||\tName\t\t\t\033[0mScript test server"
         "\033[33m\n||\tGamemode\t\t\033[0mfreeroam"
         "\033[33m\n||\tStreaming distance\t\033[0m500"
         "\033[33m\n||\tAnnouncement\t\t\033[0mdisabled"
         "\033[33m\n||\tVoice chat\t\t\033[0mdisabled"
         "\033[33m\n||\tAddress\t\t\t\033[0m127.0.0.1:" +
         std::to_string(port) +
         "\033[33m\n||\tConnection limits\t\033[0mdisabled"
         "\033[33m\n||\tNodeJS\t\t\t\033[0menabled"
         "\033[33m\n||\tC#\t\t\t\033[0mdisabled"
         "\033[33m\n||\n[============================================================]\n\n\033[0m\n";
}

const std::string kPluginLines = std::string(kInfo) + "Loading server plugins...\n" + kInfo +
                                 "Loading recorder.so plugin...\n" + "recorder.so: config 7 none\n" + kDone +
                                 "Plugin recorder.so loaded!\n";
// The plug-ins, then the game port opening.
std::string StartedLines(std::uint16_t port) {
  return kPluginLines + kDone + "Started resource transfer server at " + std::to_string(port + 1) + " port.\n" +
         kDone + "Client-side packages weight: \033[33m0.000000 MB\033[0m (uncompressed: \033[33m0.000000 MB\033[0m).\n" + kInfo + "Initializing networking..." + kDone +
         "Networking has been started: (IPv4-only) at 0.0.0.0:" + std::to_string(port) + "\n" + kDone +
         "The server is ready to accept connections.\n";
}

const std::string kShutdownLines = std::string(kInfo) + "Shutting down the server...\n" +
                                   "recorder.so: serverShutdown\n" + kDone + "The server has been terminated.\n";

class ScriptModeProcess : public ::testing::Test {
 protected:
  const std::uint16_t port = zavo_test::FreeGamePort();
  zavo_test::ScratchDir dir;

  // conf.json with `extra` members, the shipped bin/ files and the recorder plug-in.
  void Prepare(const std::string& extra = "", bool withBootstrap = true) {
    dir.Write("conf.json", "{\"name\": \"Script test server\", \"port\": " + std::to_string(port) + extra + "}");
    zavo_test::InstallShippedScripts(dir.Path(), withBootstrap);
    fs::create_directories(dir.Path() / "plugins");
    fs::copy_file(FIXTURE_RECORDER, dir.Path() / "plugins/recorder.so");
  }
  void Package(const std::string& name, const std::string& source) {
    fs::create_directories(dir.Path() / "packages" / name);
    dir.Write("packages/" + name + "/index.js", source);
  }
};

TEST_F(ScriptModeProcess, SamplePackageRunsAndTheServerStopsInOrder) {
  Prepare();
  fs::create_directories(dir.Path() / "packages");
  fs::copy(ZAVO_SOURCE_DIR "/server/scripting/sample/hello", dir.Path() / "packages/hello");
  zavo_test::ServerProcess server(kServer, dir.Path());
  ASSERT_TRUE(server.WaitFor("hello: a timer one second after start\n")) << server.Output();
  ASSERT_TRUE(server.WaitFor("recorder.so: first tick\n")) << server.Output();
  server.Signal(SIGINT);
  EXPECT_EQ(server.Finish(), 0);
  const std::string& out = server.Output();
  const std::string start = Banner(port) + "hello: server version 1.1\n" +
                            "hello: the name hash of \"playerCommand\" is 0x455000850cb70a8c\n";
  EXPECT_EQ(out.rfind(start, 0), 0u) << out;
  // The plug-ins load once the scripts are ready; the timer line may come at any time after that.
  std::string rest = out.substr(start.size());
  const std::string timer = "hello: a timer one second after start\n";
  rest.erase(rest.find(timer), timer.size());
  EXPECT_EQ(rest, StartedLines(port) + "recorder.so: first tick\n" + kShutdownLines) << out;
  EXPECT_TRUE(fs::exists(dir.Path() / "bin/bt.dat"));
}

TEST_F(ScriptModeProcess, CommandLineFlagsReachTheRuntime) {
  Prepare(", \"node-commandline-flags\": \"  --max-old-space-size=64   --no-deprecation  \"");
  Package("flags",
          "console.log(`flags: ${JSON.stringify(process.execArgv)} ${JSON.stringify(process.argv.slice(2))}`);");
  zavo_test::ServerProcess server(kServer, dir.Path());
  ASSERT_TRUE(server.WaitFor("recorder.so: first tick\n")) << server.Output();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Finish(), 0);
  EXPECT_EQ(server.Output(), Banner(port) + kInfo +
                                 "NodeJS commandline flags: \033[33m  --max-old-space-size=64   --no-deprecation  "
                                 "\033[0m\n" +
                                 "flags: [\"--max-old-space-size=64\",\"--no-deprecation\"] [\"\"]\n" + StartedLines(port) +
                                 "recorder.so: first tick\n" + kShutdownLines);
}

TEST_F(ScriptModeProcess, RejectedFlagStopsBeforeAnythingStarts) {
  Prepare(", \"node-commandline-flags\": \"--bogus-flag\"");
  Package("never", "console.log('never: loaded');");
  zavo_test::ServerProcess server(kServer, dir.Path());
  EXPECT_EQ(server.Finish(), 1);
  EXPECT_EQ(server.Output(), Banner(port) + kInfo + "NodeJS commandline flags: \033[33m--bogus-flag\033[0m\n" +
                                 kServer + ": bad option: --bogus-flag\n");
  EXPECT_FALSE(fs::exists(dir.Path() / "bin/bt.dat"));
}

TEST_F(ScriptModeProcess, MissingBootstrapEndsTheProcessWithAnError) {
  Prepare("", /*withBootstrap=*/false);
  Package("never", "console.log('never: loaded');");
  zavo_test::ServerProcess server(kServer, dir.Path());
  EXPECT_EQ(server.Finish(), 1);
  EXPECT_EQ(server.Output(), Banner(port) + "ERROR: Can't load \"bin\\bt.dat\". Terminating in 10 seconds...\n");
}

// Plug-ins and services wait for `initialized` (any truthy value) while
// `delayInitialization` is not set; the loop then keeps the scripts' timers going.
TEST_F(ScriptModeProcess, StartWaitsUntilTheScriptsAreReady) {
  Prepare();
  dir.Write("bin/loader.mjs",
            "x();\n"
            "qor.events.initialized = 0;\n"
            "setTimeout(() => {\n"
            "  console.log('loader: empty text');\n"
            "  qor.events.initialized = '';\n"
            "  setTimeout(() => {\n"
            "    console.log('loader: ready but delayed');\n"
            "    qor.events.initialized = 'yes';\n"
            "    qor.events.delayInitialization = true;\n"
            "    setTimeout(() => {\n"
            "      console.log('loader: released');\n"
            "      qor.events.delayInitialization = false;\n"
            "      let n = 0;\n"
            "      const t = setInterval(() => {\n"
            "        console.log(`loader: interval ${++n}`);\n"
            "        if (n === 3) clearInterval(t);\n"
            "      }, 5);\n"
            "    }, 20);\n"
            "  }, 20);\n"
            "}, 20);\n");
  zavo_test::ServerProcess server(kServer, dir.Path());
  ASSERT_TRUE(server.WaitFor("loader: interval 3\n")) << server.Output();
  ASSERT_TRUE(server.WaitFor("recorder.so: first tick\n")) << server.Output();
  server.Signal(SIGINT);
  EXPECT_EQ(server.Finish(), 0);
  const std::string& out = server.Output();
  const std::string start = Banner(port) + "loader: empty text\nloader: ready but delayed\nloader: released\n" +
                            StartedLines(port);
  EXPECT_EQ(out.rfind(start, 0), 0u) << out;
  // The interval keeps firing in the main loop (a tick line may come in between).
  std::size_t at = start.size();
  for (const char* line : {"loader: interval 1\n", "loader: interval 2\n", "loader: interval 3\n"}) {
    at = out.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << out;
  }
  EXPECT_EQ(out.substr(out.size() - kShutdownLines.size()), kShutdownLines) << out;
  EXPECT_TRUE(fs::is_directory(dir.Path() / "packages"));  // made for the owner when missing
}

TEST_F(ScriptModeProcess, SignalDuringTheWaitStartsServicesButNoLoop) {
  Prepare();
  Package("waits",
          "const fs = require('fs');\n"
          "qor.events.delayInitialization = 1;\n"
          "console.log('waits: waiting');\n"
          "const t = setInterval(() => {\n"
          "  if (!fs.existsSync('go')) return;\n"
          "  console.log('waits: go');\n"
          "  qor.events.delayInitialization = 0;\n"
          "  clearInterval(t);\n"
          "}, 5);\n");
  zavo_test::ServerProcess server(kServer, dir.Path());
  ASSERT_TRUE(server.WaitFor("waits: waiting\n")) << server.Output();
  server.Signal(SIGINT);
  ASSERT_TRUE(server.WaitFor("Shutting down the server...\n")) << server.Output();
  dir.Write("go", "");
  EXPECT_EQ(server.Finish(), 0);
  EXPECT_EQ(server.Output(), Banner(port) + "waits: waiting\n" + kInfo + "Shutting down the server...\n" +
                                 "waits: go\n" + StartedLines(port) + "recorder.so: serverShutdown\n" + kDone +
                                 "The server has been terminated.\n");
}

TEST_F(ScriptModeProcess, ShutdownWaitsWhileTheScriptsDelayIt) {
  Prepare();
  Package("lingers",
          "const fs = require('fs');\n"
          "qor.events.delayShutdown = true;\n"
          "const t = setInterval(() => {\n"
          "  if (!fs.existsSync('release')) return;\n"
          "  console.log('lingers: released');\n"
          "  qor.events.delayShutdown = false;\n"
          "  clearInterval(t);\n"
          "}, 5);\n");
  zavo_test::ServerProcess server(kServer, dir.Path());
  ASSERT_TRUE(server.WaitFor("recorder.so: first tick\n")) << server.Output();
  server.Signal(SIGINT);
  ASSERT_TRUE(server.WaitFor("recorder.so: serverShutdown\n")) << server.Output();
  dir.Write("release", "");
  EXPECT_EQ(server.Finish(), 0);
  EXPECT_EQ(server.Output(), Banner(port) + StartedLines(port) + "recorder.so: first tick\n" + kInfo +
                                 "Shutting down the server...\n" + "recorder.so: serverShutdown\n" +
                                 "lingers: released\n" + kDone + "The server has been terminated.\n");
}

TEST_F(ScriptModeProcess, AThrowingPackageIsReportedAndTheOthersLoad) {
  Prepare();
  Package("a_broken", "console.log('a_broken: loading');\nthrow new Error('broken on purpose');\n");
  Package("b_fine", "console.log('b_fine: loaded');\n");
  zavo_test::ServerProcess server(kServer, dir.Path());
  ASSERT_TRUE(server.WaitFor("recorder.so: first tick\n")) << server.Output();
  server.Signal(SIGINT);
  EXPECT_EQ(server.Finish(), 0);
  const std::string& out = server.Output();
  const std::string report =
      "\033[31m[ERROR] \033[0mPackage \033[33ma_broken\033[0m failed to load: Error: broken on purpose\n";
  const auto at = out.find(report);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.rfind(Banner(port) + "a_broken: loading\n" + report, 0), 0u) << out;
  // The stack trace follows the report; then the next package and the start.
  const auto fine = out.find("b_fine: loaded\n" + StartedLines(port) + "recorder.so: first tick\n" + kShutdownLines);
  EXPECT_NE(fine, std::string::npos) << out;
}

// With nobody on and no plug-in listening for ticks, the main loop does not
// tick at the script tick rate: it sleeps until the scripts' own event loop
// has work (a timer falls due, I/O completes) or a slow step is due. The
// scripts' timer and file read still complete while it sleeps. Counted over
// 3-second report periods, so a slow machine can only make the counts smaller.
TEST_F(ScriptModeProcess, IdleServerSleepsUntilTheScriptsHaveWork) {
  zavo_test::ScopedEnv timing(qor::kLoopTimingVariable, "3");
  Prepare();
  fs::remove(dir.Path() / "plugins/recorder.so");
  Package("later", "const fs = require('fs');\n"
                   "setTimeout(() => fs.readFile(__filename, (error, text) => {\n"
                   "  console.log(`later: read ${error ? error.code : text.length > 0} after the timer`);\n"
                   "}), 4000);\n");
  zavo_test::ServerProcess server(kServer, dir.Path());
  ASSERT_TRUE(server.WaitFor("The server is ready to accept connections.\n")) << server.Output();
  const std::regex line("Loop timing \\(last period\\): ([0-9]+) iterations");
  std::vector<long> iterations;
  ASSERT_TRUE(server.WaitUntil([&] {
    iterations.clear();
    const std::string& out = server.Output();
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
      iterations.push_back(std::stol((*it)[1]));
    return iterations.size() >= 4 && out.find("later: read true after the timer\n") != std::string::npos;
  })) << server.Output();
  // The first period holds the start-up.
  for (std::size_t i = 1; i < iterations.size(); ++i) {
    // Ticking at the default 5 ms would give well over a thousand.
    EXPECT_LT(iterations[i], 150) << server.Output();
  }
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Finish(), 0) << server.Output();
}

// A script's unreferenced timers fire while nothing referenced keeps the
// scripts' event loop busy: the server runs on, so they are as good as any
// timer. With a plug-in that listens for ticks (the loop ticks at the script
// tick rate) and without (the loop sleeps until the scripts have work).
TEST_F(ScriptModeProcess, UnreferencedTimersFireWhileNothingElseIsPending) {
  for (const bool tickListener : {true, false}) {
    SCOPED_TRACE(tickListener ? "with a tick listener" : "idle loop");
    for (const auto& entry : fs::directory_iterator(dir.Path())) fs::remove_all(entry.path());
    Prepare();
    if (!tickListener) fs::remove(dir.Path() / "plugins/recorder.so");
    // Made by a referenced timer once the server runs: from then on nothing
    // referenced is left.
    Package("unref", "setTimeout(() => {\n"
                     "  setTimeout(() => console.log('unref: timeout fired'), 300).unref();\n"
                     "  let runs = 0;\n"
                     "  const every = setInterval(() => {\n"
                     "    if (++runs < 3) return;\n"
                     "    clearInterval(every);\n"
                     "    setTimeout(() => console.log('unref: interval ran 3 times, then a nested timeout'), 50).unref();\n"
                     "  }, 100);\n"
                     "  every.unref();\n"
                     "}, 1000);\n");
    zavo_test::ServerProcess server(kServer, dir.Path());
    ASSERT_TRUE(server.WaitFor("The server is ready to accept connections.\n")) << server.Output();
    EXPECT_TRUE(server.WaitUntil([&] {
      const std::string& out = server.Output();
      return out.find("unref: timeout fired\n") != std::string::npos &&
             out.find("unref: interval ran 3 times, then a nested timeout\n") != std::string::npos;
    })) << server.Output();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Finish(), 0) << server.Output();
  }
}

// A plug-in counting ticks sees the clamped script tick rate: -1 is 100 ms, not "never".
TEST_F(ScriptModeProcess, TickRateReachesPlugins) {
  constexpr int kTicks = 6;
  Prepare(", \"script-tick-rate\": -1, \"fixture-stop-after-ticks\": " + std::to_string(kTicks));
  zavo_test::ServerProcess server(kServer, dir.Path());
  EXPECT_EQ(server.Finish(), 0);
  std::smatch m;
  const std::string output = server.Output();
  ASSERT_TRUE(std::regex_search(output, m, std::regex("recorder.so: 6 ticks in ([0-9]+) ms\n"))) << output;
  EXPECT_GE(std::stol(m[1]), (kTicks - 1) * 100 * 9 / 10);
}

TEST_F(ScriptModeProcess, ALocalEventFromAPlugInReachesScriptsWithEveryCellKind) {
  Prepare(", \"fixture-local-event\": \"" + std::to_string(qor::NameHash("fixtureCells")) + "\"");
  Package("cells", R"(
const show = (v) => v === null ? 'null' : typeof v === 'bigint' ? v + 'n'
  : v instanceof ArrayBuffer ? 'buffer(' + Array.from(new Uint8Array(v)).join(',') + ')'
  : typeof v === 'object' && '__typeInt' in Object.getPrototypeOf(v) ? 'entity ' + v.__typeInt + ':' + v.__id
  : JSON.stringify(v);
let kept, keptId;
qor.events.addLocal('fixtureCells', (...values) => {
  if (values.length > 1) {
    kept = values[11];
    keptId = kept.__id;
    console.log('cells: ' + values.map(show).join(' '));
    console.log('in the collection: ' + (qor.vehicles[keptId] === kept));
    return;
  }
  let use;
  try { use = kept.__id; } catch (e) { use = e.message; }
  console.log('after destruction: ' + show(values[0]) + ', ' + qor.vehicles[keptId] + ', ' + use);
});
)");
  zavo_test::ServerProcess server(kServer, dir.Path());
  ASSERT_TRUE(server.WaitFor("after destruction: ")) << server.Output();
  ASSERT_TRUE(server.WaitFor("recorder.so: localEvent")) << server.Output();
  server.Signal(SIGINT);
  EXPECT_EQ(server.Finish(), 0);
  const std::string& out = server.Output();
  const std::string cells =
      "cells: -1 -1n 1.5 \"text\" true {\"x\":1,\"y\":2,\"z\":3} [1,{\"a\":2}] null buffer(1,2,3) null null "
      "entity 1:0 null null null\n"
      "in the collection: true\n";
  const std::size_t at = out.find(cells);
  ASSERT_NE(at, std::string::npos) << out;
  // The scripts answered first and did not claim the event: the plug-in heard it after them.
  EXPECT_NE(out.find("recorder.so: localEvent " + std::to_string(qor::NameHash("fixtureCells")), at), std::string::npos)
      << out;
  EXPECT_NE(out.find("after destruction: null, undefined, Expired multiplayer object has been used\n"),
            std::string::npos)
      << out;
}

TEST_F(ScriptModeProcess, PlayersReachTheScriptListeners) {
  Prepare();
  fs::create_directories(dir.Path() / "packages");
  fs::copy(ZAVO_SOURCE_DIR "/server/scripting/sample/hello", dir.Path() / "packages/hello");
  Package("ping", R"(
qor.events.add('ping', (player, n, text) => console.log(`ping: ${player.__id} ${n} ${text}`));
qor.events.add('playerQuit', (player, how) => console.log(`ping: ${player.__id} left (${how})`));
)");
  zavo_test::ServerProcess server(kServer, dir.Path());
  ASSERT_TRUE(server.WaitFor("The server is ready to accept connections.\n")) << server.Output();
  zavo_bot::Bot ann;
  ASSERT_TRUE(zavo_test::JoinAs(ann, port, "Ann")) << server.Output();
  ASSERT_TRUE(server.WaitFor("hello: player 0 joined\n")) << server.Output();
  ann.Send(zavo_bot::EncodeCommand(u"hello a  b"));
  ann.Send(zavo_bot::EncodeRemoteEvent(qor::NameHash("ping"),
                                       std::vector<zavo_bot::Arg>{zavo_bot::Arg::Int32(5), zavo_bot::Arg::String("x")}));
  ann.Send(zavo_bot::EncodeRemoteEvent(qor::NameHash("playerQuit"), std::vector<zavo_bot::Arg>{}));
  ASSERT_TRUE(server.WaitFor("ping: 0 5 x\n")) << server.Output();
  EXPECT_NE(server.Output().find("hello: player 0 says hello with 3 words: a  b\n"), std::string::npos)
      << server.Output();
  ann.Disconnect();
  ASSERT_TRUE(server.WaitFor("ping: 0 left (disconnect)\n")) << server.Output();
  server.Signal(SIGINT);
  EXPECT_EQ(server.Finish(), 0);
  // A client cannot raise the server's own events: one "left" line, from the real departure.
  const std::string& out = server.Output();
  EXPECT_EQ(out.find("left"), out.rfind("left")) << out;
}

}  // namespace
