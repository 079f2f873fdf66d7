/*
 * Runs the world's streaming step once its interval has come due. The settings are settled once
 * from the configuration and the pool; each due run then moves vehicles to their predicted
 * positions, refiles the grid from those, streams over the live players and undoes the prediction
 * as the run's scope ends. The order matters: the grid and the passes must see the same moved
 * vehicles.
 */
#include "server/network/PlayerUpdate.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "server/ConfigKeys.h"
#include "server/ServerConfig.h"
#include "server/network/Executor.h"
#include "server/network/SendQueues.h"
#include "server/network/SyncDivider.h"
#include "server/world/EntityRegistry.h"
#include "server/world/Player.h"
#include "server/world/StreamingGrid.h"
#include "server/world/Vehicle.h"

namespace qor {

namespace {

constexpr int kDefaultChunks = 4;

// The flush pool's thread-count key: the chunks follow the workers.
constexpr std::uint64_t kFlushThreadsKey = 0x319c6fdbbb7392e4ULL;

// Every vehicle and every ready player into the cell of where it stands now
// (the predicted position of a vehicle). Players who are not ready stay out.
void RefreshGrid() {
  StreamingGrid& grid = StreamingGrid::GetInstance();
  EntityRegistry<Vehicle>::Get().ForEach([&](Vehicle* vehicle) {
    const _vector3<float>& at = vehicle->GetPosition();
    grid.MoveVehicle(*vehicle, at.x, at.y);
  });
  EntityRegistry<Player>::Get().ForEach([&](Player* player) {
    if (!player->IsReady()) return;
    const _vector3<float>& at = player->GetEffectivePosition();
    grid.MovePlayer(*player, at.x, at.y);
  });
}

std::uint64_t WallClockMilliseconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

}  // namespace

VehiclePrediction::VehiclePrediction(float seconds) : on_(seconds > kMinPredictionSeconds) {
  if (on_) EntityRegistry<Vehicle>::Get().ForEach([&](Vehicle* vehicle) { vehicle->PredictPosition(seconds); });
}

VehiclePrediction::~VehiclePrediction() {
  if (on_) EntityRegistry<Vehicle>::Get().ForEach([](Vehicle* vehicle) { vehicle->RestorePosition(); });
}

PlayerUpdateSettings PlayerUpdateSettings::FromConfig(const ServerConfig* config, std::size_t poolThreads) {
  PlayerUpdateSettings s;
  bool parallelSwitch = true;
  bool gridSwitch = true;
  if (config != nullptr) {
    const Json::Value& document = config->GetDocument();
    s.streaming.squaredDistance = config->GetStreamDistanceSquared();
    s.streaming.interval = config->GetStreamRate();
    s.predictionSeconds = config->GetVehicleStreamingExtrapolation();
    parallelSwitch = config->GetBool(document, config_key::kStreamingParallelism, true);
    gridSwitch = config->GetBool(document, config_key::kStreamingGrid, true);
    s.chunks = config->GetInt(document, kFlushThreadsKey, kDefaultChunks);
  } else {
    // Distance, interval and chunk count keep their member defaults here, and both switches stay
    // on.
    s.predictionSeconds = 1.5f;
  }
  s.streaming.prediction = s.predictionSeconds > kMinPredictionSeconds;
  s.parallel = parallelSwitch && poolThreads > 1;
  s.grid = StreamingGridApplies(gridSwitch, s.streaming.squaredDistance);
  if (s.chunks < 1) s.chunks = 1;
  return s;
}

PlayerUpdate::PlayerUpdate(const PlayerUpdateSettings& settings, thread::Pool* pool)
    : settings_(settings), pool_(pool) {
  // Settings can also be built without FromConfig, so the same rules are applied again; without a
  // pool RunPasses could not create its executor and must stay serial.
  if (settings_.chunks < 1) settings_.chunks = 1;
  settings_.streaming.prediction = settings_.predictionSeconds > kMinPredictionSeconds;
  if (pool_ == nullptr) settings_.parallel = false;
}

bool PlayerUpdate::Run(std::uint64_t now) {
  if (now < nextRun_) return false;
  // Set before the work, so a pass that throws still waits a full interval. With an interval of
  // 1000, a run at 5300 makes the next one due at 6300.
  nextRun_ = now + settings_.streaming.interval;
  // Must be declared ahead of the refresh and the passes: its destructor puts the vehicles back on
  // return or throw, after RunPasses has finished with the workers.
  VehiclePrediction prediction(settings_.predictionSeconds);
  RefreshGrid();
  RunPasses(now);
  return true;
}

void PlayerUpdate::RunPasses(std::uint64_t now) {
  const auto pass = settings_.grid ? &RunGridStreamingPass : &RunFullStreamingPass;
  const std::span<Entity* const> players = EntityRegistry<Player>::Get().Live();
  if (!settings_.parallel) {
    pass(players, now, settings_.streaming);
    return;
  }
  // One runner per chunk; they and the waiter share the players out in
  // slices (the same split as chunk count x kSlicesPerChunk chunks). The
  // executor is declared last: its destruction waits for the runners also
  // when something throws before the wait.
  const StreamingSettings& streaming = settings_.streaming;
  auto visit = [pass, players, now, &streaming](std::size_t first, std::size_t end) {
    pass(players.subspan(first, end - first), now, streaming);
  };
  // Keeps the multiplication from overflowing int when the configured chunk count is huge.
  const int wanted = settings_.chunks > INT_MAX / kSlicesPerChunk ? INT_MAX : settings_.chunks * kSlicesPerChunk;
  // 1000 players and 4 chunks want 128 slices: the size is 1127 / 128 = 8, giving 125 slices and 4
  // runners. Three players give slices of 1 and 3 runners. No players give size 0, which the next
  // line must not divide by.
  const std::size_t size = ChunkSize(players.size(), wanted);
  const std::size_t sliceCount = size == 0 ? 0 : (players.size() + size - 1) / size;
  thread::Slices slices(players.size(), size);
  thread::Executor executor(*pool_);
  executor.PostSlices(slices, static_cast<int>(std::min<std::size_t>(settings_.chunks, sliceCount)), visit);
  executor.Wait(settings_.grid ? kGridWaitId : kFullWaitId);
  // A runner's exception surfaces here, on the calling thread, once the wait is over.
  if (std::exception_ptr error = executor.FirstError()) std::rethrow_exception(error);
}

void Player::Update() {
  // Built at the first call, so later configuration changes do not reach it.
  static PlayerUpdate update(
      PlayerUpdateSettings::FromConfig(GetServerConfig(), server::GetFlushPool().ThreadCount()),
      &server::GetFlushPool());
  update.Run(WallClockMilliseconds());
}

}  // namespace qor
