// The batched join and leave notices: one message 4 per slow step, to every
// connected player, with the joins and departures collected since the last.

#include <algorithm>

#include "raknet/BitStream.h"
#include "server/ConfigKeys.h"
#include "server/ServerConfig.h"
#include "server/network/JoinQueue.h"
#include "server/network/SendQueues.h"
#include "server/world/EntityMessage.h"
#include "server/world/EntityRegistry.h"
#include "server/world/Player.h"
#include "server/world/WireText.h"

namespace qor::AsyncHandlers {

namespace {

constexpr std::size_t kGroupSize = 16;

bool BatchedNotices() {
  static const bool on = [] {
    const ServerConfig* config = GetServerConfig();
    return config != nullptr && config->GetBool(config->GetDocument(), config_key::kBatchedPlayerNotices, false);
  }();
  return on;
}

// A join entry whose player is gone (left again, or the id now holds another
// player) is announced by its leave entry alone.
bool Announceable(const PlayerEntry& entry) {
  return entry.player == nullptr || EntityRegistry<Player>::Get().At(entry.id) == entry.player;
}

}  // namespace

void SendPlayerListChanges() { SendPlayerListChanges(BatchedNotices()); }

void SendPlayerListChanges(bool batchedNotices) {
  if (playerListChanges.empty()) return;
  if (!batchedNotices) {
    playerListChanges.clear();
    return;
  }
  // Gone joiners leave before the count and the masks are formed, so every
  // counted entry carries exactly the fields its mask bit announces.
  std::erase_if(playerListChanges, [](const PlayerEntry& entry) { return !Announceable(entry); });
  const std::size_t count = playerListChanges.size();

  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::PlayerListChanges);
  RakNet::BitStream& out = *record.stream;
  out.Write(static_cast<std::uint16_t>(count));
  for (std::size_t first = 0; first < count; first += kGroupSize) {
    const std::size_t end = std::min(first + kGroupSize, count);
    std::uint16_t mask = 0;
    for (std::size_t i = first; i < end; ++i)
      if (playerListChanges[i].player != nullptr) mask |= static_cast<std::uint16_t>(1u << (i - first));
    out.Write(mask);
    for (std::size_t i = first; i < end; ++i) {
      const PlayerEntry& entry = playerListChanges[i];
      out.Write(entry.id);
      if (entry.player == nullptr) continue;
      WriteWireText(out, entry.player->GetName());
      out.Write(std::uint16_t{0});
    }
  }
  DeliverToAll(record, MEDIUM_PRIORITY, RELIABLE);
  playerListChanges.clear();
}

}  // namespace qor::AsyncHandlers
