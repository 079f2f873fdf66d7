// The packet-limit rule on its own clock: two blocks of L packets within the
// window ban, a slower second block does not and restarts the window.

#include <gtest/gtest.h>

#include "server/network/PacketLimit.h"

namespace {

using qor::PacketLimiter;

constexpr std::int64_t kSecond = 1'000'000'000;

RakNet::SystemAddress Sender(const char* ip, std::uint16_t port, std::uint16_t slot) {
  RakNet::SystemAddress address;
  address.FromStringExplicitPort(ip, port);
  address.systemIndex = slot;
  return address;
}

// Counts n packets at `at`; the number of them that asked for a ban.
int CountBlock(PacketLimiter& limiter, const RakNet::SystemAddress& sender, int n, std::int64_t at) {
  int bans = 0;
  for (int i = 0; i < n; ++i) bans += limiter.Count(sender, at) ? 1 : 0;
  return bans;
}

TEST(PacketLimit, SecondBlockWithinTheWindowBansAtItsLastPacket) {
  PacketLimiter limiter(500);
  const auto flooder = Sender("127.0.0.2", 5000, 3);
  const std::int64_t start = 100 * kSecond;
  EXPECT_EQ(CountBlock(limiter, flooder, 500, start), 0);  // the first block only sets the time
  EXPECT_EQ(CountBlock(limiter, flooder, 499, start + 4 * kSecond), 0);
  EXPECT_TRUE(limiter.Count(flooder, start + 5 * kSecond));  // the 1000th, just inside the window
}

TEST(PacketLimit, SlowSecondBlockRestartsTheWindow) {
  PacketLimiter limiter(500);
  const auto sender = Sender("127.0.0.2", 5000, 3);
  const std::int64_t start = 100 * kSecond;
  EXPECT_EQ(CountBlock(limiter, sender, 500, start), 0);
  EXPECT_EQ(CountBlock(limiter, sender, 500, start + 6 * kSecond), 0);
  // The window now runs from the sixth second.
  EXPECT_EQ(CountBlock(limiter, sender, 500, start + 10 * kSecond), 1);
}

TEST(PacketLimit, DefaultSettingCountsNothing) {
  PacketLimiter limiter(PacketLimiter::kOffLimit);
  EXPECT_TRUE(limiter.IsOff());
  EXPECT_EQ(CountBlock(limiter, Sender("127.0.0.2", 5000, 3), 2 * PacketLimiter::kOffLimit, 0), 0);
}

// A new connection in a slot does not inherit the count of the previous
// one, and packets of no slot are not counted together.
TEST(PacketLimit, CountsBelongToOneConnection) {
  PacketLimiter limiter(500);
  const std::int64_t t = 100 * kSecond;
  const auto first = Sender("127.0.0.2", 5000, 7);
  const auto next = Sender("127.0.0.3", 6000, 7);
  EXPECT_EQ(CountBlock(limiter, first, 500, t), 0);
  EXPECT_EQ(CountBlock(limiter, first, 400, t), 0);
  EXPECT_EQ(CountBlock(limiter, next, 500, t), 0);  // starts from nothing: only its first block
  EXPECT_EQ(CountBlock(limiter, next, 500, t), 1);

  const auto a = Sender("127.0.0.4", 1, RakNet::UNASSIGNED_PLAYER_INDEX);
  const auto b = Sender("127.0.0.5", 2, RakNet::UNASSIGNED_PLAYER_INDEX);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_FALSE(limiter.Count(a, t));
    EXPECT_FALSE(limiter.Count(b, t));
  }
}

}  // namespace
