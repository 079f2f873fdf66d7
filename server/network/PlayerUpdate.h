#pragma once
// The streaming step of the world, once per stream interval: vehicles are
// moved ahead along their velocity (when prediction is on), every vehicle and
// ready player is filed into its grid cell, one streaming pass runs for every
// player (on the flush pool's workers and the waiting main thread, or on the
// main thread alone), and the vehicles go back to their real positions, also when
// a pass throws. Qor::Player::Update runs the process-wide instance.

#include <cstddef>
#include <cstdint>

#include "server/network/StreamingPass.h"

namespace thread {
class Pool;
}

namespace qor {

class ServerConfig;

struct PlayerUpdateSettings {
  StreamingSettings streaming;
  float predictionSeconds = 0.0f;
  bool parallel = false;  // chunks on the pool (needs more than one worker)
  bool grid = true;       // grid pass, else full pass
  int chunks = 4;         // below 1 counts as 1

  // The settings of the loaded configuration (defaults without one) for a
  // pool of `poolThreads` workers.
  static PlayerUpdateSettings FromConfig(const ServerConfig* config, std::size_t poolThreads);
};

// Prediction is worth applying from this many seconds on (a 1 ms setting
// leaves it off).
inline constexpr float kMinPredictionSeconds = 0.001f;

// Moves every live vehicle `seconds` ahead along its velocity for as long as
// it lives (nothing for `seconds` not above kMinPredictionSeconds); its
// destruction puts them back, also when a pass throws.
class VehiclePrediction {
 public:
  explicit VehiclePrediction(float seconds);
  ~VehiclePrediction();
  VehiclePrediction(const VehiclePrediction&) = delete;
  VehiclePrediction& operator=(const VehiclePrediction&) = delete;

 private:
  bool on_;
};

// The size of each of at most `chunks` equal chunks of `count` players (the
// last may be smaller; below 1 chunk counts as 1).
inline std::size_t ChunkSize(std::size_t count, int chunks) {
  const std::size_t n = chunks < 1 ? 1 : static_cast<std::size_t>(chunks);
  return (count + n - 1) / n;
}

// Calls visit(first, end) for each chunk of `count` players split into at
// most `chunks` equal chunks: 10 players in 4 give [0, 3) [3, 6) [6, 9)
// [9, 10).
template <class Visit>
void ForEachChunk(std::size_t count, int chunks, Visit&& visit) {
  const std::size_t size = ChunkSize(count, chunks);
  for (std::size_t first = 0; first < count; first += size) visit(first, first + size < count ? first + size : count);
}

// A parallel run cuts the players into this many slices per chunk: the
// chunks' workers and the waiting main thread take them one at a time, so a
// worker the host deschedules holds back one small slice, not a chunk.
inline constexpr int kSlicesPerChunk = 32;

class PlayerUpdate {
 public:
  // Wait ids the scheduler watchdog reports for the two kinds of chunk.
  static constexpr std::uint64_t kGridWaitId = 0;
  static constexpr std::uint64_t kFullWaitId = 1;

  // `pool` runs the chunks when the settings ask for parallel passes.
  PlayerUpdate(const PlayerUpdateSettings& settings, thread::Pool* pool);

  // One run when `now` (milliseconds) has reached the next run time; false
  // between runs. Runs do not catch up: the next is one interval after this.
  bool Run(std::uint64_t now);

  const PlayerUpdateSettings& Settings() const { return settings_; }

 private:
  void RunPasses(std::uint64_t now);

  PlayerUpdateSettings settings_;
  thread::Pool* pool_;
  std::uint64_t nextRun_ = 0;
};

}  // namespace qor
