// The sliding congestion window: round-trip estimate and resend timeout,
// window growth and back-off, transmission budget, incoming number tracking.

#include <gtest/gtest.h>

#include <algorithm>

#include "raknet/CCRakNetSlidingWindow.h"

using RakNet::CCRakNetSlidingWindow;

namespace {
constexpr uint32_t kMtu = 1453;  // protected connection with an MTU of 1492
}

TEST(CongestionControl, RetransmissionTimeoutBeforeAndAfterTheFirstSample) {
    CCRakNetSlidingWindow cc;
    cc.Init(0, kMtu);
    EXPECT_EQ(cc.GetRTOForRetransmission(1), 2'000'000u);
    EXPECT_EQ(cc.GetRTT(), 0.0);
    // The second argument is the round-trip sample in microseconds. The 630,000 expected next is 2
    // · 100,000 + 4 · 100,000 + 30,000, the first sample serving as both the estimate and its
    // deviation.
    cc.OnAck(0, 100'000, false, 0, 0, 0, false, 0);
    EXPECT_EQ(cc.GetRTOForRetransmission(1), 630'000u);
    EXPECT_EQ(cc.GetRTT(), 100'000.0);
    // A huge sample is capped at two seconds.
    for (int i = 0; i < 200; ++i) cc.OnAck(0, 60'000'000, false, 0, 0, 0, false, 0);
    EXPECT_EQ(cc.GetRTOForRetransmission(1), 2'000'000u);
}

TEST(CongestionControl, WindowMovesOnlyWhileSendLimited) {
    CCRakNetSlidingWindow cc;
    cc.Init(0, kMtu);
    // With the send-limited flag false, five acknowledgements leave the window at one MTU. With it
    // true, each of the three below adds one MTU in slow start, from 1 to 4.
    for (uint32_t n = 1; n <= 5; ++n) cc.OnAck(0, 50'000, false, 0, 0, 0, false, n);
    EXPECT_EQ(cc.GetCwnd(), kMtu);
    EXPECT_TRUE(cc.IsInSlowStart());
    for (uint32_t n = 1; n <= 3; ++n) cc.OnAck(0, 50'000, false, 0, 0, 0, true, n);
    EXPECT_EQ(cc.GetCwnd(), 4.0 * kMtu);
}

TEST(CongestionControl, TimedResendCutsTheWindowOncePerBlock) {
    CCRakNetSlidingWindow cc;
    cc.Init(0, kMtu);
    for (int i = 0; i < 10; ++i) cc.GetAndIncrementNextDatagramSequenceNumber();
    for (uint32_t n = 1; n <= 3; ++n) cc.OnAck(0, 50'000, false, 0, 0, 0, true, n);
    ASSERT_EQ(cc.GetCwnd(), 4.0 * kMtu);
    // The window stands at 4 · 1453 = 5812, so the threshold becomes half of it, 2906, and the
    // window restarts at one MTU, 1453.
    cc.OnResend(0, 0);
    EXPECT_EQ(cc.GetSsThresh(), 2.0 * kMtu);
    EXPECT_EQ(cc.GetCwnd(), 1.0 * kMtu);
    cc.OnResend(0, 0);  // same block
    EXPECT_EQ(cc.GetSsThresh(), 2.0 * kMtu);
    EXPECT_EQ(cc.GetCwnd(), 1.0 * kMtu);

    CCRakNetSlidingWindow small;
    small.Init(0, 1000);
    // One send-limited acknowledgement takes the window from 1000 to 2000, exactly the limit that
    // the resend must exceed before it cuts anything.
    small.OnAck(0, 10, false, 0, 0, 0, true, 1);
    small.OnResend(0, 0);  // cwnd 2 MTU is not above 2 MTU
    EXPECT_EQ(small.GetCwnd(), 2000.0);
}

TEST(CongestionControl, NakLowersTheThresholdButNotTheWindow) {
    CCRakNetSlidingWindow cc;
    cc.Init(0, 1000);
    cc.OnAck(0, 10, false, 0, 0, 0, true, 1);
    cc.OnAck(0, 10, false, 0, 0, 0, true, 2);
    ASSERT_EQ(cc.GetCwnd(), 3000.0);
    // The threshold becomes 3000 / 2 = 1500. The unchanged window is now above it, which is what
    // ends slow start.
    cc.OnNAK(0, 5);
    EXPECT_EQ(cc.GetSsThresh(), 1500.0);
    EXPECT_EQ(cc.GetCwnd(), 3000.0);
    EXPECT_FALSE(cc.IsInSlowStart());
}

TEST(CongestionControl, TransmissionBudget) {
    CCRakNetSlidingWindow cc;
    cc.Init(0, kMtu);
    // New data gets the window less the bytes in flight: 1453 − 1000 = 453, and 0 rather than a
    // negative number once 2000 are in flight. Resends are not held to the window and get the full
    // 2000.
    EXPECT_EQ(cc.GetTransmissionBandwidth(0, 0, 1000, false), 453);
    EXPECT_EQ(cc.GetTransmissionBandwidth(0, 0, 2000, false), 0);
    EXPECT_EQ(cc.GetRetransmissionBandwidth(0, 0, 2000, false), 2000);
}

TEST(CongestionControl, IncomingDatagramNumbers) {
    // Skipped counts the numbers between expected and received: 3 to 10 misses 3 through 9, so 7.
    // A number from behind is accepted without moving the expectation, while one too far ahead is
    // refused. Numbers wrap at 24 bits, so 0xFFFFFE to 1 misses 0xFFFFFE, 0xFFFFFF and 0.
    struct Case {
        uint32_t expected, received;
        bool accepted;
        uint32_t skipped;
        uint32_t nextExpected;
    } cases[] = {
        {3, 3, true, 0, 4},
        {3, 10, true, 7, 11},
        {3, 60'000, false, 0, 3},
        {3, 2, true, 0, 3},
        {0, 5000, true, 1000, 5001},        // long gaps report at most 1,000 losses
        {0xFFFFFE, 1, true, 3, 2},          // across the wrap
    };
    for (const Case& c : cases) {
        CCRakNetSlidingWindow fresh;
        fresh.Init(0, kMtu);
        // Walk the expected number forward in plausible steps.
        for (uint32_t at = 0, s = 0; at != c.expected;) {
            // Receiving at − 1 makes at the next expected number. Steps stay at 40,000 because a
            // leap such as 60,000 is refused; reaching 0xFFFFFE takes 420 of them.
            at += std::min<uint32_t>(c.expected - at, 40'000);
            fresh.OnGotPacket(at - 1, false, 1, 100, &s);
        }
        ASSERT_EQ(fresh.GetExpectedNextSequenceNumber().val, c.expected);
        // 99 matches no expected count in the table, so a match proves that the call wrote the
        // value.
        uint32_t skipped = 99;
        EXPECT_EQ(fresh.OnGotPacket(c.received, false, 1, 100, &skipped), c.accepted) << c.received;
        if (c.accepted) {
            EXPECT_EQ(skipped, c.skipped) << c.received;
        }
        EXPECT_EQ(fresh.GetExpectedNextSequenceNumber().val, c.nextExpected) << c.received;
    }
}
