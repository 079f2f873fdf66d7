// The receive path of a connected peer: one reliability layer fed datagrams
// (data with message headers, split pieces and ordering, ACK and NAK range
// lists) in the input's order, with its clock moved on by the input. Between
// datagrams the layer sends, resends and hands out completed messages, as the
// peer's update thread makes it do.
//
// Program: [secure flag] then operations
//   0 datagram:  u16 length, bytes
//   1 time:      u16 milliseconds to move the clock on, then an update
//   2 drain:     take every completed message
//   3 send:      reliability byte, u16 length of a payload to send
// See ReliabilityPrograms.h for the writer the seeds are made with.

#include <cstdint>

#include "FuzzInput.h"
#include "ReliabilityPrograms.h"
#include "libraries/raknet/ReliabilityTestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    reltest::Endpoint endpoint(1492, in.Bool());
    std::uint64_t now = reltest::Endpoint::kStart;
    int steps = 0;
    while (!in.Empty() && ++steps < 4096) {
        switch (in.Byte() % 4) {
        case fuzz::kReliabilityDatagram: {
            const auto datagram = in.Block();
            endpoint.Receive(reltest::Bytes(datagram.begin(), datagram.end()), now);
            break;
        }
        case fuzz::kReliabilityTime:
            now += static_cast<std::uint64_t>(in.U16()) * 1000;
            endpoint.Update(now);
            break;
        case fuzz::kReliabilityDrain:
            endpoint.Drain();
            break;
        default: {
            const auto reliability = static_cast<PacketReliability>(in.Byte() % NUMBER_OF_RELIABILITIES);
            const reltest::Bytes payload = reltest::Pattern(1 + in.U16() % 4096);
            endpoint.Send(payload, reliability, HIGH_PRIORITY, in.Byte() % 32, 0);
            break;
        }
        }
    }
    endpoint.Drain();
    return 0;
}
