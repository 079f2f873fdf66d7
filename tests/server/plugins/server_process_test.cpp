// The server executable as an owner runs it, with a real plug-in in its
// plugins folder: the start banner, the loading lines, the plug-in's view of
// the configuration and of the tick rate, and the shutdown on signals.

#include <elf.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "server/FreePort.h"
#include "server/ScratchDir.h"
#include "server/common/Console.h"
#include "server/plugins/GameClient.h"
#include "server/plugins/ServerProcess.h"

namespace {

namespace fs = std::filesystem;
using qor::console::kDone;
using qor::console::kError;
using qor::console::kInfo;

constexpr char kServer[] = ZAVO_SERVER_EXE;

const std::uint16_t kPort = zavo_test::FreeGamePort();
const std::string kPortText = std::to_string(kPort);

// The banner for Config() below, byte for byte.
const std::string kBanner =
    "\033[33m[INFO] \033[0mStarting ZAVO Multiplayer server...\n\033[0m"
    "\033[33m\n[============================================================]\n\033[33m\033[33m||\n\033[33m||"
    "\033[33m\tMaxPlayers\t\t\033[0m50"
    "\033[33m\n||\tSync rate\t\t\033[0m40ms"
    "\033[33m\n||\tName\t\t\t\033[0mPlug-in test server"
    "\033[33m\n||\tGamemode\t\t\033[0mfreeroam"
    "\033[33m\n||\tStreaming distance\t\033[0m300"
    "\033[33m\n||\tAnnouncement\t\t\033[0mdisabled"
    "\033[33m\n||\tVoice chat\t\t\033[0mdisabled"
    "\033[33m\n||\tAddress\t\t\t\033[0m127.0.0.1:" + kPortText +
    "\033[33m\n||\tConnection limits\t\033[0mdisabled"
    "\033[33m\n||\tNodeJS\t\t\t\033[0mdisabled"
    "\033[33m\n||\tC#\t\t\t\033[0mdisabled"
    "\033[33m\n||\n[============================================================]\n\n\033[0m\n";

std::string Config(const std::string& extra = "") {
  return "{\n\"maxplayers\": 50,\n\"name\": \"Plug-in test server\",\n\"stream-distance\": 300.0,\n"
         "\"enable-nodejs\": false,\n\"port\": " + kPortText + ",\n\"fixture-number\": 42,\n\"fixture-greeting\": \"hello\"" +
         extra + "\n}";
}

class ServerProcessTest : public ::testing::Test {
 protected:
  zavo_test::ScratchDir dir;

  void Prepare(const std::string& config, bool withPlugin = true) {
    dir.Write("conf.json", config);
    if (withPlugin) {
      fs::create_directory(dir.Path() / "plugins");
      fs::copy_file(FIXTURE_RECORDER, dir.Path() / "plugins" / "recorder.so");
    }
  }
};

// The download service's start lines for an empty packages folder.
std::string ServiceLines() {
  return std::string(kDone) + "Started resource transfer server at " + std::to_string(kPort + 1) + " port.\n" +
         kDone + "Client-side packages weight: \033[33m0.000000 MB\033[0m (uncompressed: \033[33m0.000000 MB\033[0m).\n";
}

// The download service, then the game port, open once the plug-ins are loaded.
std::string NetworkLines() {
  return ServiceLines() + kInfo + "Initializing networking..." + kDone + "Networking has been started: (IPv4-only) at 0.0.0.0:" +
         kPortText + "\n" + kDone + "The server is ready to accept connections.\n";
}

std::string StartLines() {
  return kBanner + kInfo + "Loading server plugins...\n" + kInfo + "Loading recorder.so plugin...\n" +
         "recorder.so: config 42 hello\n" + kDone + "Plugin recorder.so loaded!\n" + NetworkLines();
}

TEST_F(ServerProcessTest, FirstSignalShutsDownInOrder) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    Prepare(Config());
    zavo_test::ServerProcess server(kServer, dir.Path());
    ASSERT_TRUE(server.WaitFor("recorder.so: first tick\n")) << server.Output();
    server.Signal(signal);
    EXPECT_EQ(server.Finish(), 0);
    EXPECT_EQ(server.Output(), StartLines() + "recorder.so: first tick\n" + kInfo + "Shutting down the server...\n" +
                                   "recorder.so: serverShutdown\n" + kDone + "The server has been terminated.\n");
    fs::remove_all(dir.Path() / "plugins");
  }
}

