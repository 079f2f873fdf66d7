#include "server/common/WakeSignal.h"

namespace qor {

void WakeSignal::Notify() {
  // Both sides store, then load the other's flag, all sequentially
  // consistent: either the sleeper sees pending_ or this sees sleeping_.
  pending_.store(true, std::memory_order_seq_cst);
  if (!sleeping_.load(std::memory_order_seq_cst)) return;
  { std::lock_guard guard(mutex_); }  // the sleeper is inside wait_until or has not tested pending_ yet
  wake_.notify_one();
}

bool WakeSignal::WaitUntil(Clock::time_point deadline) {
  if (pending_.exchange(false, std::memory_order_seq_cst)) {
    notifiedWakes_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  std::unique_lock lock(mutex_);
  sleeping_.store(true, std::memory_order_seq_cst);
  const bool notified = wake_.wait_until(lock, deadline, [this] { return pending_.load(std::memory_order_seq_cst); });
  sleeping_.store(false, std::memory_order_relaxed);
  lock.unlock();
  if (notified) pending_.store(false, std::memory_order_relaxed);
  (notified ? notifiedWakes_ : timedWakes_).fetch_add(1, std::memory_order_relaxed);
  return notified;
}

}  // namespace qor
