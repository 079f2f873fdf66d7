// Start-up scan of a 256 MiB client packages folder with the start-up cache
// on: a first start (every file read, packaged, compressed, encrypted and
// written to the cache) against a restart that finds every file in the
// cache, in the same run.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "SyntheticTables.h"
#include "server/ServerConfig.h"
#include "server/resources/ResourceTransfer.h"
#include "tests/server/ScratchDir.h"

namespace {

namespace fs = std::filesystem;
using server::ResourceTransfer;

constexpr std::size_t kFiles = 64;
constexpr std::size_t kFileBytes = 4u << 20;  // 64 x 4 MiB = 256 MiB

struct Folder {
  zavo_test::ScratchDir dir;
  std::unique_ptr<qor::ServerConfig> config;

  Folder() {
    fs::current_path(dir.Path());
    fs::create_directories("bin");
    zavo_tools::WriteSyntheticTables("bin/enc.dat");
    // Half random, half script text, as client packages mix them.
    std::mt19937 random(1);
    const char text[] = "mp.events.add('playerJoin', (player) => { player.outputChatBox('hello'); });\n";
    std::string bytes(kFileBytes, '\0');
    for (std::size_t f = 0; f < kFiles; ++f) {
      for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (i / 4096) % 2 ? static_cast<char>(random()) : text[i % (sizeof text - 1)];
      const fs::path path = fs::path("client_packages") / ("part" + std::to_string(f / 16)) /
                            ("file" + std::to_string(f) + ".js");
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << bytes;
    }
    std::ofstream("conf.json") << R"({"enable-nodejs": false, "enable-resource-fastboot-cache": true})";
    config = std::make_unique<qor::ServerConfig>("conf.json");
  }
};

Folder& Shared() {
  static Folder folder;
  return folder;
}

void BM_FirstStart(benchmark::State& state) {
  Shared();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all("resources_fastcache");
    state.ResumeTiming();
    ResourceTransfer::GetInstance()->Scan("client_packages");
    // The large files are then sealed in the background, after the start;
    // each start here begins with none of that left.
    state.PauseTiming();
    ResourceTransfer::GetInstance()->WaitForSealing();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * kFileBytes));
}
BENCHMARK(BM_FirstStart)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CacheHitRestart(benchmark::State& state) {
  Shared();
  ResourceTransfer::GetInstance()->Scan("client_packages");  // the cache is there
  ResourceTransfer::GetInstance()->WaitForSealing();
  for (auto _ : state) {
    ResourceTransfer::GetInstance()->Scan("client_packages");
    state.PauseTiming();
    ResourceTransfer::GetInstance()->WaitForSealing();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * kFileBytes));
}
BENCHMARK(BM_CacheHitRestart)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
