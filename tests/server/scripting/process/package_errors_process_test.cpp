// A package's mistakes as an owner meets them in the real server: an error of
// any kind (a timer's exception, a rejected async listener, a promise nobody
// awaits, a throwing listener or command, a destroyed entity used later, a
// refusal of an npm dependency) is reported with the package's own file and
// line and its stack, and the server runs on, serves its players and still
// shuts down in order, waiting for the package's save; a package that fills
// the script heap shuts it down in order, and one that fills it for good still
// gets the native shutdown and its own status. A configuration the scripts cannot
// read leaves them an empty `config`; ES-module packages load.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/FreePort.h"
#include "server/JoinedBot.h"
#include "server/ScratchDir.h"
#include "server/plugins/ServerProcess.h"
#include "server/scripting/process/ShippedScripts.h"
#include "tools/bot/Bot.h"

namespace {

namespace fs = std::filesystem;

constexpr char kServer[] = ZAVO_SERVER_EXE;

constexpr char kGame[] = R"(const fs = require('fs');
const say = (text) => console.log('game: ' + text);
qor.events.delayShutdown = true;
qor.events.add('serverShutdown', () => {
  setTimeout(() => {
    fs.writeFileSync('saved.json', '{"score":1}');
    say('saved');
    qor.events.delayShutdown = false;
  }, 1);
});
setTimeout(() => { throw new Error('timer fails'); }, 1);
setTimeout(() => { Promise.reject(new Error('nobody awaits this')); }, 1);
qor.events.add('playerJoin', async (player) => {
  await null;
  throw new Error('async join listener fails');
});
qor.events.add('playerJoin', (player) => { throw new Error('join listener fails'); });
qor.events.addCommand('boom', (player) => { throw new Error('command fails'); });
qor.events.addCommand('alive', (player) => say('still serving player ' + player.__id));
const strict = require('strict');
setTimeout(() => strict('x'), 1);
setTimeout(() => { throw 'plain timer value'; }, 1);
setImmediate(() => { throw 'plain immediate value'; });
process.nextTick(() => { throw 'plain tick value'; });
queueMicrotask(() => { throw 'plain microtask value'; });
setTimeout(() => { Promise.reject(42); }, 1);
qor.events.add('playerJoin', async (player) => {
  await null;
  throw 'plain async join value';
});
)";

// An npm dependency of the package, which refuses what the package passes it.
constexpr char kDependency[] = R"(module.exports = (value) => {
  if (typeof value !== 'number') throw new TypeError('not a number');
};
)";

constexpr char kStale[] = R"(const vehicle = qor.vehicles.new(0x1234, [0, 0, 0], 0, 'A', 255, false, true, 0, 0, 0, 0);
vehicle.destroy();
setTimeout(function useLater() {
  console.log('stale: ' + vehicle.position.x);
}, 1);
)";

constexpr char kModule[] = R"(import { setTimeout as later } from 'timers/promises';
export const greeting = 'hello';
await later(1);
console.log(`module: loaded, qor ${typeof qor.events.add}`);
setTimeout(() => { throw new Error('module timer fails'); }, 1);
)";

constexpr char kMjs[] = R"(export default 1;
console.log('mjs: loaded');
)";

// The 1-based number of the line of `source` that holds `marker`, and that line.
std::pair<int, std::string> LineOf(const std::string& source, const std::string& marker) {
  const std::size_t at = source.find(marker);
  if (at == std::string::npos) return {0, ""};
  const std::size_t start = source.rfind('\n', at) == std::string::npos ? 0 : source.rfind('\n', at) + 1;
  const std::size_t end = source.find('\n', at);
  int line = 1;
  for (std::size_t i = 0; i < start; ++i) line += source[i] == '\n';
  return {line, source.substr(start, end - start)};
}

// A server folder: `config` as conf.json and the shipped scripts.
void PrepareServer(zavo_test::ScratchDir& dir, const std::string& config) {
  dir.Write("conf.json", config);
  zavo_test::InstallShippedScripts(dir.Path());
}

void AddPackage(zavo_test::ScratchDir& dir, const std::string& name, const std::string& file,
                const std::string& source) {
  fs::create_directories(dir.Path() / "packages" / name);
  dir.Write("packages/" + name + "/" + file, source);
}

class PackageErrors : public ::testing::Test {
 protected:
  const std::uint16_t port = zavo_test::FreeGamePort();
  zavo_test::ScratchDir dir;

  void Prepare(const std::string& config) { PrepareServer(dir, config); }
  void Package(const std::string& name, const std::string& file, const std::string& source) {
    AddPackage(dir, name, file, source);
  }
};

