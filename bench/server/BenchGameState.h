#pragma once
// What the server benchmarks share: a configuration with a given number of
// player slots, read from a scratch directory, and the game state sized by
// it, with the start-up lines kept off the benchmark's output.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "server/ServerConfig.h"
#include "server/world/GameState.h"

namespace zavo_bench {

// The configuration stays loaded for as long as the result lives.
inline std::unique_ptr<qor::ServerConfig> LoadGameState(int maxPlayers) {
  std::string dir = (std::filesystem::temp_directory_path() / "zavo-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  std::ofstream(dir + "/conf.json") << R"({"maxplayers": )" << maxPlayers << "}";
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::ostringstream quiet;
  std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
  auto config = std::make_unique<qor::ServerConfig>("conf.json");
  qor::InitializeGameState(qor::WorldState::GetInstance());
  std::cout.rdbuf(old);
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
  return config;
}

}  // namespace zavo_bench
