// A thread sleeping on a WakeSignal wakes for a notification (given before or
// during the wait), at its deadline, or, when it watches a descriptor, once
// that turns readable. No case depends on speed: the deadlines that must not
// end a wait are a minute away.

#include "server/common/WakeSignal.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Clock = qor::WakeSignal::Clock;
using namespace std::chrono_literals;

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  void Write() const { EXPECT_EQ(write(fds[1], "x", 1), 1); }
};

TEST(WakeSignal, ANotificationEndsTheWaitWithOrWithoutADescriptor) {
  for (const bool watching : {false, true}) {
    SCOPED_TRACE(watching ? "watching a descriptor" : "plain");
    Pipe quiet;
    const int fd = watching ? quiet.fds[0] : -1;
    qor::WakeSignal signal;
    // Given before the wait: kept, and consumed by it.
    signal.Notify();
    EXPECT_TRUE(signal.WaitUntil(Clock::now() + 60s, fd));
    // Given while the other thread sleeps.
    std::thread notifier([&] { signal.Notify(); });
    EXPECT_TRUE(signal.WaitUntil(Clock::now() + 60s, fd));
    notifier.join();
    // Consumed: the next wait lasts until its deadline.
    EXPECT_FALSE(signal.WaitUntil(Clock::now() + 1ms, fd));
    EXPECT_EQ(signal.NotifiedWakes(), 2u);
    EXPECT_EQ(signal.TimedWakes(), 1u);
  }
}

TEST(WakeSignal, AWatchedDescriptorTurningReadableEndsTheWait) {
  Pipe events;
  qor::WakeSignal signal;
  std::thread writer([&] { events.Write(); });
  EXPECT_FALSE(signal.WaitUntil(Clock::now() + 60s, events.fds[0]));
  writer.join();
  // Still readable: the next wait ends at once, and a notification given
  // meanwhile is reported.
  signal.Notify();
  EXPECT_TRUE(signal.WaitUntil(Clock::now() + 60s, events.fds[0]));
}

}  // namespace
