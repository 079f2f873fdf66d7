#pragma once
// Relays a lagging transport can still send fresh. The network sync thread
// relays every sync packet of every sender to everyone who streams him; each
// relay costs the transport's update thread a send per receiver. On a host
// that gives that thread too little time, relays queue up faster than it runs
// them, and handshakes and acknowledgements wait behind seconds of relays that
// are stale by the time they go. So the sync thread watches how long the
// relays it queued wait before the transport runs them, and while they wait
// too long it relays only every n-th packet of each sender (n doubling while
// the wait stays long, halving again once it has been short for a while).
// Every receiver still gets every sender's position, less often and fresher;
// the relays are sequenced, so a receiver never wanted the older ones anyway.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qor {

class RelayShedding {
 public:
  using Clock = std::chrono::steady_clock;

  // Relays waiting longer than this before the transport runs them are late:
  // half the unreliable time-out (100 ms), after which the transport drops
  // them unsent. Shorter waits come and go with a descheduled update thread
  // on a busy host without the transport falling behind.
  static constexpr Clock::duration kLagHigh = std::chrono::milliseconds(50);
  // Below this the transport keeps up.
  static constexpr Clock::duration kLagLow = std::chrono::milliseconds(20);
  // A step up shows in the wait only once what was queued before it has gone
  // (sent or dropped as stale after the unreliable time-out).
  static constexpr Clock::duration kRaiseEvery = std::chrono::milliseconds(100);
  // A step down after the transport kept up this long: should it fall
  // behind again, the next step up follows at once.
  static constexpr Clock::duration kLowerAfter = std::chrono::milliseconds(250);
  // At least every 16th packet is relayed: a receiver still sees each sender
  // at least once a second at the usual report rates.
  static constexpr std::uint32_t kMaxDivider = 16;

  // `lag`: how long the oldest relay not yet run by the transport has waited
  // (zero when none waits). Sync thread, once a pass.
  void Update(Clock::duration lag, Clock::time_point now);

  // For one packet of a sender whose packets so far `offered` counts (kept by
  // the caller, one per sender): true when it is relayed. Counts it.
  bool Admit(std::uint32_t& offered) {
    const bool admitted = divider_ == 1 || offered % divider_ == 0;
    ++offered;
    if (!admitted) shed_.store(shed_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return admitted;
  }

  // 1 = every packet is relayed.
  std::uint32_t Divider() const { return divider_; }
  // Packets not relayed so far (any thread may read it).
  std::uint64_t Shed() const { return shed_.load(std::memory_order_relaxed); }

 private:
  std::uint32_t divider_ = 1;
  Clock::time_point changed_{};
  Clock::time_point calmSince_{};
  bool calm_ = false;
  std::atomic<std::uint64_t> shed_{0};  // written by the sync thread only
};

}  // namespace qor