TEST_F(PackageErrors, EveryKindIsReportedWithItsPackageLineAndTheServerRunsOn) {
  Prepare("{\"name\": \"Package errors\", \"port\": " + std::to_string(port) + "}");
  Package("game", "index.js", kGame);
  Package("game/node_modules/strict", "index.js", kDependency);
  Package("stale", "index.js", kStale);
  Package("module", "index.js", kModule);
  dir.Write("packages/module/package.json", "{\"type\": \"module\"}");

  struct Case {
    const char* file;
    const char* source;
    const char* marker;  // text of the line the report names
    const char* text;    // the report's text after the place
  };
  const Case cases[] = {
      {"packages/game/index.js", kGame, "timer fails", "Uncaught exception: Error: timer fails"},
      {"packages/game/index.js", kGame, "nobody awaits", "Unhandled rejection: Error: nobody awaits this"},
      {"packages/game/index.js", kGame, "async join", "Unhandled rejection: Error: async join listener fails"},
      {"packages/game/index.js", kGame, "'join listener fails'", "Error: join listener fails"},
      {"packages/game/index.js", kGame, "command fails", "Error: command fails"},
      // Raised in the dependency: the package's own line that called it.
      {"packages/game/index.js", kGame, "strict('x')", "Uncaught exception: TypeError: not a number"},
      {"packages/stale/index.js", kStale, "vehicle.position",
       "Uncaught exception: Error: Expired multiplayer object has been used"},
      {"packages/module/index.js", kModule, "module timer fails", "Uncaught exception: Error: module timer fails"},
      // Values that are not Errors carry no stack: where they were thrown or rejected.
      {"packages/game/index.js", kGame, "plain timer", "Uncaught exception: plain timer value"},
      {"packages/game/index.js", kGame, "plain immediate", "Uncaught exception: plain immediate value"},
      {"packages/game/index.js", kGame, "plain tick", "Uncaught exception: plain tick value"},
      {"packages/game/index.js", kGame, "plain microtask", "Uncaught exception: plain microtask value"},
      {"packages/game/index.js", kGame, "reject(42)", "Unhandled rejection: 42"},
      {"packages/game/index.js", kGame, "plain async join", "Unhandled rejection: plain async join value"},
  };

  zavo_test::ServerProcess server(kServer, dir.Path());
  ASSERT_TRUE(server.WaitFor("The server is ready to accept connections.\n")) << server.Output();
  zavo_bot::Bot ann;
  ASSERT_TRUE(zavo_test::JoinAs(ann, port, "Ann")) << server.Output();
  ann.Send(zavo_bot::EncodeCommand(u"boom"));
  ann.Send(zavo_bot::EncodeCommand(u"alive"));
  ASSERT_TRUE(server.WaitFor("game: still serving player 0\n")) << server.Output();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [line, sourceLine] = LineOf(c.source, c.marker);
    const std::string report = std::string(c.file) + ":" + std::to_string(line) + ": " + c.text + "\n" + sourceLine + "\n";
    ASSERT_TRUE(server.WaitFor(report)) << server.Output();
    // The stack follows, with the package's frames and without the server's own.
    const std::string& out = server.Output();
    const std::size_t stackAt = out.find(report) + report.size();
    const std::string frame = "    at ";
    ASSERT_EQ(out.compare(stackAt, frame.size(), frame), 0) << out.substr(stackAt);
    std::string stack;
    for (std::size_t at = stackAt; out.compare(at, frame.size(), frame) == 0;) {
      const std::size_t end = out.find('\n', at) + 1;
      stack += out.substr(at, end - at);
      at = end;
    }
    EXPECT_NE(stack.find(std::string(c.file) + ":" + std::to_string(line) + ":"), std::string::npos) << stack;
    for (const char* hidden : {"node:", "loader.mjs", "listener loop"})
      EXPECT_EQ(stack.find(hidden), std::string::npos) << hidden << " in\n" << stack;
  }
  ann.Disconnect();

  server.Signal(SIGINT);
  EXPECT_EQ(server.Finish(), 0) << server.Output();
  const std::string& out = server.Output();
  const std::size_t saved = out.find("game: saved\n");
  ASSERT_NE(saved, std::string::npos) << out;
  EXPECT_NE(out.find("The server has been terminated.\n", saved), std::string::npos) << out;
  EXPECT_EQ(dir.Read("saved.json"), "{\"score\":1}");
  EXPECT_NE(out.find("module: loaded, qor function\n"), std::string::npos) << out;
}

