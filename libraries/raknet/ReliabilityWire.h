/*
 * Converts integers of 8 to 32 bits and raw byte runs to and from a BitStream, using shifts so
 * that the host's byte order doesn't matter. The fixed-width helpers all go through WriteBytes or
 * ReadBytes, which do the aligning. Nothing in the stream marks a field's width, so fields must be
 * read in the order and sizes they were written.
 */
#pragma once
// Byte-aligned little-endian fields of the connected-datagram format. Each
// helper aligns first; reads fail without consuming when the stream is short.

#include <cstdint>

#include "raknet/BitStream.h"
#include "raknet/Uint24.h"

namespace RakNet::wire {

inline void WriteBytes(BitStream& s, const void* bytes, uint32_t count) {
    s.AlignWriteToByteBoundary();
    s.Write(static_cast<const unsigned char*>(bytes), count);
}

inline void WriteU8(BitStream& s, uint8_t v) { WriteBytes(s, &v, 1); }
inline void WriteU16(BitStream& s, uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    WriteBytes(s, b, 2);
}
inline void WriteU24(BitStream& s, uint24_t v) {
    // 0x0A0B0C goes out as 0C 0B 0A; bits of val above the 24th are not sent.
    const unsigned char b[3] = {static_cast<unsigned char>(v.val), static_cast<unsigned char>(v.val >> 8),
                                static_cast<unsigned char>(v.val >> 16)};
    WriteBytes(s, b, 3);
}
inline void WriteU32(BitStream& s, uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    WriteBytes(s, b, 4);
}

inline bool ReadBytes(BitStream& s, unsigned char* out, uint32_t count) {
    s.AlignReadToByteBoundary();
    return s.Read(out, count);
}

inline bool ReadU8(BitStream& s, uint8_t& v) { return ReadBytes(s, &v, 1); }
inline bool ReadU16(BitStream& s, uint16_t& v) {
    unsigned char b[2];
    // Returning before the assignment leaves the caller's value unchanged on failure.
    if (!ReadBytes(s, b, 2)) return false;
    v = static_cast<uint16_t>(b[0] | b[1] << 8);
    return true;
}
inline bool ReadU24(BitStream& s, uint24_t& v) {
    unsigned char b[3];
    if (!ReadBytes(s, b, 3)) return false;
    v = uint24_t(b[0] | b[1] << 8 | static_cast<uint32_t>(b[2]) << 16);
    return true;
}
inline bool ReadU32(BitStream& s, uint32_t& v) {
    unsigned char b[4];
    if (!ReadBytes(s, b, 4)) return false;
    // The top byte is made unsigned before the shift, because as an int a byte of 0x80 or more
    // would be shifted into the sign bit.
    v = b[0] | b[1] << 8 | static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    return true;
}

}  // namespace RakNet::wire
