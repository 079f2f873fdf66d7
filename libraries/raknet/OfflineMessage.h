#pragma once
// The marker that every unconnected (offline) message carries at a fixed
// place, so a server tells handshake traffic from connected datagrams.

#include <cstdint>
#include <cstring>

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

}  // namespace RakNet
