// The server executable scans its client packages at start, as an owner runs
// it: in a directory of its own, console output read from a pipe.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "server/FreePort.h"
#include "server/ScratchDir.h"
#include "server/plugins/RunToEnd.h"

namespace {

// Runs the built server program in a scratch directory with a minimal configuration and judges it
// by its exit status, its output and the list cache it leaves. RunServer takes a predicate that
// ends the wait: one test stops once the list cache exists, the other lets the server quit by
// itself.
constexpr char kServer[] = ZAVO_SERVER_EXE;

// Each call asks for a free port, so a run doesn't depend on a fixed one.
std::string Config() {
  return R"({"enable-nodejs": false, "port": )" + std::to_string(zavo_test::FreeGamePort()) + "}";
}

using zavo_test::ServerRun;

TEST(PackageScanProcessTest, AStartWithAnEmptyFolderPublishesAnEmptyListWithoutCipherTables) {
  zavo_test::ScratchDir dir;
  dir.Write("conf.json", Config());
  const std::filesystem::path listCache = dir.Path() / "client_packages" / ".listcache";
  const ServerRun run = zavo_test::RunServer(kServer, dir.Path(), {},
                                             [&](const std::string&) { return std::filesystem::exists(listCache); });
  // The server is still running when the predicate ends the wait, unlike the status 1 below.
  EXPECT_EQ(run.status, -1) << run.output;
  EXPECT_EQ(std::filesystem::file_size(listCache), 159u);
  // The length 15 is explicit because the text contains zeros.
  EXPECT_EQ(dir.Read("client_packages/.listcache").substr(0, 15),
            std::string("\x2D\x6E\x3E\x05\x01\0\0\0\0\0\0\0\0\0\0", 15));
  EXPECT_EQ(run.output.find("FATAL"), std::string::npos);
}

TEST(PackageScanProcessTest, AStartWithFilesButNoCipherTablesStopsWithStatus1) {
  zavo_test::ScratchDir dir;
  dir.Write("conf.json", Config());
  std::filesystem::create_directory(dir.Path() / "client_packages");
  dir.Write("client_packages/index.js", "mp.events.add()");
  const ServerRun run = zavo_test::RunServer(kServer, dir.Path(), {}, [](const std::string&) { return false; });
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("FATAL ERROR: ZAVO Multiplayer package is not complete. Server reinstallation might be "
                            "required to fix this error.\n"),
            std::string::npos)
      << run.output;
  // A failed scan leaves no list behind.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "client_packages" / ".listcache"));
}

}  // namespace
