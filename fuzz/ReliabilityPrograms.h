/*
 * Builds a byte string: one flag byte for secure or plain, then operations in the order the calls
 * were made. Each operation is an opcode byte followed by its operands, with 16-bit values low
 * byte first. The calls return the builder so they can be chained.
 */
#pragma once
// Writes programs of the reliability layer's fuzz target, for its seeds.

#include <cstdint>
#include <vector>

namespace fuzz {

enum ReliabilityOp : std::uint8_t {
    kReliabilityDatagram = 0,
    kReliabilityTime = 1,
    kReliabilityDrain = 2,
    kReliabilitySend = 3,
};

class ReliabilityProgram {
public:
    explicit ReliabilityProgram(bool secure) { bytes_.push_back(secure ? 1 : 0); }

    ReliabilityProgram& Datagram(const std::vector<std::uint8_t>& d)
    {
        bytes_.push_back(kReliabilityDatagram);
        // The length field is 16 bits while all of `d` is appended, so a datagram must stay within
        // 65535 bytes for the two to agree.
        PutU16(static_cast<std::uint16_t>(d.size()));
        bytes_.insert(bytes_.end(), d.begin(), d.end());
        return *this;
    }
    ReliabilityProgram& Time(std::uint16_t ms)
    {
        bytes_.push_back(kReliabilityTime);
        PutU16(ms);
        return *this;
    }
    ReliabilityProgram& Drain()
    {
        bytes_.push_back(kReliabilityDrain);
        return *this;
    }
    ReliabilityProgram& Send(std::uint8_t reliability, std::uint16_t bytes, std::uint8_t channel)
    {
        bytes_.push_back(kReliabilitySend);
        bytes_.push_back(reliability);
        // `bytes` must be at least 1: 1200 is stored as 1199, written AF 04.
        PutU16(static_cast<std::uint16_t>(bytes - 1));  // the target sends 1 + this
        bytes_.push_back(channel);
        return *this;
    }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    void PutU16(std::uint16_t v)
    {
        bytes_.push_back(static_cast<std::uint8_t>(v));
        bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    std::vector<std::uint8_t> bytes_;
};

}  // namespace fuzz
