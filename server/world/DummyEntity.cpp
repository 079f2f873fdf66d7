/*
 * Shares a set of variables and a type number with the clients. One cached record serves both the
 * create message and the join snapshots.
 */
#include "server/world/DummyEntity.h"

#include "server/world/BroadcastMessage.h"
#include "server/world/CachedRecord.h"
#include "server/world/EntityRegistry.h"

namespace qor {

DummyEntity::DummyEntity(std::uint32_t dummyType, const std::map<std::uint64_t, zavo::arg_t>& variables,
                         std::uint32_t dimension)
    : zavo::IDummyEntity(kEntityKind), dummyType_(dummyType) {
  dimension_ = dimension;
  // The variables must be stored before the broadcast, since WriteSnapshot puts them into the
  // create message. That call also leaves the cache valid for the first joining player.
  StoreVariables(variables);

  BroadcastMessage(GameMessageId::CreateDummyEntity, MEDIUM_PRIORITY, RELIABLE_ORDERED,
                   [this](RakNet::BitStream& out) { WriteSnapshot(out); });

  EntityRegistry<DummyEntity>::Get().Insert(this);
}

void DummyEntity::SetDummyType(std::uint32_t type) {
  dummyType_ = type;
  // The type is part of the cached record, so later joiners would otherwise get the old one.
  createRecordValid_ = false;
  QueueToAll(GameMessageId::SetDummyEntityType, FixedFields().Put(id_).Put(dummyType_), MEDIUM_PRIORITY,
             RELIABLE_ORDERED);
}

void DummyEntity::WriteSnapshot(RakNet::BitStream& out) {
  AppendCachedRecord(*this, out, [this](RakNet::BitStream& record) {
    FixedFields().Put(id_).Put(dimension_).Put(dummyType_).AppendTo(record);
  });
}

}  // namespace qor
