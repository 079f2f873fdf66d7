// The main loop's cadence against an injected clock: every third iteration
// looks at the tick and slow steps, intervals come from the settings with
// their clamps, and a failing step does not stop the others.

#include "server/MainLoop.h"

#include <gtest/gtest.h>

#include "server/ConfigKeyRegistry.h"
#include "server/ScratchDir.h"
#include "server/ServerConfig.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class FakeGame final : public qor::GameLayer {
 public:
  std::vector<std::string> calls;
  std::uint16_t players = 0;
  bool failReceive = false;

  void InitializeGameState() override { calls.push_back("init"); }
  void ProcessIncomingPackets() override {
    calls.push_back("receive");
    if (failReceive) throw std::runtime_error("bad packet");
  }
  std::uint16_t CountLivePlayers() override {
    calls.push_back("count");
    return players;
  }
  void SendPlayerListChanges() override { calls.push_back("listChanges"); }
  void PulseJoins() override { calls.push_back("pulse"); }
  void UpdateWorld() override { calls.push_back("world"); }
  void FlushOutgoing() override { calls.push_back("flush"); }
  void StartNetwork() override { calls.push_back("start"); }
  void BroadcastChat(std::string_view) override { calls.push_back("broadcast"); }
  void ShutdownNetwork() override { calls.push_back("networkShutdown"); }

  int Count(const std::string& what) const {
    int n = 0;
    for (const auto& c : calls) n += (c == what);
    return n;
  }
};

class TickCounter final : public zavo::IEventHandler, public zavo::ITickHandler {
 public:
  explicit TickCounter(FakeGame& game) : game_(game) {}
  bool fail = false;
  int ticks = 0;
  zavo::ITickHandler* GetTickHandler() override { return this; }
  void OnTick() override {
    ++ticks;
    game_.calls.push_back("tick");
    if (fail) throw std::runtime_error("tick handler failed");
  }

 private:
  FakeGame& game_;
};

constexpr std::uint64_t kStart = 1'700'000'000'000;  // a wall-clock millisecond count

struct LoopFixture {
  FakeGame game;
  qor::PluginManager manager;
  TickCounter counter{game};
  std::ostringstream log;
  qor::MainLoop loop;

  explicit LoopFixture(qor::LoopIntervals intervals, qor::LoopOptions options = {})
      : loop(manager, game, intervals, log, std::move(options)) {
    manager.AddEventHandler(&counter);
  }
  // Iterations 1..n, one millisecond apart.
  void Run(int n) {
    for (int i = 1; i <= n; ++i) loop.RunIteration(kStart + static_cast<std::uint64_t>(i));
  }
};

TEST(MainLoop, StepOrderWithinIterations) {
  LoopFixture f({5, 250});
  f.Run(3);
  EXPECT_EQ(f.game.calls, (std::vector<std::string>{
                              "receive", "world", "flush",                                          // 1
                              "receive", "world", "flush",                                          // 2
                              "receive", "tick", "count", "listChanges", "pulse", "world", "flush",  // 3
                          }));
  EXPECT_EQ(qor::g_currentTime, kStart + 3);
}

// Script mode: the runtime's tasks run right before the tick handlers, and the
// world is stepped only with the tick and slow tests.
TEST(MainLoop, ScriptModeStepOrder) {
  qor::LoopOptions options;
  FakeGame* game = nullptr;
  options.beforeTick = [&] { game->calls.push_back("drain"); };
  options.worldStepEveryIteration = false;
  LoopFixture f({5, 250}, std::move(options));
  game = &f.game;
  f.Run(6);
  EXPECT_EQ(f.game.calls, (std::vector<std::string>{
                              "receive", "flush",                                                             // 1
                              "receive", "flush",                                                             // 2
                              "receive", "drain", "tick", "count", "listChanges", "pulse", "world", "flush",  // 3
                              "receive", "flush",                                                             // 4
                              "receive", "flush",                                                             // 5
                              "receive", "world", "flush",  // 6: 3 ms after the last tick, too soon
                          }));
}

