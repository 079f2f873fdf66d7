#pragma once
// The server's own scripts (the loader and the bootstrap), put into a test
// server's folder the way `make run` installs them, so every script-mode
// process test runs what owners run.

#include <filesystem>

namespace zavo_test {

// Copies bin/loader.mjs into `folder`, and bin/bt.js unless `withBootstrap`
// is false (a server folder without the bootstrap script).
inline void InstallShippedScripts(const std::filesystem::path& folder, bool withBootstrap = true) {
  const std::filesystem::path shipped = ZAVO_SOURCE_DIR "/server/scripting/bin";
  std::filesystem::create_directories(folder / "bin");
  std::filesystem::copy_file(shipped / "loader.mjs", folder / "bin/loader.mjs");
  if (withBootstrap) std::filesystem::copy_file(shipped / "bt.js", folder / "bin/bt.js");
}

}  // namespace zavo_test
