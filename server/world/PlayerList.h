#pragma once
// Messages addressed to a list of players (blip routes, showing and hiding
// checkpoints and markers) share one rule:
//   - an empty list: every player;
//   - one entry: that player (a null entry: nobody);
//   - two entries up to maxplayers - 1: the listed players, null entries left
//     out, each player once however often he is listed;
//   - maxplayers entries or more: nobody.
// Such messages go in a direct record, MEDIUM_PRIORITY, RELIABLE. Main thread.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "server/world/EntityMessage.h"
#include "zavo/Forward.h"

namespace qor {

class Player;

struct PlayerListRecipients {
  bool everyone = false;
  // A list of one: that player, at his own address.
  const Player* single = nullptr;
  // Otherwise the player ids, in send-buffer ring memory; empty means nobody.
  std::span<std::uint16_t> ids;

  bool Nobody() const { return !everyone && single == nullptr && ids.empty(); }
};

// Addresses a record to the recipients (not to nobody), MEDIUM_PRIORITY,
// RELIABLE.
void DeliverToRecipients(server::OutgoingPacketInfo& record, const PlayerListRecipients& recipients);

// The recipients of a list by the rule above. A list of ids is written into
// the send-buffer ring, where the record that carries the message points.
PlayerListRecipients SelectPlayerListRecipients(std::span<zavo::IPlayer* const> players);

// Writes one message for the recipients and queues it; takes no record when
// nobody would receive it. `write` appends the payload after the header.
template <class WritePayload>
void SendToRecipients(const PlayerListRecipients& recipients, GameMessageId id, WritePayload&& write) {
  if (recipients.Nobody()) return;
  server::OutgoingPacketInfo& record = BeginDirectMessage(id);
  write(*record.stream);
  DeliverToRecipients(record, recipients);
}

template <class WritePayload>
void SendToPlayerList(const std::vector<zavo::IPlayer*>& players, GameMessageId id, WritePayload&& write) {
  SendToRecipients(SelectPlayerListRecipients(players), id, std::forward<WritePayload>(write));
}

}  // namespace qor
