#pragma once
// Lets one thread sleep until another has handed it work, or until a
// deadline. Notify is cheap when nobody sleeps (one store and one load), so a
// producer may call it for every item it hands over; a notification that
// arrives while the sleeper is still busy is kept, and its next wait returns
// at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qor {

class WakeSignal {
 public:
  using Clock = std::chrono::steady_clock;

  // From any thread, after the work is visible to the sleeper.
  void Notify();
  // Until a notification (true; it is consumed) or the deadline (false).
  // One sleeping thread at a time.
  bool WaitUntil(Clock::time_point deadline);

  // Waits that ended by a notification and by the deadline.
  std::uint64_t NotifiedWakes() const { return notifiedWakes_.load(std::memory_order_relaxed); }
  std::uint64_t TimedWakes() const { return timedWakes_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> pending_{false};
  std::atomic<bool> sleeping_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<std::uint64_t> notifiedWakes_{0};
  std::atomic<std::uint64_t> timedWakes_{0};
};

}  // namespace qor
