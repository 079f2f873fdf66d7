#include "server/world/PlayerList.h"

#include <algorithm>

#include "server/ServerConfig.h"
#include "server/world/Player.h"
#include "server/world/RecipientList.h"

namespace qor {

namespace {

// maxplayers before a configuration is loaded (its default).
constexpr std::size_t kDefaultMaxPlayers = 100;

std::size_t MaxPlayers() {
  const ServerConfig* config = GetServerConfig();
  return config != nullptr ? config->GetMaxPlayers() : kDefaultMaxPlayers;
}

}  // namespace

PlayerListRecipients SelectPlayerListRecipients(std::span<zavo::IPlayer* const> players) {
  PlayerListRecipients recipients;
  if (players.empty()) {
    recipients.everyone = true;
    return recipients;
  }
  if (players.size() == 1) {
    recipients.single = static_cast<const Player*>(players[0]);
    return recipients;
  }
  if (players.size() >= MaxPlayers()) return recipients;

  // Fewer than maxplayers entries: the ids fit the room taken for them.
  std::uint16_t* ids = TakeIdList(players.size());
  std::size_t count = 0;
  for (zavo::IPlayer* player : players) {
    if (player != nullptr) ids[count++] = player->GetId();
  }
  // A player listed twice is sent the message once.
  std::sort(ids, ids + count);
  count = static_cast<std::size_t>(std::unique(ids, ids + count) - ids);
  recipients.ids = std::span(ids, count);
  return recipients;
}

void DeliverToRecipients(server::OutgoingPacketInfo& record, const PlayerListRecipients& recipients) {
  if (recipients.everyone) {
    DeliverToAll(record, MEDIUM_PRIORITY, RELIABLE);
  } else if (recipients.single != nullptr) {
    recipients.single->DeliverToSelf(record, MEDIUM_PRIORITY, RELIABLE);
  } else {
    DeliverToIdList(record, recipients.ids.data(), recipients.ids.size(), MEDIUM_PRIORITY, RELIABLE);
  }
}

}  // namespace qor