TEST_F(ServerProcessTest, SecondSignalEndsTheProcessAtOnce) {
  Prepare(Config(",\n\"fixture-block-shutdown\": 1"));
  zavo_test::ServerProcess server(kServer, dir.Path());
  ASSERT_TRUE(server.WaitFor("recorder.so: first tick\n")) << server.Output();
  server.Signal(SIGINT);
  ASSERT_TRUE(server.WaitFor("recorder.so: blocking shutdown\n")) << server.Output();
  server.Signal(SIGINT);
  EXPECT_EQ(server.Finish(), 0);
  EXPECT_EQ(server.Output(), StartLines() + "recorder.so: first tick\n" + kInfo + "Shutting down the server...\n" +
                                 "recorder.so: serverShutdown\n" + "recorder.so: blocking shutdown\n" + kInfo +
                                 "Forcefully terminating the server...\n");
}

TEST_F(ServerProcessTest, SignalDuringPluginLoadingSkipsTheLoop) {
  Prepare(Config(",\n\"fixture-signal-at-init\": 1"));
  zavo_test::ServerProcess server(kServer, dir.Path());
  EXPECT_EQ(server.Finish(), 0);
  EXPECT_EQ(server.Output(), kBanner + kInfo + "Loading server plugins...\n" + kInfo +
                                 "Loading recorder.so plugin...\n" + "recorder.so: config 42 hello\n" + kInfo +
                                 "Shutting down the server...\n" + kDone + "Plugin recorder.so loaded!\n" +
                                 NetworkLines() + "recorder.so: serverShutdown\n" + kDone + "The server has been terminated.\n");
}

// The plug-in stops the server itself after a number of ticks and reports
// how long they took: ticks can never come faster than the configured rate.
TEST_F(ServerProcessTest, TicksFollowTheConfiguredRate) {
  constexpr int kTicks = 21;
  constexpr int kRateMs = 30;
  Prepare(Config(",\n\"script-tick-rate\": " + std::to_string(kRateMs) +
                 ",\n\"fixture-stop-after-ticks\": " + std::to_string(kTicks)));
  zavo_test::ServerProcess server(kServer, dir.Path());
  EXPECT_EQ(server.Finish(), 0);
  std::smatch m;
  const std::string output = server.Output();
  ASSERT_TRUE(std::regex_search(output, m, std::regex("recorder.so: 21 ticks in ([0-9]+) ms\n"))) << output;
  // Each gap is more than the rate in whole clock milliseconds. The plug-in's
  // own clock reading of the first tick may come late (the thread can be
  // preempted between the loop's clock reading and the call), hence a tenth of
  // slack; a loop that ignored the setting would tick every few milliseconds.
  EXPECT_GE(std::stol(m[1]), (kTicks - 1) * kRateMs * 9 / 10);
  EXPECT_NE(output.find(std::string(kDone) + "The server has been terminated.\n"), std::string::npos);
}

TEST_F(ServerProcessTest, MissingPluginFolderIsCreatedSilently) {
  Prepare(Config(), /*withPlugin=*/false);
  zavo_test::ServerProcess server(kServer, dir.Path());
  ASSERT_TRUE(server.WaitFor(kBanner));
  ASSERT_TRUE(server.WaitFor(NetworkLines())) << server.Output();
  EXPECT_TRUE(fs::is_directory(dir.Path() / "plugins"));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Finish(), 0);
  EXPECT_EQ(server.Output(), kBanner + NetworkLines() + kInfo + "Shutting down the server...\n" + kDone +
                                 "The server has been terminated.\n");
}

