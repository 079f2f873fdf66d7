#include "server/MainLoop.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "server/ConfigKeys.h"
#include "server/ServerConfig.h"

namespace qor {

std::uint64_t g_currentTime = 0;
std::atomic<std::uint16_t> g_playerCount{0};

namespace {
// The announcer gets a fresh player count at most this often.
constexpr std::uint64_t kPlayerCountPeriodMs = 4000;
}  // namespace

std::uint64_t LoopIntervals::TickFromSetting(int value) {
  auto v = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
  return v >= 101 ? 100 : v;
}

std::uint64_t LoopIntervals::SlowFromSetting(int value) {
  auto v = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
  if (v > 1500) return 1500;
  if (v <= 199) return 200;
  return v;
}

LoopIntervals LoopIntervals::FromConfig(const ServerConfig& config) {
  const auto& document = config.GetDocument();
  LoopIntervals intervals;
  intervals.tick = TickFromSetting(config.GetInt(document, config_key::kScriptTickRate, 5));
  intervals.slow = SlowFromSetting(config.GetInt(document, config_key::kHandshakeTickRate, 250));
  return intervals;
}

MainLoop::MainLoop(PluginManager& manager, GameLayer& game, LoopIntervals intervals, std::ostream& log,
                   LoopOptions options)
    : manager_(manager), game_(game), intervals_(intervals), log_(log), options_(std::move(options)) {}

template <class Step>
void MainLoop::Guarded(Step&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    log_ << e.what() << '\n' << std::flush;
  }
}

void MainLoop::RunIteration(std::uint64_t now) {
  g_currentTime = now;
  Guarded([&] { game_.ProcessIncomingPackets(); });
  const bool third = ++iteration_ % 3 == 0;
  if (third) {
    Guarded([&] { TickStep(now); });
    Guarded([&] { SlowStep(now); });
  }
  if (third || options_.worldStepEveryIteration) Guarded([&] { game_.UpdateWorld(); });
  Guarded([&] { game_.FlushOutgoing(); });
}

std::uint64_t MainLoop::IdleUntil(std::uint64_t now) const {
  std::uint64_t due = lastSlow_ + intervals_.slow + 1;
  const std::uint64_t tick = lastTick_ + intervals_.tick + 1;
  if (manager_.HasTickHandlersBesides(options_.runtimeTicks) || (options_.beforeTick && !options_.runtimeWork)) {
    due = std::min(due, tick);
  } else if (options_.runtimeWork) {
    // The runtime's work waits for the tick step, which keeps its rate.
    due = std::min(due, std::max(tick, options_.runtimeWork(now).due));
  }
  // A wall clock set back must not hold the loop longer than a slow step.
  if (due > now) return std::min(due, now + intervals_.slow + 1);
  // Due: the steps are looked at on every third iteration only, so go on to
  // it. Should a third one not have moved them on, still wait 1 ms.
  return iteration_ % 3 == 0 ? now + 1 : now;
}

int MainLoop::IdleWakeFd(std::uint64_t now) const {
  if (!options_.runtimeWork) return -1;
  const LoopOptions::RuntimeWork work = options_.runtimeWork(now);
  // With work already waiting, the descriptor is readable: the sleep until
  // the tick step must not end on it.
  return work.due > now ? work.wakeFd : -1;
}

void MainLoop::TickStep(std::uint64_t now) {
  if (now - lastTick_ <= intervals_.tick) return;
  // Advanced first: a throwing handler must not make every later iteration
  // retry the tick (and so crowd out everything else).
  lastTick_ = now;
  if (options_.beforeTick) options_.beforeTick();
  manager_.OnTick();
}

void MainLoop::SlowStep(std::uint64_t now) {
  if (now - lastSlow_ <= intervals_.slow) return;
  if (now - lastPlayerCount_ > kPlayerCountPeriodMs) {
    g_playerCount.store(game_.CountLivePlayers());
    lastPlayerCount_ = now;
  }
  lastSlow_ = now;
  game_.SendPlayerListChanges();
  game_.PulseJoins();
}

}  // namespace qor
