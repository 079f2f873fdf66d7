// The controller of an entity: the player whose client simulates it (the
// server hands vehicles and peds to nearby players). Clients learn of a
// change through message 121; a configuration switch chooses whether only
// the old and the new controller hear of it, or everyone concerned.

#include <array>

#include "server/ConfigKeys.h"
#include "server/ServerConfig.h"
#include "server/world/Entity.h"
#include "server/world/EntityMessage.h"
#include "server/network/SendQueues.h"
#include "server/world/EntityRegistry.h"

namespace qor {

namespace {

bool ControllerNoticesToControllersOnly() {
  static const bool on = [] {
    const ServerConfig* config = GetServerConfig();
    return config != nullptr && config->GetBool(config->GetDocument(), config_key::kControllerNotices, false);
  }();
  return on;
}

bool IsLivePlayer(std::uint16_t id) { return KindRegistry::Of(entity_t::Player).At(id) != nullptr; }

void WriteState(const Entity& ped, RakNet::BitStream& out) {
  if (auto write = KindRegistry::Of(entity_t::Ped).Ops().writeState) write(ped, out);
}

// Every joined player but one, as an id list in the send-buffer ring.
void DeliverToAllBut(server::OutgoingPacketInfo& record, std::uint16_t excluded, PacketPriority priority,
                     PacketReliability reliability) {
  record.Set(priority, reliability, 0, false, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
  const auto live = KindRegistry::Of(entity_t::Player).Live();
  auto* ids = reinterpret_cast<std::uint16_t*>(AllocateSendBuffer((live.size() + 1) * sizeof(std::uint16_t)));
  std::int32_t n = 0;
  for (const Entity* player : live) {
    if (player->GetId() != excluded) ids[n++] = player->GetId();
  }
  if (n == 0) {
    record.Drop();
    return;
  }
  record.recipients = ids;
  record.recipientCount = n;
}

}  // namespace

void Entity::SetController(std::uint16_t playerId, std::uint8_t flag) { ApplyController(playerId, flag, false); }

void Entity::SetControllerFromWorker(std::uint16_t playerId, std::uint8_t flag) {
  ApplyController(playerId, flag, true);
}

void Entity::ApplyController(std::uint16_t playerId, std::uint8_t flag, bool fromWorker) {
  if (playerId == controller_ && flag == controllerFlag_) return;
  const std::uint16_t previous = controller_;
  controller_ = playerId;
  controllerFlag_ = flag;

  FixedFields fields;
  fields.Put(kind_).Put(id_).Put(playerId).Put(flag);
  server::OutgoingPacketInfo& record = BeginDirectMessage(GameMessageId::SetEntityController, fromWorker);
  fields.AppendTo(*record.stream);

  if (ControllerNoticesToControllersOnly()) {
    if (kind_ == entity_t::Ped) WriteState(*this, *record.stream);
    if (previous != kNoController) {
      // The old and the new controller; "no controller" is nobody to tell.
      std::array<std::uint16_t, 2> ids{playerId, previous};
      const std::size_t n = playerId == kNoController ? 1 : 2;
      DeliverToIds(record, std::span(ids.data() + (2 - n), n), HIGH_PRIORITY, RELIABLE_ORDERED, fromWorker);
    } else if (IsLivePlayer(playerId)) {
      DeliverToIds(record, std::span(&controller_, 1), HIGH_PRIORITY, RELIABLE_ORDERED, fromWorker);
    }
    return;
  }

  switch (kind_) {
    case entity_t::Vehicle:
      if (auto send = KindRegistry::Of(entity_t::Vehicle).Ops().sendToStreamers) send(*this, record, fromWorker);
      return;
    case entity_t::Ped:
      if (fromWorker || playerId == kNoController) {
        DeliverToAll(record, HIGH_PRIORITY, RELIABLE_ORDERED);
        return;
      }
      {
        // The controller also gets the ped's state; everyone else the bare notice.
        server::OutgoingPacketInfo& withState = BeginDirectMessage(GameMessageId::SetEntityController);
        fields.AppendTo(*withState.stream);
        WriteState(*this, *withState.stream);
        DeliverToIds(withState, std::span(&controller_, 1), HIGH_PRIORITY, RELIABLE_ORDERED);
      }
      DeliverToAllBut(record, playerId, HIGH_PRIORITY, RELIABLE_ORDERED);
      return;
    default:
      // Only vehicles and peds get controllers: nobody to tell.
      return;
  }
}

}  // namespace qor
