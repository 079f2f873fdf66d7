// The server executable scans its client packages at start, as an owner runs
// it: in a directory of its own, console output read from a pipe.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "server/FreePort.h"
#include "server/ScratchDir.h"

namespace {

constexpr char kServer[] = ZAVO_SERVER_EXE;

std::string Config() {
  return R"({"enable-nodejs": false, "port": )" + std::to_string(zavo_test::FreeGamePort()) + "}";
}

struct ServerRun {
  std::string output;
  int status = -1;  // exit status, or -1 when the test stopped the server
};

// Starts the server in `dir` and reads its output until it ends, stopping it
// with SIGTERM once `ready` holds.
template <typename Ready>
ServerRun RunServer(const zavo_test::ScratchDir& dir, Ready ready) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    if (chdir(dir.Path().c_str()) != 0) _exit(127);
    setenv("ZAVO_ERROR_PAUSE_MS", "0", 1);
    execl(kServer, kServer, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  ServerRun run;
  bool stopped = false;
  bool closed = false;
  // A generous bound on waiting, only so that a hung server fails the test.
  for (int polls = 0; polls < 1200; ++polls) {
    if (!stopped && ready()) {
      kill(pid, SIGTERM);
      stopped = true;
    }
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) == 0) continue;
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) {
      closed = true;  // the server closed its output: it is exiting
      break;
    }
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  if (!closed) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "server did not end";
    return run;
  }
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!stopped && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

TEST(PackageScanProcessTest, AStartWithAnEmptyFolderPublishesAnEmptyListWithoutCipherTables) {
  zavo_test::ScratchDir dir;
  dir.Write("conf.json", Config());
  const std::filesystem::path listCache = dir.Path() / "client_packages" / ".listcache";
  const ServerRun run = RunServer(dir, [&] { return std::filesystem::exists(listCache); });
  EXPECT_EQ(run.status, -1) << run.output;
  EXPECT_EQ(std::filesystem::file_size(listCache), 159u);
  EXPECT_EQ(dir.Read("client_packages/.listcache").substr(0, 15),
            std::string("\x2D\x6E\x3E\x05\x01\0\0\0\0\0\0\0\0\0\0", 15));
  EXPECT_EQ(run.output.find("FATAL"), std::string::npos);
}

TEST(PackageScanProcessTest, AStartWithFilesButNoCipherTablesStopsWithStatus1) {
  zavo_test::ScratchDir dir;
  dir.Write("conf.json", Config());
  std::filesystem::create_directory(dir.Path() / "client_packages");
  dir.Write("client_packages/index.js", "mp.events.add()");
  const ServerRun run = RunServer(dir, [] { return false; });
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("FATAL ERROR: ZAVO Multiplayer package is not complete. Server reinstallation might be "
                            "required to fix this error.\n"),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "client_packages" / ".listcache"));
}

}  // namespace
