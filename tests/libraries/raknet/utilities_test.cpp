#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "raknet/GetTime.h"
#include "raknet/Itoa.h"
#include "raknet/LocklessTypes.h"
#include "raknet/SignaledEvent.h"

using namespace RakNet;

namespace {

TEST(TransportClock, UnitsAgreeAndNeverGoBack) {
  TimeUS lastUs = GetTimeUS();
  Time lastMs = GetTime();
  for (int i = 0; i < 1000; ++i) {
    const TimeUS us = GetTimeUS();
    const Time ms = GetTime();
    ASSERT_GE(us, lastUs);
    ASSERT_GE(ms, lastMs);
    ASSERT_GE(ms, us / 1000);
    lastUs = us;
    lastMs = ms;
  }
  const Time before = GetTime();
  const TimeMS low = GetTimeMS();
  const Time after = GetTime();
  EXPECT_GE(low, static_cast<TimeMS>(before));
  EXPECT_LE(low, static_cast<TimeMS>(after));
}

TEST(TransportClock, WrapAwareOrder) {
  struct Case {
    Time a, b;
    bool greater, less;
  };
  const Time top = ~Time{0};
  for (const Case& c : {Case{5, 5, false, false}, Case{6, 5, true, false}, Case{5, 6, false, true},
                        Case{2, top - 2, true, false},  // 2 is just after the wrap
                        Case{top - 2, 2, false, true}}) {
    EXPECT_EQ(GreaterThan(c.a, c.b), c.greater) << c.a << " " << c.b;
    EXPECT_EQ(LessThan(c.a, c.b), c.less) << c.a << " " << c.b;
  }
}

TEST(SignaledEventWait, SignalBeforeWaitAndFromAnotherThread) {
  SignaledEvent e;
  e.InitEvent();
  e.WaitOnEvent(0);  // returns without a signal

  e.SetEvent();
  e.WaitOnEvent(100000);  // the pending signal ends it at once

  // A waiter with a very long time-out is woken by a signal from another
  // thread, repeatedly; a lost signal would hang the test past its limit.
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
      e.WaitOnEvent(100000);
      woke = true;
    });
    while (!woke) {
      e.SetEvent();
      std::this_thread::yield();
    }
    waiter.join();
    e.WaitOnEvent(0);  // drop a signal the waiter did not take
  }
  e.CloseEvent();
}

TEST(SignaledEventWait, ReportsWhetherASignalEndedItWithAndWithoutPolling) {
  for (const unsigned spinUs : {0u, 200u, 1000000u}) {
    SCOPED_TRACE(spinUs);
    SignaledEvent e;
    e.InitEvent();
    EXPECT_FALSE(e.WaitOnEvent(1, spinUs));  // nobody signals: the time-out ends it
    e.SetEvent();
    EXPECT_TRUE(e.WaitOnEvent(1, spinUs));
    EXPECT_FALSE(e.WaitOnEvent(0, spinUs));  // the signal was taken

    // A signal from another thread, whether it lands while the waiter polls
    // or while it sleeps, ends the wait and is reported.
    for (int round = 0; round < 20; ++round) {
      std::atomic<bool> woke{false};
      bool signalled = false;
      std::thread waiter([&] {
        signalled = e.WaitOnEvent(100000, spinUs);
        woke = true;
      });
      while (!woke) {
        e.SetEvent();
        std::this_thread::yield();
      }
      waiter.join();
      EXPECT_TRUE(signalled);
      e.WaitOnEvent(0);
    }
    e.CloseEvent();
  }
}

TEST(SignaledEventWait, EverySignalEndsOneOfSeveralWaitsAndNoneIsLost) {
  // Four waiters with long time-outs; signals are given one at a time, each
  // once the one before was taken, until every waiter has returned with
  // one. A signal that woke nobody, or whose sleeper went back to sleep
  // while nobody else took it, would hang the test past its limit.
  SignaledEvent e;
  e.InitEvent();
  constexpr int kWaiters = 4;
  std::atomic<int> ended{0};
  std::atomic<int> signalled{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      if (e.WaitOnEvent(100000)) signalled.fetch_add(1);
      ended.fetch_add(1);
    });
  }
  for (int given = 1; given <= kWaiters; ++given) {
    e.SetEvent();
    while (ended.load() < given) std::this_thread::yield();
  }
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(signalled.load(), kWaiters);
  EXPECT_FALSE(e.WaitOnEvent(0)) << "no signal is left over";
  e.CloseEvent();
}

TEST(LocklessCounter, ReturnsValueBeforeTheChange) {
  LocklessUint32_t c;
  EXPECT_EQ(c.Increment(), 0u);
  EXPECT_EQ(c.GetValue(), 1u);
  EXPECT_EQ(c.Decrement(), 1u);
  EXPECT_EQ(c.GetValue(), 0u);
  LocklessUint32_t d(7);
  EXPECT_EQ(d.GetValue(), 7u);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) c.Increment();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(c.GetValue(), 40000u);
}

TEST(SmallText, ItoaAndCaseHelpers) {
  struct Case {
    int value;
    int base;
    const char* text;
  };
  char buf[40];
  for (const Case& c : {Case{-255, 16, "ff"}, Case{-255, 10, "-255"}, Case{255, 17, ""}, Case{0, 10, "0"},
                        Case{5, 2, "101"}, Case{255, 16, "ff"}, Case{-2147483647 - 1, 10, "-2147483648"},
                        Case{-2147483647 - 1, 2, "10000000000000000000000000000000"}, Case{7, 1, ""}}) {
    EXPECT_STREQ(Itoa(c.value, buf, c.base), c.text) << c.value << " base " << c.base;
  }
  EXPECT_EQ(_stricmp("AbC", "abc"), 0);
  EXPECT_LT(_stricmp("abc", "ABD"), 0);
  EXPECT_EQ(_strnicmp("ABCx", "abcy", 3), 0);
  char text[] = "Hello WORLD 1";
  EXPECT_STREQ(_strlwr(text), "hello world 1");
  EXPECT_EQ(_strlwr(nullptr), nullptr);
}

}  // namespace
