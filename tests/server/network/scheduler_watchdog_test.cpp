// Scheduler watchdog: which checks report a wait, the exact report lines, and
// how newer requests replace older ones.

#include <gtest/gtest.h>

#include <sstream>

#include "server/network/SchedulerWatchdog.h"

namespace {

// The trailing newline matters: the expected output is the report line followed directly by this
// text, compared as one exact string.
constexpr char kHint[] =
    "\033[33m[INFO] \033[0mapi-threading-debugging is set to FALSE in conf.json which might hide the source of this "
    "issue. Enable it to have more info next time.\n";

TEST(SchedulerWatchdog, ReportsAWaitSeenAtTwoChecksAndAgainAtEveryLaterOne) {
  server::SchedulerRequests requests;
  requests.Begin(9, 0);  // sequence 0: the very first request is never reported
  const std::uint64_t seq = requests.Begin(2, 12);
  ASSERT_NE(seq, 0u);

  std::ostringstream out;
  // Carries the sequence seen by one check into the next, so it must outlive the calls. The first
  // check only stores seq here; the second finds the same value and reports.
  std::uint64_t last = 0;
  EXPECT_FALSE(server::CheckScheduler(requests, last, out, true));  // first sight
  EXPECT_TRUE(server::CheckScheduler(requests, last, out, true));
  // Changing the count keeps the sequence, so the wait still counts as the same one and the third
  // check reports at once, now with 3 instead of 12.
  requests.UpdatePending(seq, 3);
  EXPECT_TRUE(server::CheckScheduler(requests, last, out, true));
  EXPECT_EQ(out.str(),
            "Detected thread scheduler timeout: request ID: 2; pending count: 12\n"
            "Detected thread scheduler timeout: request ID: 2; pending count: 3\n");

  requests.End(2, seq);
  EXPECT_FALSE(server::CheckScheduler(requests, last, out, true));
  EXPECT_FALSE(server::CheckScheduler(requests, last, out, true));
}

TEST(SchedulerWatchdog, HintFollowsEachReportWhenThreadingDebuggingIsOff) {
  server::SchedulerRequests requests;
  // Uses up sequence 0, so that the request under test gets one that can be reported.
  requests.Begin(0, 0);
  requests.Begin(1, 4);
  std::ostringstream out;
  std::uint64_t last = 0;
  server::CheckScheduler(requests, last, out, false);
  server::CheckScheduler(requests, last, out, false);
  EXPECT_EQ(out.str(), std::string("Detected thread scheduler timeout: request ID: 1; pending count: 4\n") + kHint);
}

TEST(SchedulerWatchdog, FirstRequestOfTheProcessIsNeverReported) {
  server::SchedulerRequests requests;
  EXPECT_EQ(requests.Begin(5, 1), 0u);
  std::ostringstream out;
  std::uint64_t last = 0;
  // Three checks, because a request with a nonzero sequence would already be reported at the
  // second.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(server::CheckScheduler(requests, last, out, true));
  EXPECT_TRUE(out.str().empty());
}

TEST(SchedulerWatchdog, EndingAReplacedRequestLeavesTheNewerOne) {
  server::SchedulerRequests requests;
  requests.Begin(0, 0);
  const auto older = requests.Begin(1, 1);
  const auto newer = requests.Begin(2, 5);
  // The sequence decides, not the order of the calls: ending the older wait must not clear the
  // slot that request 2 has taken over.
  requests.End(1, older);
  requests.UpdatePending(older, 99);  // a late count of the older wait is ignored too
  const auto now = requests.Read();
  EXPECT_EQ(now.requestId, 2u);
  EXPECT_EQ(now.sequence, newer);
  EXPECT_EQ(now.pending, 5);
}

TEST(SchedulerWatchdog, ANewWaitIsNotConfusedWithThePreviousOne) {
  server::SchedulerRequests requests;
  requests.Begin(0, 0);
  std::ostringstream out;
  std::uint64_t last = 0;
  // Request ID and pending count are the same as in the wait begun below, so only the sequence can
  // tell the two apart.
  const auto first = requests.Begin(0, 1);
  server::CheckScheduler(requests, last, out, true);
  requests.End(0, first);
  requests.Begin(0, 1);  // a new wait between two checks: different sequence
  EXPECT_FALSE(server::CheckScheduler(requests, last, out, true));
  EXPECT_TRUE(out.str().empty());
}

}  // namespace
