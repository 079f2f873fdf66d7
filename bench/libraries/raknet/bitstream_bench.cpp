// Cost of building and parsing messages with the bit stream: a typical sync
// message of a dozen mixed fields at unaligned positions, and the compressed
// integer forms.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "raknet/BitStream.h"
#include "raknet/BitStreamView.h"

namespace {

// Times writing and reading of one fixed sync message, then of 1024 compressed integers. WriteSync
// and ReadSync have no field tags between them, so they must list the same fields, types and float
// ranges in the same order; SyncFields supplies the values written and receives those read. Each
// benchmark prepares its input before the timed loop and reuses it, so only the stream work is
// measured.
struct SyncFields {
  std::uint16_t playerId = 17;
  std::uint16_t flags = 0x2D;
  bool onGround = true;
  bool aiming = false;
  float x = 1234.5f, y = -987.25f, z = 31.0f;
  float heading = 1.25f;
  std::uint32_t weapon = 0xA2719263;
  std::uint16_t ammo = 250;
  std::uint8_t health = 200;
  std::uint8_t armour = 50;
  std::uint32_t tick = 123456;
};

// The header and the two 16-bit fields fill whole bytes. The two bools then take one bit each, so
// the floats and everything after them start off a byte boundary.
void WriteSync(RakNet::BitStream& s, const SyncFields& f) {
  s.WriteGameMessageHeader(static_cast<std::uint16_t>(138));
  s.Write(f.playerId);
  s.Write(f.flags);
  s.Write(f.onGround);
  s.Write(f.aiming);
  s.Write(f.x);
  s.Write(f.y);
  s.Write(f.z);
  s.WriteFloat16(f.heading, -3.1416f, 3.1416f);
  s.Write(f.weapon);
  s.WriteCompressed(f.ammo);
  s.Write(f.health);
  s.Write(f.armour);
  s.WriteCompressed(f.tick);
}

// Skips the three header bytes without checking the message id. The && chain stops at the first
// read that fails, so the fields after it keep the values they had.
bool ReadSync(RakNet::BitStreamView& v, SyncFields& f) {
  v.IgnoreBytes(3);
  return v.Read(f.playerId) && v.Read(f.flags) && v.Read(f.onGround) && v.Read(f.aiming) && v.Read(f.x) &&
         v.Read(f.y) && v.Read(f.z) && v.ReadFloat16(f.heading, -3.1416f, 3.1416f) && v.Read(f.weapon) &&
         v.ReadCompressed(f.ammo) && v.Read(f.health) && v.Read(f.armour) && v.ReadCompressed(f.tick);
}

void BM_WriteSyncMessage(benchmark::State& state) {
  const SyncFields fields;
  RakNet::BitStream s;
  for (auto _ : state) {
    // Without the reset every iteration would append another message, and the byte count taken
    // after the loop would no longer be the size of one.
    s.Reset();
    WriteSync(s, fields);
    benchmark::DoNotOptimize(s.GetData());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.GetNumberOfBytesUsed());
}
BENCHMARK(BM_WriteSyncMessage);

void BM_ReadSyncMessage(benchmark::State& state) {
  RakNet::BitStream s;
  WriteSync(s, SyncFields{});
  std::vector<unsigned char> packet(s.GetData(), s.GetData() + s.GetNumberOfBytesUsed());
  SyncFields out;
  for (auto _ : state) {
    // A new view starts at the first bit again; the packet itself is never changed, so one copy
    // serves the whole run.
    RakNet::BitStreamView v(packet.data(), static_cast<unsigned>(packet.size()));
    benchmark::DoNotOptimize(ReadSync(v, out));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(packet.size()));
}
BENCHMARK(BM_ReadSyncMessage);

// Compressed 32-bit values of mixed magnitudes (small counts to full range).
std::vector<std::uint32_t> MixedValues() {
  // The fixed seed gives the write and read benchmarks the same 1024 values in every run.
  std::mt19937 rng(7);
  std::vector<std::uint32_t> values(1024);
  // A second draw picks a shift of 0 to 31: 0 keeps the full range, 24 leaves at most 255, 31
  // leaves 0 or 1. Staying below 32 keeps the shift defined.
  for (auto& v : values) v = rng() >> (rng() % 32);
  return values;
}

void BM_WriteCompressed(benchmark::State& state) {
  const auto values = MixedValues();
  RakNet::BitStream s;
  for (auto _ : state) {
    s.Reset();
    for (std::uint32_t v : values) s.WriteCompressed(v);
    benchmark::DoNotOptimize(s.GetData());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_WriteCompressed);

void BM_ReadCompressed(benchmark::State& state) {
  const auto values = MixedValues();
  RakNet::BitStream s;
  for (std::uint32_t v : values) s.WriteCompressed(v);
  for (auto _ : state) {
    RakNet::BitStreamView v(s.GetData(), s.GetNumberOfBytesUsed());
    std::uint32_t out = 0;
    // Values have no fixed width in the stream, so each can be found only by reading those before
    // it.
    for (std::size_t i = 0; i < values.size(); ++i) v.ReadCompressed(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_ReadCompressed);

}  // namespace
