#pragma once
// The packet-limit rule: a connection that sends two blocks of L packets
// within five seconds is closed and its address banned for ten minutes. L is
// five times `max-packets-per-second`; the default (100000) switches the
// rule off. The transport calls CountPacketForLimit for every packet it hands
// out, on the one thread that receives (the network sync thread, or the main
// thread without it), so the counters need no lock.

#include <cstdint>
#include <memory>

#include "raknet/RakNetTypes.h"

namespace qor {

class PacketLimiter {
 public:
  static constexpr std::int64_t kWindowNs = 5'000'999'999;
  static constexpr int kOffLimit = 500000;

  explicit PacketLimiter(int limit);

  int Limit() const { return limit_; }
  bool IsOff() const { return limit_ == kOffLimit; }

  // Counts one packet of `sender` at `nowNs` (system clock); true when this
  // packet completes the second block within the window.
  bool Count(const RakNet::SystemAddress& sender, std::int64_t nowNs);

 private:
  struct Record {
    RakNet::SystemAddress owner;  // the connection the count belongs to
    std::int32_t count = 0;
    std::int64_t lastReset = 0;
  };

  int limit_;
  std::unique_ptr<Record[]> records_;  // one per slot index
};

// The transport's hook. Reads the setting at its first call.
void CountPacketForLimit(RakNet::SystemAddress sender);
// Closes the connection without a notice, bans its address for ten minutes
// and prints the ban line.
void BanForPacketLimit(int limit, RakNet::SystemAddress sender);

}  // namespace qor
