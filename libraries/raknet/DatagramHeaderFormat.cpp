/*
 * Packs a datagram's kind and flags into one byte, followed by an AS value for some ACKs or a
 * 24-bit number for data. Reading and writing take the same branches, ACK first, then NAK, then
 * data, and must stay in step.
 */
#include "raknet/DatagramHeaderFormat.h"

#include <cstring>

#include "raknet/BitStream.h"
#include "raknet/ReliabilityWire.h"

namespace RakNet {

namespace {
// Bit 0x20 has two meanings: with the ACK bit it announces AS, without it the datagram is a NAK.
// So 0xC0 is a plain ACK, 0xE0 an ACK with AS and 0xA0 a NAK.
constexpr uint8_t kValid = 0x80, kAck = 0x40, kBit5 = 0x20, kPacketPair = 0x10, kContinuous = 0x08,
                  kNeedsBAndAs = 0x04;
}

void DatagramHeaderFormat::Serialize(BitStream* out) const {
    uint8_t b = kValid;
    if (isACK) {
        b |= kAck;
        if (hasBAndAS) b |= kBit5;
        wire::WriteU8(*out, b);
        if (hasBAndAS) wire::WriteBytes(*out, &AS, sizeof AS);
        return;
    }
    if (isNAK) {
        wire::WriteU8(*out, b | kBit5);
        return;
    }
    if (isPacketPair) b |= kPacketPair;
    if (isContinuousSend) b |= kContinuous;
    if (needsBAndAs) b |= kNeedsBAndAs;
    wire::WriteU8(*out, b);
    wire::WriteU24(*out, datagramNumber);
}

bool DatagramHeaderFormat::Deserialize(BitStream* in) {
    uint8_t b = 0;
    if (!wire::ReadU8(*in, b)) return false;
    // A clear valid bit does not fail the read; the caller has to check isValid itself.
    isValid = b & kValid;
    isACK = b & kAck;
    if (isACK) {
        isNAK = false;
        isPacketPair = false;
        hasBAndAS = b & kBit5;
        if (hasBAndAS) {
            unsigned char raw[sizeof AS];
            if (!wire::ReadBytes(*in, raw, sizeof raw)) return false;
            // Copied bytewise, so both ends need the same float layout and byte order.
            std::memcpy(&AS, raw, sizeof AS);
        }
        return true;
    }
    isNAK = b & kBit5;
    if (isNAK) {
        isPacketPair = false;
        return true;
    }
    isPacketPair = b & kPacketPair;
    isContinuousSend = b & kContinuous;
    needsBAndAs = b & kNeedsBAndAs;
    return wire::ReadU24(*in, datagramNumber);
}

}  // namespace RakNet
