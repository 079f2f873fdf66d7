#include "server/RunServer.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <utility>

#include "server/LoopTiming.h"
#include "server/MainLoop.h"
#include "server/PluginLoader.h"
#include "server/PluginManager.h"
#include "server/Server.h"
#include "server/ServerConfig.h"
#include "server/common/Console.h"
#include "server/network/GameProtocol.h"
#include "server/resources/ResourceTransfer.h"
#include "server/scripting/EventHandler.h"
#include "server/scripting/Runtime.h"

namespace qor {

std::atomic<bool> g_running{true};
std::atomic<bool> g_terminated{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

namespace {

// write(2) of a fixed text, the only output a signal handler may do.
void WriteRaw(const char* p, std::size_t left) {
  while (left > 0) {
    const ssize_t n = write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}
template <std::size_t N>
void WriteRaw(const char (&text)[N]) {
  WriteRaw(text, N - 1);
}

// Two fixed texts as one, made at compile time (with the final zero).
template <std::size_t A, std::size_t B>
constexpr std::array<char, A + B - 1> Joined(const char (&a)[A], const char (&b)[B]) {
  std::array<char, A + B - 1> joined{};
  for (std::size_t i = 0; i + 1 < A; ++i) joined[i] = a[i];
  for (std::size_t i = 0; i < B; ++i) joined[A - 1 + i] = b[i];
  return joined;
}

std::uint64_t WallClockMilliseconds() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

void SleepOneMillisecond() {
  timespec left{0, 1'000'000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

namespace {
// Set by the first BeginShutdown, before its line is written.
std::atomic<bool> g_shutdownBegun{false};
}  // namespace

bool BeginShutdown() {
  if (g_shutdownBegun.exchange(true)) return false;
  // A signal is handled on whichever thread of the process the kernel picks
  // (the managed runtime's threads do not block SIGTERM), while the main loop
  // runs on: the line goes out whole, in one write, before the loops are told
  // to stop, so nothing of the shutdown can come before it or into it.
  static constexpr auto kLine = Joined(console::kInfo, "Shutting down the server...\n");
  WriteRaw(kLine.data(), kLine.size() - 1);
  g_running.store(false);
  return true;
}

void HandleSignal(int signal) {
  if (signal != SIGINT && signal != SIGTERM) return;
  const int savedErrno = errno;
  if (!BeginShutdown()) {
    WriteRaw(console::kInfo);
    WriteRaw("Forcefully terminating the server...\n");
    _exit(0);
  }
  errno = savedErrno;
}

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = HandleSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void PauseBetweenIterations(const MainLoop& loop, GameLayer& game) {
  // Players on: the 1 ms pace their streaming and time-outs are built on.
  if (game.CountLivePlayers() > 0) {
    SleepOneMillisecond();
    return;
  }
  // Nobody on: nothing to do until packets come or a step falls due.
  const std::uint64_t now = WallClockMilliseconds();
  const std::uint64_t until = loop.IdleUntil(now);
  if (until <= now) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(until - now);
  if (!game.WaitForPackets(deadline, loop.IdleWakeFd(now))) SleepOneMillisecond();
}

void RunMainLoop(PluginManager& manager, GameLayer& game, LoopOptions options) {
  const LoopIntervals intervals = LoopIntervals::FromConfig(Server::GetInstance()->GetConfig());
  std::cout << std::flush;
  const std::unique_ptr<LoopTimingReport> timing = LoopTimingReport::FromEnvironment(std::cout);
  if (g_running.load()) {
    MainLoop loop(manager, game, intervals, std::cout, std::move(options));
    if (timing) {
      timing->CountAlso("sync passes", [&game] { return game.Counters().syncPasses; });
      timing->CountAlso("flushes joining an open fence", [&game] { return game.Counters().joinedFences; });
      timing->CountAlso("stale unreliable sends dropped", [&game] { return game.Counters().staleSends; });
      timing->CountAlso("relays shed", [&game] { return game.Counters().relaysShed; });
      using Counters = GameLayer::NetworkCounters;
      constexpr std::pair<const char*, std::uint64_t Counters::*> kTraffic[] = {
          {"datagrams in", &Counters::datagramsIn},   {"bytes in", &Counters::bytesIn},
          {"receive calls", &Counters::receiveCalls}, {"acknowledgements in", &Counters::acknowledgementsIn},
          {"datagrams out", &Counters::datagramsOut}, {"bytes out", &Counters::bytesOut},
          {"send calls", &Counters::sendCalls},       {"acknowledgements out", &Counters::acknowledgementsOut}};
      for (const auto& [name, field] : kTraffic)
        timing->CountAlso(name, [&game, field] { return game.Counters().*field; });
      // Tells a long iteration that worked from one the host descheduled and
      // from one that waited for another thread.
      const ThreadClock clock;
      while (g_running.load()) {
        const auto start = LoopTimingReport::Clock::now();
        const ThreadClock::Reading before = clock.Read();
        loop.RunIteration(WallClockMilliseconds());
        const auto end = LoopTimingReport::Clock::now();
        const ThreadClock::Reading after = clock.Read();
        const bool known = before.runnableMicros != DurationHistogram::kNoCpu &&
                           after.runnableMicros != DurationHistogram::kNoCpu;
        const std::uint64_t runnable =
            known ? after.runnableMicros - before.runnableMicros : DurationHistogram::kNoCpu;
        timing->Add(end - start, end, after.cpuMicros - before.cpuMicros, runnable);
        PauseBetweenIterations(loop, game);
      }
    } else {
      while (g_running.load()) {
        loop.RunIteration(WallClockMilliseconds());
        PauseBetweenIterations(loop, game);
      }
    }
  }
  if (timing) timing->Finish();
}

void RunShutdownSequence(PluginManager& manager, GameLayer& game, std::ostream& out, const ShutdownSteps& steps) {
  game.BroadcastChat(steps.farewell);
  game.FlushOutgoing();
  manager.OnServerShutdown();
  if (steps.afterServerShutdown) steps.afterServerShutdown();
  g_terminated.store(true);
  out << console::kDone << "The server has been terminated.\n" << std::flush;
  manager.ClearHandlers();
  if (steps.afterClearHandlers) steps.afterClearHandlers();
  game.ShutdownNetwork();
  // The downloads end with the network: the service's threads are joined
  // here, before the process exit takes apart what they read.
  server::ResourceTransfer::GetInstance()->Stop();
}

void RunServer(PluginManager* manager) {
  Server* server = Server::GetInstance();
  InstallSignalHandlers();
  const ServerConfig& config = server->GetConfig();

  server::GameProtocol game(server->GetNetwork());

  if (config.IsNodeJsEnabled()) {
    // First in every handler list: scripts see each event before plug-ins do.
    manager->AddEventHandler(&js::EventHandler::GetInstance());
    // The whole server run happens inside; it comes back only when the
    // runtime did not start.
    js::Runtime::Start(*manager, game);
    return;
  }

  game.InitializeGameState();
  LoadPlugins(manager);
  server->StartServices();
  game.StartNetwork();
  RunMainLoop(*manager, game);
  RunShutdownSequence(*manager, game, std::cout);
  std::exit(0);
}

}  // namespace qor
