#pragma once
// First byte of every connected datagram, with the ACK's optional AS value and
// the data datagram's number.

#include "raknet/Uint24.h"

namespace RakNet {

class BitStream;

struct DatagramHeaderFormat {
    uint24_t datagramNumber;
    float AS = 0.0f;  // ACK only, when hasBAndAS
    bool isACK = false;
    bool isNAK = false;
    bool isPacketPair = false;
    bool hasBAndAS = false;
    bool isContinuousSend = false;
    bool needsBAndAs = false;
    bool isValid = true;

    // Largest header: byte 0 plus the data datagram's number or the ACK's AS.
    static constexpr unsigned kMaxBytes = 5;

    void Serialize(BitStream* out) const;
    // False when the datagram is too short for the header its first byte announces.
    bool Deserialize(BitStream* in);
};

// Whether a connected datagram's plaintext is an ACK or a NAK: its first
// byte is valid (0x80) with the ACK (0x40) or NAK (0x20) bit.
inline bool IsAcknowledgementDatagram(const char* data, int length)
{
    if (length <= 0)
        return false;
    const auto first = static_cast<unsigned char>(data[0]);
    return (first & 0x80) != 0 && (first & 0x60) != 0;
}

}  // namespace RakNet
