#include "server/world/ClientCalls.h"

#include "raknet/BitStream.h"
#include "server/world/ArgumentWriter.h"
#include "server/world/EntityRegistry.h"
#include "server/world/Player.h"

namespace qor {

void WriteCallPayload(RakNet::BitStream& out, std::uint64_t hash, const zavo::arg_t* args, int count) {
  out.Write(hash);
  WriteArguments(out, args, count);
}

void ProcedureExpiry::Pulse(std::uint64_t now) {
  if (now - last_ < kInterval) return;
  last_ = now;
  const EntityRegistry<Player>& players = EntityRegistry<Player>::Get();
  // The slot limit is read on every step: a handler may add or remove players.
  for (std::uint32_t id = odd_ ? 1 : 0; id < players.SlotLimit(); id += 2) {
    if (Player* player = players.At(static_cast<std::uint16_t>(id))) player->ExpirePendingProcs(now);
  }
  odd_ = !odd_;
}

void ExpirePendingProcedures(std::uint64_t now) {
  static ProcedureExpiry expiry;
  expiry.Pulse(now);
}

}  // namespace qor