// A plug-in may use the run-time types of the entity interfaces: the server
// exports the type information the plug-in headers refer to (what the plug-in
// sees of a real entity is tested in the pool tests).
TEST_F(ServerProcessTest, APlugInUsingRuntimeTypesLoads) {
  Prepare(Config(), /*withPlugin=*/false);
  fs::create_directory(dir.Path() / "plugins");
  fs::copy_file(FIXTURE_RTTI, dir.Path() / "plugins" / "rtti.so");
  zavo_test::ServerProcess server(kServer, dir.Path());
  EXPECT_TRUE(server.WaitFor(std::string("rtti.so: N4zavo7IObjectE N4zavo8IVehicleE\n") + kDone + "Plugin rtti.so loaded!\n"))
      << server.Output();
  server.Signal(SIGINT);
  EXPECT_EQ(server.Finish(), 0);
}

// What an owner may find in plugins/ after an interrupted upload or a
// mistake. None of it may end the start (a library cut short used to be
// mapped past its end and kill the process with SIGBUS): each gets the
// refusal, the plug-in beside them still loads, and the server serves.
TEST_F(ServerProcessTest, DamagedPluginFilesAreRefusedAndTheServerServes) {
  std::ifstream in(FIXTURE_RECORDER, std::ios::binary);
  const std::string library{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto patched = [&](std::size_t at, std::string bytes) { return std::string(library).replace(at, bytes.size(), bytes); };
  // Where the last byte the loader maps from the file lies.
  Elf64_Ehdr header;
  std::memcpy(&header, library.data(), sizeof header);
  std::size_t mappedEnd = 0;
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr entry;
    std::memcpy(&entry, library.data() + header.e_phoff + i * sizeof entry, sizeof entry);
    if (entry.p_type == PT_LOAD) mappedEnd = std::max<std::size_t>(mappedEnd, entry.p_offset + entry.p_filesz);
  }
  ASSERT_GT(mappedEnd, 3000u);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> files = {
      {"empty.so", ""},
      {"cut100.so", library.substr(0, 100)},    // inside the program headers
      {"cut3000.so", library.substr(0, 3000)},  // headers whole, segments cut
      {"onebyteshort.so", library.substr(0, mappedEnd - 1)},
      {"text.so", "#!/bin/sh\necho this is no library\n"},
      {"arm.so", patched(offsetof(Elf64_Ehdr, e_machine), std::string{char(EM_AARCH64), 0})},
      {"elf32.so", patched(EI_CLASS, std::string{char(ELFCLASS32)})},
      {"exec.so", patched(offsetof(Elf64_Ehdr, e_type), std::string{char(ET_EXEC), 0})},
  };
  Prepare(Config());
  const fs::path plugins = dir.Path() / "plugins";
  for (const Case& c : files) std::ofstream(plugins / c.name, std::ios::binary) << c.bytes;
  fs::create_directory(plugins / "folder.so");
  ASSERT_EQ(mkfifo((plugins / "fifo.so").c_str(), 0600), 0);
  std::vector<std::string> refused{"folder.so", "fifo.so"};
  for (const Case& c : files) refused.push_back(c.name);

  zavo_test::ServerProcess server(kServer, dir.Path());
  ASSERT_TRUE(server.WaitFor(std::string(kDone) + "The server is ready to accept connections.\n")) << server.Output();
  for (const std::string& name : refused) {
    EXPECT_NE(server.Output().find(std::string(kInfo) + "Loading " + name + " plugin...\n" + kError + "Plugin " + name +
                                   " is not supported.\n"),
              std::string::npos)
        << name << "\n" << server.Output();
  }
  EXPECT_NE(server.Output().find(std::string(kDone) + "Plugin recorder.so loaded!\n"), std::string::npos);
  {
    zavo_test::GameClient client;
    EXPECT_EQ(client.Connect(kPort), ID_CONNECTION_REQUEST_ACCEPTED);
  }
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Finish(), 0) << server.Output();
}

}  // namespace
