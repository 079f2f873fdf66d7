// Encoding of one 64 MiB client file: the whole step (hashing, zstd, padding,
// AES-CTR in 16 MiB chunks, parallel from 32 MiB, hashing what is sent) beside
// its parts, with one plain counter-mode pass over the buffer and zstd alone
// as the anchors, and the later move of the sent bytes into a file of their
// own.

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include "server/resources/ResourceTransfer.h"

namespace {

using server::ResourceTransfer;

constexpr std::size_t kFileBytes = 64u << 20;

// Half random, half repeated text: compresses about as well as script and
// asset mixes do.
const std::vector<std::uint8_t>& FileBytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> out(kFileBytes);
    std::mt19937 random(1);
    const char text[] = "mp.events.add('playerJoin', (player) => { player.outputChatBox('hello'); });\n";
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = (i / 4096) % 2 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(text[i % (sizeof text - 1)]);
    return out;
  }();
  return bytes;
}

const ResourceTransfer::FileKey kKey = ResourceTransfer::DeriveFileKey("client_packages/big.bin", 1);

// With the scratch buffer kept (1), zstd writes into pages made in the first
// run, as it does for every file of a scan after the first and as the zstd
// anchor does; without (0), every run pays for fresh pages, as the first file
// of a scan does.
void BM_EncodeFile(benchmark::State& state) {
  const auto& bytes = FileBytes();
  server::SentBytes kept;
  server::SentBytes* scratch = state.range(0) ? &kept : nullptr;
  for (auto _ : state) {
    // The scan hands over the buffer it read the file into; making it is
    // not part of the encoding.
    state.PauseTiming();
    server::SentBytes copy = server::SentBytes::Uninitialized(kFileBytes);
    std::memcpy(copy.data(), bytes.data(), kFileBytes);
    state.ResumeTiming();
    auto info = ResourceTransfer::EncodeFile("big.bin", std::move(copy), 0, false, false, 1, scratch);
    benchmark::DoNotOptimize(info);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

// What a served file's move into a file of its own costs (an in-memory one,
// 0, or an unlinked one in the temporary folder, 1): the background thread
// does it once a scan's set is served, off the encoding's path.
void BM_SealAfterwards(benchmark::State& state) {
  const auto& bytes = FileBytes();
  const std::filesystem::path folder = state.range(0) ? std::filesystem::temp_directory_path() : "";
  for (auto _ : state) {
    state.PauseTiming();
    auto sent = std::make_unique<server::SentBytes>(server::SentBytes::Uninitialized(kFileBytes));
    std::memcpy(sent->data(), bytes.data(), kFileBytes);
    state.ResumeTiming();
    sent->Seal(folder);
    state.PauseTiming();
    if (!sent->file()) state.SkipWithError("not sealed");
    sent.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

// Anchor: zstd at level 1 alone.
void BM_ZstdOnly(benchmark::State& state) {
  const auto& bytes = FileBytes();
  std::vector<std::uint8_t> out(ZSTD_compressBound(kFileBytes));
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZSTD_compress(out.data(), out.size(), bytes.data(), kFileBytes, 1));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

// Anchor: one counter-mode pass over the whole buffer on one thread.
void BM_EncryptOnePass(benchmark::State& state) {
  std::vector<std::uint8_t> buffer = FileBytes();
  for (auto _ : state) {
    ResourceTransfer::EncryptChunk(buffer.data(), buffer.data(), buffer.size(), kKey, 0);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

// The chunked encryption: 32 MiB and above runs its chunks in parallel, a
// buffer just below runs them inline.
void BM_EncryptInChunks(benchmark::State& state) {
  std::vector<std::uint8_t> buffer(FileBytes().begin(), FileBytes().begin() + state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(ResourceTransfer::EncryptInChunks(buffer.data(), buffer.data(), buffer.size(), kKey));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

BENCHMARK(BM_EncodeFile)->ArgName("scratch_kept")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SealAfterwards)->ArgName("in_folder")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZstdOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncryptOnePass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncryptInChunks)
    ->Arg(33554416)   // inline, two chunks
    ->Arg(kFileBytes)  // parallel, four chunks
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
