// How many of each sender's packets the sync thread relays, by how long the
// transport has kept earlier relays waiting.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "server/network/RelayShedding.h"

namespace {

using std::chrono::milliseconds;
using Clock = qor::RelayShedding::Clock;

struct Step {
  int atMs;     // when the sync pass measured
  int lagMs;    // the oldest relay's wait it measured
  std::uint32_t divider;  // every n-th packet relayed after it
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(RelayShedding, TheDividerFollowsHowLateTheTransportRunsRelays) {
  const std::vector<Case> cases = {
      {"a transport that keeps up sheds nothing", {{0, 0, 1}, {1, 4, 1}, {2, 49, 1}, {5000, 3, 1}}},
      {"a late transport halves the relays at once",
       {{0, 50, 2}}},
      {"while it stays late: one more step per 100 ms, up to every 16th",
       {{0, 60, 2}, {50, 60, 2}, {100, 60, 4}, {150, 200, 4}, {200, 200, 8}, {300, 200, 16}, {400, 900, 16},
        {2000, 900, 16}}},
      {"between the marks it holds", {{0, 55, 2}, {100, 55, 4}, {200, 30, 4}, {5000, 30, 4}}},
      {"back down one step per quarter second of keeping up",
       {{0, 55, 2}, {100, 55, 4}, {200, 2, 4}, {449, 2, 4}, {450, 2, 2}, {699, 19, 2}, {700, 0, 1}}},
      {"a late pass restarts the calm quarter second",
       {{0, 55, 2}, {100, 55, 4}, {200, 2, 4}, {300, 30, 4}, {400, 2, 4}, {649, 2, 4}, {650, 2, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qor::RelayShedding shedding;
    const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
    for (const Step& s : c.steps) {
      shedding.Update(milliseconds(s.lagMs), t0 + milliseconds(s.atMs));
      EXPECT_EQ(shedding.Divider(), s.divider) << "at " << s.atMs << " ms, lag " << s.lagMs << " ms";
    }
  }
}

// Each sender keeps every n-th of his own packets, whatever the others send,
// and the shed ones are counted.
TEST(RelayShedding, EachSenderKeepsEveryNthOfHisOwnPackets) {
  qor::RelayShedding shedding;
  const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
  shedding.Update(milliseconds(50), t0);
  shedding.Update(milliseconds(50), t0 + milliseconds(100));
  ASSERT_EQ(shedding.Divider(), 4u);
  std::uint32_t busy = 0, quiet = 7;  // a sender who already sent 7
  int busyKept = 0, quietKept = 0;
  for (int i = 0; i < 16; ++i) {
    busyKept += shedding.Admit(busy) ? 1 : 0;
    if (i % 4 == 0) quietKept += shedding.Admit(quiet) ? 1 : 0;
  }
  EXPECT_EQ(busyKept, 4);
  EXPECT_EQ(quietKept, 1);  // his 8th, 9th, 10th and 11th packets: the 9th goes
  EXPECT_EQ(shedding.Shed(), 12u + 3u);
  EXPECT_EQ(busy, 16u);
}

}  // namespace
