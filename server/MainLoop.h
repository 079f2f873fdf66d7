#pragma once
// One iteration of the server's main loop: receive, then on every third
// iteration the tick step (every tick handler) and the slow step (player count,
// player-list changes, join snapshots), then the world step and the flush.
// The caller provides the clock and the sleep between iterations: 1 ms while
// players are on, otherwise until packets arrive, IdleUntil, or (script mode)
// the runtime's event loop gets work (IdleWakeFd).
//
// Script mode changes two things (LoopOptions): the runtime's pending tasks
// run right before the tick handlers, and the world step runs only in every
// third iteration, after the tick and slow steps.
//
// Each step runs under its own guard: an exception is printed (its text and a
// newline) and ends only that step, so a handler that keeps throwing cannot
// starve the other steps. The tick time advances before the tick handlers run.

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>

#include "server/GameLayer.h"
#include "server/PluginManager.h"

namespace qor {

class ServerConfig;

// Wall-clock milliseconds of the current iteration (main thread).
extern std::uint64_t g_currentTime;
// Live players, published for the master-list announcer at most every 4 s.
extern std::atomic<std::uint16_t> g_playerCount;

struct LoopIntervals {
  std::uint64_t tick = 5;
  std::uint64_t slow = 250;

  // From `script-tick-rate`: as unsigned, 101 or more (negatives included) is 100.
  static std::uint64_t TickFromSetting(int value);
  // From `handshake-tick-rate`: as unsigned, above 1500 (negatives included) is
  // 1500 and 199 or less is 200.
  static std::uint64_t SlowFromSetting(int value);
  // Both from the configuration, clamped.
  static LoopIntervals FromConfig(const ServerConfig& config);
};

struct LoopOptions {
  // Script mode: the runtime platform's pending tasks, run before the tick handlers.
  std::function<void()> beforeTick;
  // Native mode steps the world every iteration, script mode every third.
  bool worldStepEveryIteration = true;

  // Script mode: the runtime's event loop (script timers, I/O, work other
  // threads post), which the tick handler `runtimeTicks` turns and
  // beforeTick serves. With `runtimeWork` set, a loop nobody is on ticks
  // only when that loop has work (or another tick handler wants its ticks).
  static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
  struct RuntimeWork {
    // When the tick step must turn it: `now` when work waits, else its next
    // timer's time, or kNever.
    std::uint64_t due = kNever;
    // Turns readable when work for it arrives; -1: nothing to watch.
    int wakeFd = -1;
  };
  const zavo::ITickHandler* runtimeTicks = nullptr;
  std::function<RuntimeWork(std::uint64_t now)> runtimeWork;
};

class MainLoop {
 public:
  MainLoop(PluginManager& manager, GameLayer& game, LoopIntervals intervals, std::ostream& log,
           LoopOptions options = {});

  // Runs one iteration at wall-clock time `now` (milliseconds).
  void RunIteration(std::uint64_t now);

  // When a loop with nothing else to do must run its next iteration: the
  // next tick step (when anything runs at ticks, or the runtime has work) or
  // slow step falls due. `now` (no sleep) while a due step waits for the
  // next third iteration.
  std::uint64_t IdleUntil(std::uint64_t now) const;
  // What else ends that sleep: the runtime's wake descriptor while its loop
  // has no work waiting; -1 for nothing.
  int IdleWakeFd(std::uint64_t now) const;

 private:
  template <class Step>
  void Guarded(Step&& step);
  void TickStep(std::uint64_t now);
  void SlowStep(std::uint64_t now);

  PluginManager& manager_;
  GameLayer& game_;
  LoopIntervals intervals_;
  std::ostream& log_;
  LoopOptions options_;
  std::uint64_t lastTick_ = 0;
  std::uint64_t lastSlow_ = 0;
  std::uint64_t lastPlayerCount_ = 0;
  std::uint32_t iteration_ = 0;
};

}  // namespace qor
