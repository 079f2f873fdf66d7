#pragma once
// Lets one thread sleep until another has handed it work, or until a
// deadline. Notify is cheap when nobody sleeps (one store and one load), so a
// producer may call it for every item it hands over; a notification that
// arrives while the sleeper is still busy is kept, and its next wait returns
// at once. A sleeper may also wake when a file descriptor turns readable
// (another event source it serves, such as an event loop's).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qor {

class WakeSignal {
 public:
  using Clock = std::chrono::steady_clock;

  WakeSignal() = default;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;
  ~WakeSignal();

  // From any thread, after the work is visible to the sleeper.
  void Notify();
  // Until a notification (true; it is consumed) or the deadline (false).
  // One sleeping thread at a time.
  bool WaitUntil(Clock::time_point deadline);
  // The same, and also until `readable` (when 0 or more) can be read: false
  // then too, unless a notification came as well.
  bool WaitUntil(Clock::time_point deadline, int readable);

  // Waits that ended by a notification and by the deadline.
  std::uint64_t NotifiedWakes() const { return notifiedWakes_.load(std::memory_order_relaxed); }
  std::uint64_t TimedWakes() const { return timedWakes_.load(std::memory_order_relaxed); }

 private:
  bool Woken(bool notified);

  std::atomic<bool> pending_{false};
  std::atomic<bool> sleeping_{false};
  // Waits that also watch a descriptor sleep in poll(2); Notify writes to
  // this event counter for them (made by the first such wait).
  std::atomic<bool> polling_{false};
  std::atomic<int> eventFd_{-1};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<std::uint64_t> notifiedWakes_{0};
  std::atomic<std::uint64_t> timedWakes_{0};
};

}  // namespace qor
