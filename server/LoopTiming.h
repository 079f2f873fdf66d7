#pragma once
// Opt-in timing of the main loop for load tests: the duration of every
// iteration (the work only, not the 1 ms sleep after it), reported as p50, p99
// and maximum, with what the longest one was made of: the thread's own
// processor time, the time it was ready to run but had no processor (the host
// descheduled it), and, the rest, the time it was blocked (waiting for
// another thread, a lock, a sleep). Off unless ZAVO_LOOP_TIMING is set; then the main loop keeps a
// fixed histogram (no allocation per iteration) and reports every that many
// seconds (0: only at exit) and once more at exit for the whole run.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qor {

inline constexpr char kLoopTimingVariable[] = "ZAVO_LOOP_TIMING";

// Durations in microseconds: exact below 10 ms, in 1 ms steps up to 10 s,
// longer ones counted in the last step; the maximum is kept exactly.
class DurationHistogram {
 public:
  static constexpr std::uint64_t kNoCpu = ~std::uint64_t{0};
  // `cpuMicros`: the thread's own processor time in it, when known;
  // `runnableMicros`: the time it was ready to run without a processor.
  void Add(std::uint64_t micros, std::uint64_t cpuMicros = kNoCpu, std::uint64_t runnableMicros = kNoCpu);
  void Clear();
  std::uint64_t Count() const { return count_; }
  std::uint64_t Max() const { return max_; }
  // Processor time of the longest one (kNoCpu when not given): far below
  // Max when the thread was waiting or descheduled rather than working.
  std::uint64_t CpuOfMax() const { return cpuOfMax_; }
  // Time the longest one was runnable without a processor (kNoCpu when not
  // given). Max - CpuOfMax - RunnableOfMax is the time it was blocked.
  std::uint64_t RunnableOfMax() const { return runnableOfMax_; }
  // The smallest recorded duration at or above the given share of the
  // recorded ones (0.5: the median); 0 when nothing was recorded.
  std::uint64_t Percentile(double share) const;

 private:
  static constexpr std::uint64_t kFineLimit = 10'000;  // µs, 1 µs steps below
  static constexpr std::uint64_t kCoarseStep = 1'000;  // µs
  static constexpr std::size_t kCoarseBuckets = 10'000;
  std::array<std::uint32_t, kFineLimit + kCoarseBuckets> buckets_{};
  std::uint64_t count_ = 0;
  std::uint64_t max_ = 0;
  std::uint64_t cpuOfMax_ = kNoCpu;
  std::uint64_t runnableOfMax_ = kNoCpu;
};

// The calling thread's processor time and the time it spent ready to run
// while the host gave its processor to others (the scheduler's run delay),
// both in microseconds since the thread started. Made on the thread it reads.
class ThreadClock {
 public:
  struct Reading {
    std::uint64_t cpuMicros = 0;
    std::uint64_t runnableMicros = DurationHistogram::kNoCpu;  // unknown without the kernel's figure
  };
  ThreadClock();
  ~ThreadClock();
  ThreadClock(const ThreadClock&) = delete;
  ThreadClock& operator=(const ThreadClock&) = delete;
  Reading Read() const;

 private:
  int schedstat_ = -1;  // the thread's /proc schedstat, when the kernel keeps it
};

class LoopTimingReport {
 public:
  using Clock = std::chrono::steady_clock;

  // From ZAVO_LOOP_TIMING; nothing when it is unset or not a number.
  static std::unique_ptr<LoopTimingReport> FromEnvironment(std::ostream& out);
  LoopTimingReport(std::ostream& out, std::chrono::seconds period);

  // One iteration that took `duration`, finished at `now`; writes the
  // period's line when the period has passed.
  void Add(Clock::duration duration, Clock::time_point now,
           std::uint64_t cpuMicros = DurationHistogram::kNoCpu,
           std::uint64_t runnableMicros = DurationHistogram::kNoCpu);
  // The whole run's line.
  void Finish();

  // A running count printed after the times, as its growth over the line's
  // span: ", <name> <growth>".
  void CountAlso(std::string name, std::function<std::uint64_t()> read);

 private:
  struct Counter {
    std::string name;
    std::function<std::uint64_t()> read;
    std::uint64_t atRunStart;
    std::uint64_t atPeriodStart;
  };
  void Write(const char* what, const DurationHistogram& histogram, bool wholeRun);

  std::ostream& out_;
  std::chrono::seconds period_;
  Clock::time_point periodStart_;
  DurationHistogram window_;
  DurationHistogram whole_;
  std::vector<Counter> counters_;
};

}  // namespace qor
