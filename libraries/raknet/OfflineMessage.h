#pragma once
// The marker that every unconnected (offline) message carries at a fixed
// place, so a server tells handshake traffic from connected datagrams.

#include <cstdint>
#include <cstring>

#include "raknet/MessageIdentifiers.h"

namespace RakNet {

constexpr unsigned kOfflineMarkerBytes = 16;
inline constexpr unsigned char OFFLINE_MESSAGE_DATA_ID[kOfflineMarkerBytes] = {
    0x00, 0xFF, 0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE, 0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78};

// Whether the datagram holds at least minimumLength bytes and the marker at
// offset.
inline bool HasOfflineMarker(const char* data, int length, int minimumLength, int offset)
{
    return length >= minimumLength && offset + static_cast<int>(kOfflineMarkerBytes) <= length &&
           std::memcmp(data + offset, OFFLINE_MESSAGE_DATA_ID, kOfflineMarkerBytes) == 0;
}

// Identifiers of the handshake messages and refusal notices that carry the
// marker right after the identifier.
inline bool IsOfflineReplyId(unsigned char id)
{
    switch (id) {
    case ID_OPEN_CONNECTION_REQUEST_1:
    case ID_OPEN_CONNECTION_REPLY_1:
    case ID_OPEN_CONNECTION_REQUEST_2:
    case ID_OPEN_CONNECTION_REPLY_2:
    case ID_CONNECTION_ATTEMPT_FAILED:
    case ID_ALREADY_CONNECTED:
    case ID_NO_FREE_INCOMING_CONNECTIONS:
    case ID_CONNECTION_BANNED:
    case ID_IP_RECENTLY_CONNECTED:
        return true;
    default:
        return false;
    }
}

}  // namespace RakNet
