// What a started server holds in memory follows what its players use, not the
// slots it was given: the per-player tables and the transport's records of
// slots nobody has taken cost next to nothing until they are used.

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "server/FreePort.h"
#include "server/ScratchDir.h"
#include "server/plugins/ServerProcess.h"

namespace {

// The process's resident memory in KiB (VmRSS), 0 when unreadable.
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

TEST(StartMemory, AServerStartsSmallWhateverItsMaxPlayers) {
  // Slot tables made whole at start-up took ~0.1 MB per slot: 440 MB at 4,000.
  constexpr long kLimitKiB = 200 * 1024;
  for (int maxPlayers : {1000, 4000}) {
    zavo_test::ScratchDir dir;
    const std::uint16_t port = zavo_test::FreeGamePort();
    dir.Write("conf.json", "{\"enable-nodejs\": false, \"maxplayers\": " + std::to_string(maxPlayers) +
                               ", \"port\": " + std::to_string(port) + "}");
    zavo_test::ServerProcess server(ZAVO_SERVER_EXE, dir.Path());
    ASSERT_TRUE(server.WaitFor("The server is ready to accept connections.\n")) << server.Output();
    const long resident = ResidentKiB(server.Pid());
    EXPECT_GT(resident, 0) << maxPlayers;
    EXPECT_LT(resident, kLimitKiB) << "maxplayers " << maxPlayers << ": " << resident / 1024 << " MB";
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Finish(), 0) << server.Output();
  }
}

}  // namespace
