#pragma once
// A server run from start to end, for tests about a start that ends by
// itself or that they stop at a chosen point: its whole output and its exit
// status.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "server/plugins/ServerProcess.h"

namespace zavo_test {

struct ServerRun {
  std::string output;
  int status = -1;  // exit status, or -1 when the test stopped the server
};

// Runs the server in `directory` with `arguments` until it ends, asking it to
// stop (SIGTERM) once `stop` holds for the output so far. A server that goes
// silent without ending is killed and fails the test.
inline ServerRun RunServer(const std::filesystem::path& executable, const std::filesystem::path& directory,
                           std::vector<std::string> arguments,
                           const std::function<bool(const std::string& output)>& stop) {
  ServerProcess server(executable, directory, std::move(arguments));
  const bool stopped = server.WaitUntil([&] { return stop(server.Output()); });
  if (stopped) server.Signal(SIGTERM);
  const int status = server.Finish();
  if (!server.Ended()) ADD_FAILURE() << "server went silent without exiting";
  return {server.Output(), stopped ? -1 : status};
}

}  // namespace zavo_test
