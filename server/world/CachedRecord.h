#pragma once
// The join-snapshot record of the kinds that keep it cached in the entity
// (blips, colshapes, objects, dummy entities): rebuilt only after a setter
// marked it stale, otherwise copied bit for bit.

#include "raknet/BitStream.h"
#include "server/world/Entity.h"

namespace qor {

// Rebuilds the cache when stale (the kind's fields, then the variables block)
// and appends it to `out`.
template <class WriteFields>
void AppendCachedRecord(Entity& entity, RakNet::BitStream& out, WriteFields&& writeFields) {
  RakNet::BitStream& record = entity.CreateRecord();
  if (!entity.IsCreateRecordValid()) {
    record.Reset();
    writeFields(record);
    entity.WriteVariables(record);
    entity.MarkCreateRecordValid();
  }
  out.WriteBits(record.GetData(), record.GetNumberOfBitsUsed(), false);
}

}  // namespace qor
