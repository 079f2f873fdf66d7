/*
 * Counts packets per connection slot and bans a sender who reaches the limit too soon after the
 * last time the count was reset. CountPacketForLimit builds its single limiter from the
 * configuration at the first call, so later changes to the setting have no effect.
 */
#include "server/network/PacketLimit.h"

#include <chrono>
#include <cstdio>

#include "raknet/RakPeer.h"
#include "server/ConfigKeys.h"
#include "server/ServerConfig.h"
#include "server/network/Network.h"

namespace qor {

namespace {

constexpr std::uint32_t kBanMs = 600000;
// One record for each value of a 16-bit slot index.
constexpr int kSlots = 65536;

std::int64_t SystemClockNs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

int ConfiguredLimit() {
  const ServerConfig* config = GetServerConfig();
  const int setting = config != nullptr ? config->GetInt(config->GetDocument(), config_key::kMaxPacketsPerSecond, 100000)
                                        : 100000;
  // Multiplied as unsigned, so a huge setting wraps instead of overflowing a signed int. The
  // default of 100000 gives a limit of 500000.
  return static_cast<int>(static_cast<unsigned>(setting) * 5u);
}

}  // namespace

PacketLimiter::PacketLimiter(int limit) : limit_(limit) {
  if (!IsOff()) records_ = std::make_unique<Record[]>(kSlots);
}

bool PacketLimiter::Count(const RakNet::SystemAddress& sender, std::int64_t nowNs) {
  if (IsOff()) return false;
  // Packets of no connection (an unconnected sender) have no record of their
  // own: counting them together would ban whichever sender happened to send
  // the L-th one.
  if (sender.systemIndex == RakNet::UNASSIGNED_PLAYER_INDEX) return false;
  Record& record = records_[sender.systemIndex];
  // A new connection in the slot starts from nothing.
  if (record.owner != sender) {
    record = Record{};
    record.owner = sender;
  }
  // With a limit of 3, two packets only raise the count; the third resets it and decides on the
  // ban.
  if (++record.count != limit_) return false;
  record.count = 0;
  const bool ban = nowNs - record.lastReset <= kWindowNs;
  // Moved forward even without a ban, so the next round is timed from here.
  record.lastReset = nowNs;
  return ban;
}

void CountPacketForLimit(RakNet::SystemAddress sender) {
  static PacketLimiter limiter(ConfiguredLimit());
  if (limiter.IsOff()) return;
  if (limiter.Count(sender, SystemClockNs())) BanForPacketLimit(limiter.Limit(), sender);
}

void BanForPacketLimit(int limit, RakNet::SystemAddress sender) {
  RakNet::RakPeer* peer = GetPeer();
  if (peer == nullptr) return;
  peer->CloseConnection(RakNet::AddressOrGUID(sender), false, 0, LOW_PRIORITY);
  char text[32];
  sender.ToString(false, text, '|');
  // Closing the connection alone would let the sender reconnect at once; the ban list keeps the
  // address out for kBanMs, the 10 minutes printed below.
  peer->AddToBanList(text, kBanMs);
  std::printf("Player %s got banned for 10 minutes for violating packet limit rule (%i)\n", text, limit);
  std::fflush(stdout);
}

}  // namespace qor
