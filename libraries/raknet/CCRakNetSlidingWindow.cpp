/*
 * Keeps a byte window, cwnd, that acknowledgements widen and resends cut back, and answers how
 * many more bytes may be in flight. The sender asks for bandwidth, numbers its datagrams and later
 * reports acks, NAKs and resends, which move cwnd and ssThresh. A block ends at the number held in
 * nextCongestionControlBlock, so a resend cuts the window at most once per block. Init has to run
 * first, because the default window is zero bytes.
 */
#include "raknet/CCRakNetSlidingWindow.h"

#include <algorithm>
#include <cmath>

namespace RakNet {

void CCRakNetSlidingWindow::Init(uint64_t curTime, uint32_t maxDatagramPayload) {
    MAXIMUM_MTU_INCLUDING_UDP_HEADER = maxDatagramPayload;
    cwnd = maxDatagramPayload;
    // Zero stands for no threshold yet, so slow start has no upper end until a resend or NAK sets
    // one.
    ssThresh = 0.0;
    oldestUnsentAck = 0;
    nextDatagramSequenceNumber = 0;
    nextCongestionControlBlock = 0;
    expectedNextSequenceNumber = 0;
    backoffThisBlock = false;
    _isContinuousSend = false;
    lastRtt = estimatedRTT = deviationRtt = -1.0;
}

// Resends may use the full outstanding amount whatever cwnd is; only new data is held to the
// window.
int CCRakNetSlidingWindow::GetRetransmissionBandwidth(uint64_t, uint64_t, uint32_t unacknowledgedBytes, bool) {
    return static_cast<int>(unacknowledgedBytes);
}

int CCRakNetSlidingWindow::GetTransmissionBandwidth(uint64_t, uint64_t, uint32_t unacknowledgedBytes,
                                                    bool isContinuousSend) {
    _isContinuousSend = isContinuousSend;
    if (cwnd >= unacknowledgedBytes) return static_cast<int>(cwnd - unacknowledgedBytes);
    return 0;
}

bool CCRakNetSlidingWindow::OnGotPacket(DatagramSequenceNumberType datagramNumber, bool, uint64_t curTime,
                                        uint32_t, uint32_t* skippedMessageCount) {
    if (oldestUnsentAck == 0) oldestUnsentAck = curTime;

    if (datagramNumber == expectedNextSequenceNumber) {
        *skippedMessageCount = 0;
        expectedNextSequenceNumber = datagramNumber + 1;
        return true;
    }
    if (GreaterThan(datagramNumber, expectedNextSequenceNumber)) {
        uint32_t skipped = uint24_t::Distance(expectedNextSequenceNumber, datagramNumber);
        // Refusing here leaves the expected number and the output untouched, so one wild number
        // cannot move the sequence. For an ordinary gap, expecting 10 and getting 15 reports 5
        // skipped and then expects 16.
        if (skipped > kImplausibleSkip) return false;
        *skippedMessageCount = std::min(skipped, kMaxSkippedDatagrams);
        expectedNextSequenceNumber = datagramNumber + 1;
        return true;
    }
    *skippedMessageCount = 0;
    return true;
}

void CCRakNetSlidingWindow::OnResend(uint64_t, uint64_t) {
    const double mtu = MAXIMUM_MTU_INCLUDING_UDP_HEADER;
    // With an mtu of 1000 and cwnd at 10000, ssThresh becomes 5000 and cwnd 1000. The flag then
    // blocks further cuts until OnAck sees a number beyond the block.
    if (_isContinuousSend && !backoffThisBlock && cwnd > mtu * 2) {
        ssThresh = std::max(cwnd * 0.5, mtu);
        cwnd = mtu;
        nextCongestionControlBlock = nextDatagramSequenceNumber;
        backoffThisBlock = true;
    }
}

void CCRakNetSlidingWindow::OnNAK(uint64_t, DatagramSequenceNumberType) {
    // Only the threshold halves. cwnd stays above it, so slow start ends and growth drops to one
    // step per block.
    if (_isContinuousSend && !backoffThisBlock) ssThresh = cwnd * 0.5;
}

void CCRakNetSlidingWindow::OnAck(uint64_t, uint64_t rtt, bool, double, double, double, bool isContinuousSend,
                                  DatagramSequenceNumberType sequenceNumber) {
    const double sample = static_cast<double>(rtt);
    lastRtt = sample;
    if (estimatedRTT == -1.0) {
        estimatedRTT = sample;
        deviationRtt = sample;
    } else {
        const double diff = sample - estimatedRTT;
        // diff uses the old estimate for both averages: estimate and deviation 100000 with a
        // sample of 140000 give 102000 and 97000.
        estimatedRTT += 0.05 * diff;
        deviationRtt += 0.05 * (std::fabs(diff) - deviationRtt);
    }

    _isContinuousSend = isContinuousSend;
    // The window only moves while the sender is limited by it.
    if (!isContinuousSend) return;

    const bool isNewBlock = GreaterThan(sequenceNumber, nextCongestionControlBlock);
    if (isNewBlock) {
        backoffThisBlock = false;
        nextCongestionControlBlock = nextDatagramSequenceNumber;
    }

    const uint32_t mtu = MAXIMUM_MTU_INCLUDING_UDP_HEADER;
    const double mtuSquared = static_cast<uint32_t>(mtu * mtu);
    if (IsInSlowStart()) {
        cwnd += mtu;
        // Overshoot is pulled back to just above the threshold, which ends slow start: mtu 1000,
        // ssThresh 5000 and cwnd 4500 give 5500, then about 5182.
        if (ssThresh != 0.0 && cwnd > ssThresh) cwnd = ssThresh + mtuSquared / cwnd;
    } else if (isNewBlock) {
        cwnd += mtuSquared / cwnd;
    }
}

uint64_t CCRakNetSlidingWindow::GetRTOForRetransmission(unsigned char) const {
    if (estimatedRTT == -1.0) return kMaxRto;
    // A first sample of 100000 us sets both averages to it, giving 200000 + 400000 + 30000 =
    // 630000 us.
    const auto rto = static_cast<uint64_t>(2.0 * estimatedRTT + 4.0 * deviationRtt) + kRtoFloor;
    return std::min(rto, kMaxRto);
}

}  // namespace RakNet
