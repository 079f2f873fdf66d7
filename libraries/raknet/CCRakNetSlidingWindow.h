/*
 * Holds both directions of one connection's datagram accounting: the send window with its
 * round-trip averages, and the next number expected from the peer. Bandwidth queries and acks
 * store whether the sender is continuous, and OnResend and OnNAK later act on that stored flag.
 * The fields are plain and unlocked, so calls from different threads must not overlap.
 */
#pragma once
// TCP-like congestion window counted in bytes. Tells the send scheduler how much
// it may put on the wire, estimates the round-trip time for resend timers,
// numbers outgoing datagrams and tracks the expected incoming datagram number.

#include <cstdint>

#include "raknet/Uint24.h"

namespace RakNet {

class CCRakNetSlidingWindow {
public:
    using DatagramSequenceNumberType = uint24_t;

    static constexpr uint64_t kMaxRto = 2'000'000;          // us
    // Added to every computed resend timeout, so a very short and steady round trip still leaves
    // 30 ms before a resend.
    static constexpr uint64_t kRtoFloor = 30'000;           // us
    // Caps the reported count, not the advance: a gap of 3000 reports 1000, yet the expected
    // number moves past the whole gap.
    static constexpr uint32_t kMaxSkippedDatagrams = 1'000;
    static constexpr uint32_t kImplausibleSkip = 50'000;

    void Init(uint64_t curTime, uint32_t maxDatagramPayload);
    void Update(uint64_t curTime, bool hasDataToSendOrResend) {}

    int GetRetransmissionBandwidth(uint64_t curTime, uint64_t elapsed, uint32_t unacknowledgedBytes,
                                   bool isContinuousSend);
    int GetTransmissionBandwidth(uint64_t curTime, uint64_t elapsed, uint32_t unacknowledgedBytes,
                                 bool isContinuousSend);
    bool ShouldSendACKs(uint64_t curTime, uint64_t elapsed) { return true; }

    DatagramSequenceNumberType GetNextDatagramSequenceNumber() const { return nextDatagramSequenceNumber; }
    // Returns the number before the increment, so the field holds the number of the next datagram
    // still to be sent. The block logic relies on that when it copies the field as a block's end.
    DatagramSequenceNumberType GetAndIncrementNextDatagramSequenceNumber() { return nextDatagramSequenceNumber++; }

    void OnSendBytes(uint64_t curTime, uint32_t numBytes) {}
    void OnGotPacketPair(DatagramSequenceNumberType datagramNumber, uint32_t sizeInBytes, uint64_t curTime) {}
    bool OnGotPacket(DatagramSequenceNumberType datagramNumber, bool isContinuousSend, uint64_t curTime,
                     uint32_t sizeInBytes, uint32_t* skippedMessageCount);
    void OnResend(uint64_t curTime, uint64_t nextActionTime);
    void OnNAK(uint64_t curTime, DatagramSequenceNumberType nakSequenceNumber);
    void OnAck(uint64_t curTime, uint64_t rtt, bool hasBAndAS, double B, double AS,
               double totalUserDataBytesAcked, bool isContinuousSend,
               DatagramSequenceNumberType sequenceNumber);
    // B and AS are left unwritten, so a caller has to look at hasBAndAS before reading them.
    void OnSendAckGetBAndAS(uint64_t curTime, bool* hasBAndAS, double* B, double* AS) { *hasBAndAS = false; }
    void OnSendAck(uint64_t curTime, uint32_t numBytes) { oldestUnsentAck = 0; }
    void OnSendNACK(uint64_t curTime, uint32_t numBytes) {}

    uint64_t GetRTOForRetransmission(unsigned char timesSent) const;
    // Leaves cwnd as it is; the new size takes effect in later growth steps and cuts.
    void SetMTU(uint32_t bytes) { MAXIMUM_MTU_INCLUDING_UDP_HEADER = bytes; }
    uint32_t GetMTU() const { return MAXIMUM_MTU_INCLUDING_UDP_HEADER; }
    double GetLocalSendRate() const { return 0.0; }
    double GetLocalReceiveRate(uint64_t currentTime) const { return 0.0; }
    double GetRemoveReceiveRate() const { return 0.0; }
    double GetEstimatedBandwidth() const { return 0.0; }
    double GetLinkCapacityBytesPerSecond() const { return 0.0; }
    // Hides the negative mark for "no sample yet" by returning zero.
    double GetRTT() const { return lastRtt < 0.0 ? 0.0 : lastRtt; }
    bool GetIsInSlowStart() const { return IsInSlowStart(); }
    uint32_t GetCWNDLimit() const { return static_cast<uint32_t>(cwnd); }
    uint64_t GetBytesPerSecondLimitByCongestionControl() const { return 0; }
    double GetSenderRTOForACK() const { return lastRtt + 10'000.0; }
    // Equality still counts as slow start, so one more full mtu is added before the threshold
    // check in OnAck ends it.
    bool IsInSlowStart() const { return ssThresh == 0.0 || cwnd <= ssThresh; }
    // What the last bandwidth query was told; a NAK backs off only then.
    bool IsContinuousSend() const { return _isContinuousSend; }

    static bool GreaterThan(DatagramSequenceNumberType a, DatagramSequenceNumberType b) {
        return uint24_t::GreaterThan(a, b);
    }
    static bool LessThan(DatagramSequenceNumberType a, DatagramSequenceNumberType b) {
        return uint24_t::LessThan(a, b);
    }

    // Read-only views for statistics and tests.
    double GetCwnd() const { return cwnd; }
    double GetSsThresh() const { return ssThresh; }
    DatagramSequenceNumberType GetExpectedNextSequenceNumber() const { return expectedNextSequenceNumber; }

private:
    // Set from the datagram payload limit. It is the step of slow start, the window after a cut
    // and the lowest threshold a resend sets.
    uint32_t MAXIMUM_MTU_INCLUDING_UDP_HEADER = 0;
    // Fractional because growth outside slow start adds mtu squared over cwnd, which is seldom a
    // whole number of bytes.
    double cwnd = 0.0;
    double ssThresh = 0.0;
    uint64_t oldestUnsentAck = 0;
    DatagramSequenceNumberType nextDatagramSequenceNumber;
    // An acknowledged number must be greater than this to open a new block, which allows one
    // growth step outside slow start and clears the back-off flag.
    DatagramSequenceNumberType nextCongestionControlBlock;
    bool backoffThisBlock = false;
    DatagramSequenceNumberType expectedNextSequenceNumber;
    bool _isContinuousSend = false;
    double lastRtt = -1.0;
    // Exactly -1.0 means no sample; OnAck and GetRTOForRetransmission compare against that value,
    // so a different starting mark would break both.
    double estimatedRTT = -1.0;
    double deviationRtt = -1.0;
};

}  // namespace RakNet
