#include "server/common/WakeSignal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace qor {

WakeSignal::~WakeSignal() {
  if (eventFd_.load() >= 0) close(eventFd_.load());
}

void WakeSignal::Notify() {
  // Both sides store, then load the other's flag, all sequentially
  // consistent: either the sleeper sees pending_ or this sees sleeping_.
  pending_.store(true, std::memory_order_seq_cst);
  if (polling_.load(std::memory_order_seq_cst)) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(eventFd_.load(std::memory_order_relaxed), &one, sizeof one);
  }
  if (!sleeping_.load(std::memory_order_seq_cst)) return;
  { std::lock_guard guard(mutex_); }  // the sleeper is inside wait_until or has not tested pending_ yet
  wake_.notify_one();
}

bool WakeSignal::Woken(bool notified) {
  if (notified) pending_.store(false, std::memory_order_relaxed);
  (notified ? notifiedWakes_ : timedWakes_).fetch_add(1, std::memory_order_relaxed);
  return notified;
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
  return Woken(notified);
}

bool WakeSignal::WaitUntil(Clock::time_point deadline, int readable) {
  if (readable < 0) return WaitUntil(deadline);
  if (pending_.exchange(false, std::memory_order_seq_cst)) {
    notifiedWakes_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  int counter = eventFd_.load(std::memory_order_relaxed);
  if (counter < 0) {
    counter = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Without one, only the descriptor and the deadline end the wait.
    eventFd_.store(counter, std::memory_order_relaxed);
  }
  if (counter >= 0) polling_.store(true, std::memory_order_seq_cst);
  bool notified = pending_.load(std::memory_order_seq_cst);
  if (!notified) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd fds[2] = {{readable, POLLIN, 0}, {counter, POLLIN, 0}};
    // An interrupted poll ends the wait early, as a timed-out one does.
    poll(fds, counter >= 0 ? 2 : 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    notified = pending_.load(std::memory_order_seq_cst);
  }
  polling_.store(false, std::memory_order_relaxed);
  if (counter >= 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(counter, &count, sizeof count);  // back to zero
  }
  return Woken(notified);
}

}  // namespace qor