TEST_F(PackageErrors, ModulePackagesLoad) {
  Prepare("{\"name\": \"Modules\", \"port\": " + std::to_string(port) + "}");
  Package("esm", "index.js", "import path from 'path';\nconsole.log('esm: ' + path.basename('/a/b.txt'));\n");
  dir.Write("packages/esm/package.json", "{\"name\": \"esm\", \"type\": \"module\"}");
  Package("mjs", "index.mjs", kMjs);
  Package("plain", "index.js", "console.log('plain: ' + typeof require);\n");
  zavo_test::ServerProcess server(kServer, dir.Path());
  ASSERT_TRUE(server.WaitFor("The server is ready to accept connections.\n")) << server.Output();
  server.Signal(SIGINT);
  EXPECT_EQ(server.Finish(), 0) << server.Output();
  const std::string& out = server.Output();
  // In name order, before the server starts.
  const std::size_t at = out.find("esm: b.txt\nmjs: loaded\nplain: function\n");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_LT(at, out.find("The server is ready")) << out;
  EXPECT_EQ(out.find("[ERROR]"), std::string::npos) << out;
}

// The configuration named on the command line is a folder: the server's error
// line, then the server runs on its defaults and the scripts see an empty
// configuration.
TEST_F(PackageErrors, AnUnreadableConfigurationLeavesTheScriptsAnEmptyOne) {
  Prepare("{}");
  fs::create_directories(dir.Path() / "settings");
  // The game port comes from the socket list, since the defaults' port may be taken.
  dir.Write("sockets.conf", "127.0.0.1:" + std::to_string(port) + "\n");
  Package("cfg", "index.js", "console.log('cfg: ' + JSON.stringify(qor.config));\n");
  zavo_test::ServerProcess server(kServer, dir.Path(), {"--config", "settings"});
  ASSERT_TRUE(server.WaitFor("The server is ready to accept connections.\n")) << server.Output();
  server.Signal(SIGINT);
  EXPECT_EQ(server.Finish(), 0) << server.Output();
  const std::string& out = server.Output();
  EXPECT_EQ(out.rfind("\033[31m[ERROR] \033[0msettings: ", 0), 0u) << out;
  EXPECT_NE(out.find("\tName\t\t\t\033[0mZAVO:Multiplayer server"), std::string::npos) << out;
  EXPECT_NE(out.find("cfg: {}\n"), std::string::npos) << out;
  EXPECT_NE(out.find("The server has been terminated.\n"), std::string::npos) << out;
}

// A package that fills the script heap: the owner is told, what runs may
// finish, and the server shuts down in order by itself, the package's save
// included.
TEST_F(PackageErrors, AFullScriptHeapShutsTheServerDownInOrder) {
  Prepare("{\"name\": \"Heap\", \"port\": " + std::to_string(port) +
          ", \"node-commandline-flags\": \"--max-old-space-size=32\"}");
  Package("hog", "index.js", R"(qor.events.delayShutdown = true;
qor.events.add('serverShutdown', () => {
  setTimeout(() => { console.log('hog: saved'); qor.events.delayShutdown = false; }, 1);
});
const kept = [];
setTimeout(() => {
  for (let i = 0; i < 60; ++i) kept.push(new Array(100000).fill(1.5));
  console.log('hog: kept ' + kept.length);
}, 1);
)");
  zavo_test::ServerProcess server(kServer, dir.Path());
  EXPECT_EQ(server.Finish(), 0) << server.Output();
  const std::string& out = server.Output();
  const std::size_t full =
      out.find("\033[31m[ERROR] \033[0mThe scripts have run out of memory (heap limit 32 MB): the server shuts down.\n"
               "\033[33m[INFO] \033[0mShutting down the server...\n");
  ASSERT_NE(full, std::string::npos) << out;
  const std::size_t kept = out.find("hog: kept 60\n", full);
  ASSERT_NE(kept, std::string::npos) << out;
  const std::size_t saved = out.find("hog: saved\n", kept);
  ASSERT_NE(saved, std::string::npos) << out;
  EXPECT_NE(out.find("The server has been terminated.\n", saved), std::string::npos) << out;
}

