#pragma once
// What the player's client calls and the player pool's group calls share: the
// payload of client events and native invocations, the process-wide
// procedure call ids, and the expiry of procedure calls nobody answered.

#include <cstdint>

#include "zavo/Arguments.h"

namespace RakNet {
class BitStream;
}

namespace qor {

// u64 event or native hash, then the argument list.
void WriteCallPayload(RakNet::BitStream& out, std::uint64_t hash, const zavo::arg_t* args, int count);

// The next procedure call id, shared by every player and the scripts: 1 first.
std::int32_t NextProcCallId();

// Every kInterval milliseconds, the pending calls whose deadline lies before
// the tick are rejected with reason 0, for every second player of the
// registry's live list: the odd positions at the first check, the even ones
// at the next, and so on. Each player is thus looked at about every 10
// seconds, and a call is never rejected before its deadline.
class ProcedureExpiry {
 public:
  static constexpr std::uint64_t kInterval = 5000;

  void Pulse(std::uint64_t now);

 private:
  std::uint64_t nextCheck_ = 0;
  bool evenHalf_ = false;
};

// The world step's expiry (main thread).
void ExpirePendingProcedures(std::uint64_t now);

}  // namespace qor
