// The opt-in main-loop timing: percentiles over the fixed histogram, the
// period and whole-run lines, and the real server reporting at exit when
// ZAVO_LOOP_TIMING is set (and staying silent about it otherwise).

#include <signal.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "server/FreePort.h"
#include "server/LoopTiming.h"
#include "server/ScopedEnv.h"
#include "server/ScratchDir.h"
#include "server/plugins/ServerProcess.h"

namespace {

using namespace std::chrono_literals;

TEST(DurationHistogram, Percentiles) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> micros;
    std::uint64_t p50, p99, max;
  };
  std::vector<std::uint64_t> hundred;
  for (std::uint64_t i = 1; i <= 100; ++i) hundred.push_back(i);
  const Case cases[] = {
      {"nothing recorded", {}, 0, 0, 0},
      {"one value", {42}, 42, 42, 42},
      {"1..100", hundred, 50, 99, 100},
      {"coarse range keeps 1 ms steps", {9'999, 12'345, 12'999}, 12'000, 12'000, 12'999},
      {"beyond the last step: the maximum", {5, 60'000'000}, 5, 60'000'000, 60'000'000},
  };
  for (const Case& c : cases) {
    qor::DurationHistogram h;
    for (std::uint64_t m : c.micros) h.Add(m);
    EXPECT_EQ(h.Count(), c.micros.size()) << c.what;
    EXPECT_EQ(h.Percentile(0.5), c.p50) << c.what;
    EXPECT_EQ(h.Percentile(0.99), c.p99) << c.what;
    EXPECT_EQ(h.Max(), c.max) << c.what;
    EXPECT_EQ(h.CpuOfMax(), qor::DurationHistogram::kNoCpu) << c.what;
  }
}

// The processor time of the longest iteration tells work from descheduling,
// and its runnable time descheduling from waiting for another thread.
TEST(DurationHistogram, KeepsTheLongestIterationsCpuAndRunnableTime) {
  qor::DurationHistogram h;
  h.Add(500, 480, 10);
  h.Add(90'000, 300, 85'000);  // long, but the thread barely ran: descheduled
  h.Add(2'000, 1'900, 0);
  EXPECT_EQ(h.Max(), 90'000u);
  EXPECT_EQ(h.CpuOfMax(), 300u);
  EXPECT_EQ(h.RunnableOfMax(), 85'000u);
  h.Clear();
  EXPECT_EQ(h.CpuOfMax(), qor::DurationHistogram::kNoCpu);
  EXPECT_EQ(h.RunnableOfMax(), qor::DurationHistogram::kNoCpu);
}

// The line says what the longest iteration was made of.
TEST(LoopTimingReport, LineSplitsTheLongestIteration) {
  std::ostringstream out;
  qor::LoopTimingReport report(out, 0s);
  report.Add(40ms, qor::LoopTimingReport::Clock::now(), 1'500, 30'000);
  report.Finish();
  EXPECT_EQ(out.str(),
            "\033[33m[INFO] \033[0mLoop timing (whole run): 1 iterations, p50 40000 us, p99 40000 us, max 40000 us "
            "(CPU 1500 us, runnable 30000 us)\n");
}

// The thread's clock moves with the work it does; where the kernel keeps the
// run delay, so does the runnable figure (never backwards).
TEST(ThreadClock, CountsTheThreadsOwnWork) {
  const qor::ThreadClock clock;
  const qor::ThreadClock::Reading before = clock.Read();
  volatile std::uint64_t sink = 0;
  for (int i = 0; i < 5'000'000; ++i) sink = sink + 1;
  const qor::ThreadClock::Reading after = clock.Read();
  EXPECT_GT(after.cpuMicros, before.cpuMicros);
  if (before.runnableMicros != qor::DurationHistogram::kNoCpu) EXPECT_GE(after.runnableMicros, before.runnableMicros);
}

TEST(LoopTimingReport, PeriodLinesStartAfreshAndTheRunLineCoversAll) {
  std::ostringstream out;
  qor::LoopTimingReport report(out, 1s);
  const auto t0 = qor::LoopTimingReport::Clock::now();
  report.Add(100us, t0 + 100ms);
  report.Add(300us, t0 + 1100ms);  // the period ends here
  report.Add(7us, t0 + 1200ms);
  report.Finish();
  EXPECT_EQ(out.str(),
            "\033[33m[INFO] \033[0mLoop timing (last period): 2 iterations, p50 100 us, p99 300 us, max 300 us\n"
            "\033[33m[INFO] \033[0mLoop timing (whole run): 3 iterations, p50 100 us, p99 300 us, max 300 us\n");
}

class LoopTimingProcess : public ::testing::Test {
 protected:
  zavo_test::ScratchDir dir;
  const std::uint16_t port = zavo_test::FreeGamePort();

  std::string RunOnce() {
    dir.Write("conf.json", "{\"enable-nodejs\": false, \"port\": " + std::to_string(port) + "}");
    zavo_test::ServerProcess server(ZAVO_SERVER_EXE, dir.Path());
    EXPECT_TRUE(server.WaitFor("The server is ready to accept connections.\n")) << server.Output();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Finish(), 0) << server.Output();
    return server.Output();
  }
};

TEST_F(LoopTimingProcess, ReportedAtExitOnlyWhenAsked) {
  {
    zavo_test::ScopedEnv timing(qor::kLoopTimingVariable, "0");
    const std::string output = RunOnce();
    EXPECT_TRUE(std::regex_search(output, std::regex("Loop timing \\(whole run\\): [0-9]+ iterations, p50 [0-9]+ "
                                                     "us, p99 [0-9]+ us, max [0-9]+ us( \\(CPU [0-9]+ us(, runnable [0-9]+ us)?\\))?(, [a-z ]+ [0-9]+)*\n")))
        << output;
  }
  {
    zavo_test::ScopedEnv timing(qor::kLoopTimingVariable, std::nullopt);
    EXPECT_EQ(RunOnce().find("Loop timing"), std::string::npos);
  }
}

// A server nobody is on has nothing to do between its slow steps (every
// 250 ms by default): neither the main loop nor the network sync thread runs
// on a fixed 1 ms period. Counted over 3-second report periods, so a slow
// machine can only make the counts smaller.
TEST_F(LoopTimingProcess, IdleServerSleepsUntilThereIsWork) {
  zavo_test::ScopedEnv timing(qor::kLoopTimingVariable, "3");
  dir.Write("conf.json", "{\"enable-nodejs\": false, \"port\": " + std::to_string(port) + "}");
  zavo_test::ServerProcess server(ZAVO_SERVER_EXE, dir.Path());
  ASSERT_TRUE(server.WaitFor("The server is ready to accept connections.\n")) << server.Output();
  const std::regex line("Loop timing \\(last period\\): ([0-9]+) iterations, [^\n]*sync passes ([0-9]+)");
  std::vector<std::pair<long, long>> counts;
  ASSERT_TRUE(server.WaitUntil([&] {
    counts.clear();
    const std::string& out = server.Output();
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
      counts.emplace_back(std::stol((*it)[1]), std::stol((*it)[2]));
    return counts.size() >= 3;
  })) << server.Output();
  // The first period holds the start-up; the later ones are idle throughout.
  for (std::size_t i = 1; i < counts.size(); ++i) {
    // A 1 ms pace would give thousands; the slow step alone takes 12 a second.
    EXPECT_LT(counts[i].first, 150) << server.Output();
    EXPECT_LT(counts[i].second, 30) << server.Output();
  }
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Finish(), 0) << server.Output();
}

}  // namespace
