#pragma once
// Readers of the whole-byte blocks inside sync packets: the ped state block,
// the opaque byte blocks, the vehicle state parts with their two flagged
// blocks, the towing vehicle reference and the packed heading. A field the
// packet is too short for keeps its stored value; nothing is read beyond the
// packet and nothing is stored beyond a block's capacity.

#include <cstdint>

#include "raknet/BitStreamView.h"
#include "raknet/RakPeer.h"
#include "server/world/SyncBlocks.h"
#include "server/world/VehicleSyncBlocks.h"

namespace qor {

// The bytes of a sync packet after its message id.
inline RakNet::BitStreamView PayloadOf(const RakNet::Packet& packet) {
  return RakNet::BitStreamView(packet.data + 1, packet.length > 0 ? packet.length - 1 : 0);
}

// Degrees of a packed heading h: (h / 10000 - pi) in degrees, no wrap.
float HeadingFromWire(std::uint16_t h);

// u8 length L, then L bytes. Stored when L is at most `limit` (the bytes
// beyond L up to the old length are zeroed when L is not 0); skipped
// otherwise. False when the packet ends inside the block.
template <std::size_t N>
bool ReadByteBlock(RakNet::BitStreamView& in, ByteBlock<N>& block, std::size_t limit = N);

void ReadPedSyncData(PedSyncData& block, RakNet::BitStreamView& in);

// The parts of a vehicle report whose flag bits are set in `flags` (0x0004
// to 0x0400 and 0x1000), in order, into the vehicle's stores.
void ReadVehicleSyncState(VehicleStateParts& parts, VehicleSyncData& data, VehicleSyncExtras& extras,
                          RakNet::BitStreamView& in, std::uint16_t flags);
void ReadVehicleSyncData(VehicleSyncData& block, RakNet::BitStreamView& in);
void ReadVehicleSyncExtras(VehicleSyncExtras& block, RakNet::BitStreamView& in);

// The id of the vehicle a stored towing reference names, or 0xFFFF for none.
std::uint16_t DecodeTrailerId(const ByteBlock<59>& reference);

// The on-foot byte blocks of the player and ped reports.
void ReadOnFootMaskBlocks(OnFootBlocks& blocks, RakNet::BitStreamView& in);

}  // namespace qor