// A package that never stops filling the heap, at load or later with a player
// on: the scripts cannot run any more, but the server still prints its
// shutdown lines, tells the player and disconnects him (as the owner's
// setting asks), and ends with the status the console line names; no
// script's shutdown listener runs.
TEST_F(PackageErrors, AHeapFilledForGoodStopsTheServerWithoutTheScripts) {
  constexpr char kHog[] = R"(qor.events.delayShutdown = true;
qor.events.add('serverShutdown', () => console.log('hog: shutdown listener runs'));
const kept = [];
const hog = () => { for (;;) kept.push(new Array(100000).fill(1.5)); };
)";
  struct Case {
    const char* name;
    const char* start;  // what starts the allocation
    bool withPlayer;
  };
  const Case cases[] = {
      {"at load", "hog();\n", false},
      {"in a command", "qor.events.addCommand('hog', () => hog());\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t gamePort = zavo_test::FreeGamePort();
    zavo_test::ScratchDir scratch;
    // The players are disconnected at shutdown, not left to time out.
    PrepareServer(scratch, "{\"name\": \"Hog\", \"port\": " + std::to_string(gamePort) +
                               ", \"kick-players-on-shutdown\": true"
                               ", \"node-commandline-flags\": \"--max-old-space-size=32\"}");
    AddPackage(scratch, "hog", "index.js", std::string(kHog) + c.start);

    zavo_test::ServerProcess server(kServer, scratch.Path());
    zavo_bot::Bot ann;
    if (c.withPlayer) {
      ASSERT_TRUE(server.WaitFor("The server is ready to accept connections.\n")) << server.Output();
      ASSERT_TRUE(zavo_test::JoinAs(ann, gamePort, "Ann")) << server.Output();
      ann.Send(zavo_bot::EncodeCommand(u"hog"));
    }
    EXPECT_EQ(server.Finish(), 3) << server.Output();
    const std::string& out = server.Output();
    const std::size_t full = out.find(
        "\033[31m[ERROR] \033[0mThe scripts have run out of memory (heap limit 32 MB): the server shuts down.\n"
        "\033[33m[INFO] \033[0mShutting down the server...\n");
    ASSERT_NE(full, std::string::npos) << out;
    const std::size_t stop = out.find(
        "\033[31m[ERROR] \033[0mThe scripts have run out of memory for good: the server shuts down without them and "
        "ends with status 3.\n",
        full);
    ASSERT_NE(stop, std::string::npos) << out;
    EXPECT_NE(out.find("\033[32m[DONE] \033[0mThe server has been terminated.\n", stop), std::string::npos) << out;
    EXPECT_EQ(out.find("hog: shutdown listener runs"), std::string::npos) << out;
    if (c.withPlayer) {
      const std::optional<zavo_bot::Message> chat = ann.WaitFor(zavo_bot::server::kChat);
      ASSERT_TRUE(chat) << out;
      const auto* line = std::get_if<zavo_bot::ChatLine>(&chat->body);
      EXPECT_EQ(line != nullptr ? line->text : "(malformed)", "The server is being terminated.");
      EXPECT_TRUE(ann.WaitClosed());
    }
  }
}

// A package's process.exit(code): the ordered shutdown, its saves waited for,
// then the server ends with that code; called again from the shutdown's own
// listeners, it ends the scripts' delay of it.
TEST_F(PackageErrors, ProcessExitShutsTheServerDownInOrderWithItsCode) {
  struct Case {
    const char* name;
    const char* onShutdown;  // the package's serverShutdown listener
    const char* last;        // the package's last line before the end line
    int status;
  };
  const Case cases[] = {
      {"saves, then ends the delay",
       "setTimeout(() => { console.log('quitter: saved'); qor.events.delayShutdown = false; }, 1);",
       "quitter: saved\n", 5},
      {"exits again", "setTimeout(() => { console.log('quitter: exits again'); process.exit(6); }, 1);",
       "quitter: exits again\n", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zavo_test::ScratchDir scratch;
    PrepareServer(scratch, "{\"name\": \"Quitter\", \"port\": " + std::to_string(zavo_test::FreeGamePort()) + "}");
    AddPackage(scratch, "quitter", "index.js",
               std::string("qor.events.delayShutdown = true;\n"
                           "qor.events.add('serverShutdown', () => {\n") +
                   c.onShutdown + "\n});\nsetTimeout(() => process.exit(5), 1);\n");
    zavo_test::ServerProcess server(kServer, scratch.Path());
    EXPECT_EQ(server.Finish(), c.status) << server.Output();
    const std::string& out = server.Output();
    const std::size_t begun = out.find("\033[33m[INFO] \033[0mShutting down the server...\n");
    ASSERT_NE(begun, std::string::npos) << out;
    const std::size_t last = out.find(c.last, begun);
    ASSERT_NE(last, std::string::npos) << out;
    EXPECT_NE(out.find("\033[32m[DONE] \033[0mThe server has been terminated.\n", last), std::string::npos) << out;
  }
}

}  // namespace
