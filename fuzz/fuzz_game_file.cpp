// A client package file as a scan hands it to the packager: `.vdx` archives
// (header, entry table, name table, nested archives) are walked and their
// tables of contents re-encrypted in memory; other kinds are counted or
// blanked. The input's first byte picks the file's path (kind and folder),
// the rest is the file, in a buffer of exactly its size. Synthetic cipher
// tables stand in for bin/enc.dat.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

#include "ScratchFolder.h"
#include "SyntheticTables.h"
#include "server/resources/VdxEncryptor.h"

namespace {

const char* const kPaths[] = {
    "client_packages/game_resources/dlcpacks/a.vdx", "client_packages/game_resources/x.vdx",
    "client_packages/dlc.vdx", "client_packages/game_resources/t.ytd", "client_packages/plugin.dll",
    "client_packages/tool.exe", "client_packages/readme", "client_packages/game_resources/.y",
};

// The packager reads bin/enc.dat of the working directory once; the fuzzer
// itself names its corpus folders relative to the directory it started in.
bool LoadTablesOnce() {
  const std::filesystem::path& folder = fuzz::ScratchFolder("game_file");
  std::filesystem::create_directories(folder / "bin");
  const std::filesystem::path started = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  const bool loaded = zavo_tools::WriteSyntheticTables("bin/enc.dat") && qor::mods::VdxEncryptor::LoadTables();
  std::filesystem::current_path(started);
  return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool loaded = LoadTablesOnce();
  if (!loaded) std::abort();
  if (size == 0) return 0;
  const std::string path = kPaths[data[0] % std::size(kPaths)];
  const std::size_t length = size - 1;
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[length + (length == 0)]);
  std::copy(data + 1, data + size, bytes.get());
  qor::mods::SizeWarnings warnings;
  qor::mods::PoolCounts counts;
  qor::mods::ProcessGameFile(nullptr, bytes.get(), length, path, data[0] & 0x80 ? 1 : 1u << 20, warnings, &counts);
  return 0;
}
