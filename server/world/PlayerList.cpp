#include "server/world/PlayerList.h"

#include <algorithm>

#include "server/ServerConfig.h"
#include "server/world/Player.h"

namespace qor {

namespace {

// maxplayers before a configuration is loaded (its default).
constexpr std::size_t kDefaultMaxPlayers = 100;

std::size_t MaxPlayers() {
  const ServerConfig* config = GetServerConfig();
  return config != nullptr ? config->GetMaxPlayers() : kDefaultMaxPlayers;
}

// Reused from call to call so that steady-state sends allocate nothing; it
// never holds more than maxplayers - 1 ids.
std::vector<std::uint16_t>& Scratch() {
  static std::vector<std::uint16_t> ids;
  return ids;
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

  std::vector<std::uint16_t>& ids = Scratch();
  ids.clear();
  for (zavo::IPlayer* player : players) {
    if (player != nullptr) ids.push_back(player->GetId());
  }
  // A player listed twice is sent the message once.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  recipients.ids = ids;
  return recipients;
}

void DeliverToRecipients(server::OutgoingPacketInfo& record, const PlayerListRecipients& recipients) {
  if (recipients.everyone) {
    DeliverToAll(record, MEDIUM_PRIORITY, RELIABLE);
  } else if (recipients.single != nullptr) {
    recipients.single->DeliverToSelf(record, MEDIUM_PRIORITY, RELIABLE);
  } else {
    DeliverToIds(record, recipients.ids, MEDIUM_PRIORITY, RELIABLE);
  }
}

}  // namespace qor