TEST(MainLoop, IntervalSettingsAreClamped) {
  struct Case {
    int setting;
    std::uint64_t tick;
    std::uint64_t slow;
  };
  const Case cases[] = {
      {5, 5, 200},       {0, 0, 200},       {99, 99, 200},    {100, 100, 200},  {101, 100, 200},
      {1000, 100, 1000}, {-1, 100, 1500},   {50, 50, 200},    {199, 100, 200},  {200, 100, 200},
      {250, 100, 250},   {1500, 100, 1500}, {1501, 100, 1500}, {5000, 100, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(qor::LoopIntervals::TickFromSetting(c.setting), c.tick);
    EXPECT_EQ(qor::LoopIntervals::SlowFromSetting(c.setting), c.slow);
  }
}

// Both modes read the two intervals from the configuration with the same clamps.
TEST(MainLoop, IntervalsComeFromTheConfiguration) {
  struct Case {
    const char* file;
    std::uint64_t tick;
    std::uint64_t slow;
  };
  const Case cases[] = {
      {"{}", 5, 250},
      {"{\"script-tick-rate\": 250, \"handshake-tick-rate\": 50}", 100, 200},
      {"{\"script-tick-rate\": -1, \"handshake-tick-rate\": 5000}", 100, 1500},
      {"{\"script-tick-rate\": 0, \"handshake-tick-rate\": -1}", 0, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    zavo_test::ScratchDir dir;
    dir.Write("conf.json", c.file);
    qor::ConfigKeyRegistry registry;
    const qor::ServerConfig config(dir.File("conf.json"), registry);
    const qor::LoopIntervals intervals = qor::LoopIntervals::FromConfig(config);
    EXPECT_EQ(intervals.tick, c.tick);
    EXPECT_EQ(intervals.slow, c.slow);
  }
}

// With one millisecond per iteration, a tick happens on the first third
// iteration and then on every third iteration more than `tick` ms later.
TEST(MainLoop, TickCadenceFollowsTheInterval) {
  struct Case {
    std::uint64_t interval;
    int period;  // iterations between ticks
  };
  const Case cases[] = {{0, 3}, {1, 3}, {2, 3}, {3, 6}, {5, 6}, {6, 9}, {99, 102}, {100, 102}};
  constexpr int kIterations = 6000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    LoopFixture f({c.interval, 250});
    f.Run(kIterations);
    EXPECT_EQ(f.counter.ticks, 1 + (kIterations - 3) / c.period);
  }
}

// An idle loop sleeps until its next step falls due: the tick step only when
// something runs at ticks, the slow step always; a due step that waits for
// the next third iteration means no sleep at all.
TEST(MainLoop, IdleLoopSleepsUntilTheNextStepFallsDue) {
  struct Case {
    const char* what;
    bool tickHandler;
    bool scriptMode;
    int iterations;          // run before asking, 1 ms apart from kStart + 1
    std::uint64_t expected;  // IdleUntil at the last iteration's time
  };
  const std::uint64_t t3 = kStart + 3;  // the first third iteration: both steps ran
  const Case cases[] = {
      {"no tick handler: the slow step", false, false, 3, t3 + 250 + 1},
      {"a tick handler: the tick step", true, false, 3, t3 + 5 + 1},
      {"script mode ticks for the runtime", false, true, 3, t3 + 5 + 1},
      {"steps due before a third iteration: no sleep", true, false, 1, kStart + 1},
      {"due at the next third iteration: no sleep", true, false, 2, kStart + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qor::LoopOptions options;
    if (c.scriptMode) options.beforeTick = [] {};
    LoopFixture f({5, 250}, std::move(options));
    if (!c.tickHandler) f.manager.ClearHandlers();
    f.Run(c.iterations);
    EXPECT_EQ(f.loop.IdleUntil(kStart + static_cast<std::uint64_t>(c.iterations)), c.expected);
  }
}

// In script mode an idle loop ticks for the runtime's event loop only when
// that has work: at its next timer (not before the tick rate allows) or at
// the next tick when work already waits; meanwhile its wake descriptor may
// end the sleep. A tick handler besides the runtime's keeps the tick rate.
TEST(MainLoop, IdleScriptLoopTicksOnlyForTheRuntimesWork) {
  constexpr std::uint64_t kNever = qor::LoopOptions::kNever;
  constexpr int kWakeFd = 7;
  const std::uint64_t t3 = kStart + 3;  // the first third iteration: both steps ran
  struct Case {
    const char* what;
    std::uint64_t runtimeDue;  // what the runtime reports at t3
    bool otherTickHandler;
    std::uint64_t expected;    // IdleUntil at t3
    int wakeFd;                // IdleWakeFd at t3
  };
  const Case cases[] = {
      {"nothing to do: the slow step", kNever, false, t3 + 250 + 1, kWakeFd},
      {"a timer before the slow step: the timer", t3 + 40, false, t3 + 40, kWakeFd},
      {"a timer sooner than the tick rate allows: the tick", t3 + 2, false, t3 + 5 + 1, kWakeFd},
      {"work waiting: the tick, not the descriptor", t3, false, t3 + 5 + 1, -1},
      {"a plug-in's tick handler: the tick", kNever, true, t3 + 5 + 1, kWakeFd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeGame other;
    TickCounter runtime(other);
    qor::LoopOptions options;
    options.beforeTick = [] {};
    options.runtimeTicks = &runtime;
    options.runtimeWork = [&c](std::uint64_t) { return qor::LoopOptions::RuntimeWork{c.runtimeDue, kWakeFd}; };
    LoopFixture f({5, 250}, std::move(options));
    f.manager.ClearHandlers();
    f.manager.AddEventHandler(&runtime);
    if (c.otherTickHandler) f.manager.AddEventHandler(&f.counter);
    f.Run(3);
    EXPECT_EQ(runtime.ticks, 1);
    EXPECT_EQ(f.loop.IdleUntil(t3), c.expected);
    EXPECT_EQ(f.loop.IdleWakeFd(t3), c.wakeFd);
  }
}

TEST(MainLoop, PlayerCountIsPublishedAtMostEveryFourSeconds) {
  LoopFixture f({5, 200});
  f.game.players = 17;
  qor::g_playerCount = 0;
  // Slow steps at iterations 3, 204, 405 ...; counts at 3, then at the first
  // slow step more than 4000 ms later (4023), then 8043.
  f.Run(10000);
  EXPECT_EQ(f.game.Count("count"), 3);
  EXPECT_EQ(f.game.Count("listChanges"), 1 + (10000 - 3) / 201);
  EXPECT_EQ(qor::g_playerCount.load(), 17);
}

TEST(MainLoop, AThrowingTickHandlerStarvesNoOtherStep) {
  LoopFixture healthy({5, 200});
  healthy.Run(3000);

  LoopFixture failing({5, 200});
  failing.counter.fail = true;
  failing.Run(3000);

  // The tick keeps its cadence (it is not retried every third iteration) and
  // the slow and world steps and the flush run as often as without the failure.
  EXPECT_EQ(failing.counter.ticks, healthy.counter.ticks);
  EXPECT_EQ(failing.game.Count("listChanges"), healthy.game.Count("listChanges"));
  EXPECT_EQ(failing.game.Count("pulse"), healthy.game.Count("pulse"));
  EXPECT_EQ(failing.game.Count("world"), 3000);
  EXPECT_EQ(failing.game.Count("flush"), 3000);

  std::string expected;
  for (int i = 0; i < failing.counter.ticks; ++i) expected += "tick handler failed\n";
  EXPECT_EQ(failing.log.str(), expected);
}

TEST(MainLoop, AFailingReceiveEndsOnlyThatStep) {
  LoopFixture f({5, 200});
  f.game.failReceive = true;
  f.Run(3);
  EXPECT_EQ(f.counter.ticks, 1);
  EXPECT_EQ(f.game.Count("world"), 3);
  EXPECT_EQ(f.game.Count("flush"), 3);
  EXPECT_EQ(f.log.str(), "bad packet\nbad packet\nbad packet\n");
}

TEST(MainLoop, TickWithoutHandlersStillAdvances) {
  FakeGame game;
  qor::PluginManager manager;  // no tick handler yet
  TickCounter counter(game);
  std::ostringstream log;
  qor::MainLoop loop(manager, game, {5, 200}, log);
  for (int i = 1; i <= 3; ++i) loop.RunIteration(kStart + i);  // a tick step with nobody to call
  manager.AddEventHandler(&counter);
  for (int i = 4; i <= 6; ++i) loop.RunIteration(kStart + i);  // 3 ms after that step: too soon
  EXPECT_EQ(counter.ticks, 0);
  for (int i = 7; i <= 9; ++i) loop.RunIteration(kStart + i);  // 6 ms after it
  EXPECT_EQ(counter.ticks, 1);
}

}  // namespace
