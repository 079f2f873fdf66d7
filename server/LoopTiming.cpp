/*
 * Collects main loop iteration times and prints them as one line per period and one for the whole
 * run. ThreadClock readings are running totals, so the cost of one iteration is the difference of
 * two. Add puts each iteration into two histograms: window_, cleared after its line, and whole_,
 * kept for Finish. Write formats both and appends the growth of the registered counters.
 */
#include "server/LoopTiming.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "server/common/Console.h"

namespace qor {

void DurationHistogram::Add(std::uint64_t micros, std::uint64_t cpuMicros, std::uint64_t runnableMicros) {
  // 12,700 us lands in bucket 10,000 + 2, the step from 12 to 13 ms. The min keeps very long
  // durations in the last bucket.
  const std::size_t bucket = micros < kFineLimit
                                 ? static_cast<std::size_t>(micros)
                                 : static_cast<std::size_t>(kFineLimit) +
                                       std::min<std::size_t>((micros - kFineLimit) / kCoarseStep, kCoarseBuckets - 1);
  ++buckets_[bucket];
  ++count_;
  // The count test lets a first duration of 0 record its processor figures too. On a tie the
  // earlier iteration stays.
  if (micros > max_ || count_ == 1) {
    max_ = micros;
    cpuOfMax_ = cpuMicros;
    runnableOfMax_ = runnableMicros;
  }
}

void DurationHistogram::Clear() {
  buckets_.fill(0);
  count_ = 0;
  max_ = 0;
  cpuOfMax_ = kNoCpu;
  runnableOfMax_ = kNoCpu;
}

std::uint64_t DurationHistogram::Percentile(double share) const {
  if (count_ == 0) return 0;
  // The rank of the wanted duration, 1-based, at least the first.
  std::uint64_t rank = static_cast<std::uint64_t>(share * static_cast<double>(count_) + 0.999999);
  // A share of 0 truncates to rank 0, which even an empty first bucket would satisfy.
  if (rank == 0) rank = 1;
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    seen += buckets_[i];
    if (seen >= rank) {
      if (i + 1 == buckets_.size()) return max_;  // the open-ended last step
      // Coarse steps report their lower edge, so 12,700 us reads as 12,000.
      const std::uint64_t value = i < kFineLimit ? i : kFineLimit + (i - kFineLimit) * kCoarseStep;
      return std::min(value, max_);
    }
  }
  return max_;
}

// The path resolves to the opening thread, and the descriptor stays with it. Read's processor
// clock follows the calling thread instead, so both must be the same thread.
ThreadClock::ThreadClock() : schedstat_(open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}

ThreadClock::~ThreadClock() {
  if (schedstat_ >= 0) close(schedstat_);
}

ThreadClock::Reading ThreadClock::Read() const {
  Reading reading;
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  reading.cpuMicros = static_cast<std::uint64_t>(t.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(t.tv_nsec) / 1000;
  if (schedstat_ < 0) return reading;
  // "<ns on a processor> <ns runnable without one> <time slices>": the
  // second figure is complete whenever the thread itself reads it.
  char text[96];
  // Reading at offset 0 gets fresh figures each time without moving a file position.
  const ssize_t n = pread(schedstat_, text, sizeof text - 1, 0);
  if (n <= 0) return reading;
  const char* end = text + n;
  const char* at = std::find(static_cast<const char*>(text), end, ' ');
  std::uint64_t nanos = 0;
  // "5000000 1200000 42" gives 1,200 us. The bounded parse needs no terminating zero, and on
  // failure the figure stays kNoCpu.
  if (at != end && std::from_chars(at + 1, end, nanos).ec == std::errc()) reading.runnableMicros = nanos / 1000;
  return reading;
}

std::unique_ptr<LoopTimingReport> LoopTimingReport::FromEnvironment(std::ostream& out) {
  const char* text = std::getenv(kLoopTimingVariable);
  if (text == nullptr) return nullptr;
  unsigned seconds = 0;
  const char* end = text + std::strlen(text);
  const auto [last, error] = std::from_chars(text, end, seconds);
  // Text left over, as in "30s", turns the report off just like a missing number.
  if (error != std::errc() || last != end) return nullptr;
  return std::make_unique<LoopTimingReport>(out, std::chrono::seconds(seconds));
}

LoopTimingReport::LoopTimingReport(std::ostream& out, std::chrono::seconds period)
    : out_(out), period_(period), periodStart_(Clock::now()) {}

void LoopTimingReport::Add(Clock::duration duration, Clock::time_point now, std::uint64_t cpuMicros,
                           std::uint64_t runnableMicros) {
  const auto micros =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
  window_.Add(micros, cpuMicros, runnableMicros);
  whole_.Add(micros, cpuMicros, runnableMicros);
  // The iteration that completes a period is already counted in its line. The next period starts
  // at now, so a late line delays the following ones instead of bunching them.
  if (period_.count() > 0 && now - periodStart_ >= period_) {
    Write("last period", window_, false);
    window_.Clear();
    periodStart_ = now;
  }
}

void LoopTimingReport::Finish() { Write("whole run", whole_, true); }

void LoopTimingReport::CountAlso(std::string name, std::function<std::uint64_t()> read) {
  // Both baselines start at registration, so earlier counts are left out. The callable is kept for
  // every later line, and whatever it refers to must live as long.
  const std::uint64_t start = read();
  counters_.push_back(Counter{std::move(name), std::move(read), start, start});
}

void LoopTimingReport::Write(const char* what, const DurationHistogram& histogram, bool wholeRun) {
  out_ << console::kInfo << "Loop timing (" << what << "): " << histogram.Count() << " iterations, p50 "
       << histogram.Percentile(0.5) << " us, p99 " << histogram.Percentile(0.99) << " us, max " << histogram.Max()
       << " us";
  if (histogram.CpuOfMax() != DurationHistogram::kNoCpu) {
    out_ << " (CPU " << histogram.CpuOfMax() << " us";
    if (histogram.RunnableOfMax() != DurationHistogram::kNoCpu)
      out_ << ", runnable " << histogram.RunnableOfMax() << " us";
    out_ << ')';
  }
  for (Counter& counter : counters_) {
    const std::uint64_t value = counter.read();
    // With 100 at run start, 700 at period start and 950 now, a period line prints 250 and the
    // whole run 850. The subtraction is unsigned, so a counter must not decrease.
    out_ << ", " << counter.name << ' ' << value - (wholeRun ? counter.atRunStart : counter.atPeriodStart);
    counter.atPeriodStart = value;
  }
  out_ << '\n' << std::flush;
}

}  // namespace qor
