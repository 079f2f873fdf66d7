// Who is who: our own addresses as we know them and as remote systems see
// them, the bound sockets' addresses, and what a remote system proved about
// itself. Application threads; the records are read without a lock as the
// other lookups do.

#include <algorithm>
#include <cstring>
#include <vector>

#include "raknet/RakPeer.h"

namespace RakNet {

namespace {

bool IsInternalIndex(int index) { return index >= 0 && index < static_cast<int>(MAXIMUM_NUMBER_OF_INTERNAL_IDS); }

}  // namespace

SystemAddress RakPeer::GetInternalID(const SystemAddress& systemAddress, int index) const
{
    if (!IsInternalIndex(index))
        return UNASSIGNED_SYSTEM_ADDRESS;
    if (systemAddress == UNASSIGNED_SYSTEM_ADDRESS)
        return ipList[index];
    const RemoteSystemStruct* record = GetRemoteSystemFromSystemAddress(systemAddress, false, true);
    return record == nullptr ? UNASSIGNED_SYSTEM_ADDRESS : record->theirInternalSystemAddress[index];
}

void RakPeer::SetInternalID(const SystemAddress& systemAddress, int index)
{
    if (IsInternalIndex(index))
        ipList[index] = systemAddress;
}

SystemAddress RakPeer::GetExternalID(const SystemAddress& target) const
{
    if (target == UNASSIGNED_SYSTEM_ADDRESS)
        return firstExternalID;
    SystemAddress inactive = UNASSIGNED_SYSTEM_ADDRESS;
    for (std::uint32_t i = 0; i < maximumNumberOfPeers && remoteSystemList != nullptr; ++i) {
        const RemoteSystemStruct& record = remoteSystemList[i];
        if (!(record.systemAddress == target))
            continue;
        if (record.isActive)
            return record.myExternalSystemAddress;
        if (record.myExternalSystemAddress != UNASSIGNED_SYSTEM_ADDRESS)
            inactive = record.myExternalSystemAddress;
    }
    return inactive;
}

SystemAddress RakPeer::GetMyBoundAddress(int socketIndex)
{
    std::vector<RakNetSocket2*> sockets;
    GetSockets(sockets);
    if (socketIndex < 0 || static_cast<std::size_t>(socketIndex) >= sockets.size())
        return UNASSIGNED_SYSTEM_ADDRESS;
    return sockets[static_cast<std::size_t>(socketIndex)]->GetBoundAddress();
}

int RakPeer::GetRemoteSystemIndex(const SystemAddress& systemAddress) const
{
    // The hash chains belong to the update thread, which relinks them while
    // application threads would walk them; the scan finds the same slot.
    return GetIndexFromSystemAddress(systemAddress, false);
}

bool RakPeer::GetClientPublicKeyFromSystemAddress(const SystemAddress& input, char* client_public_key) const
{
    if (input == UNASSIGNED_SYSTEM_ADDRESS || client_public_key == nullptr || remoteSystemList == nullptr)
        return false;
    const RemoteSystemStruct* record = nullptr;
    const unsigned hint = input.systemIndex;
    if (hint < maximumNumberOfPeers && remoteSystemList[hint].systemAddress == input)
        record = &remoteSystemList[hint];
    else
        record = GetRemoteSystemFromSystemAddress(input, false, false);
    if (record == nullptr)
        return false;
    const unsigned char* key = record->client_public_key;
    if (std::all_of(key, key + sizeof(record->client_public_key), [](unsigned char b) { return b == 0; }))
        return false;
    std::memcpy(client_public_key, key, sizeof(record->client_public_key));
    return true;
}

}  // namespace RakNet
