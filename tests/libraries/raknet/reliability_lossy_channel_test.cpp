// Two reliability layers talking through an in-memory channel that loses,
// reorders and duplicates datagrams: reliable messages arrive exactly once,
// ordered ones in order per channel, sequenced ones never older than the last.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "ReliabilityTestSupport.h"

using namespace RakNet;
using namespace reltest;

namespace {

// Times are in microseconds, so this is one millisecond.
constexpr uint64_t kMs = 1000;

// Each value is a probability from 0 to 1, and each is drawn separately.
struct ChannelFaults {
    double loss, reorder, duplicate;
};

// One direction of the channel.
class Wire {
public:
    // The fixed seed makes a failing run repeatable with the same standard library.
    Wire(ChannelFaults faults, uint32_t seed) : faults_(faults), rng_(seed) {}

    void Carry(const std::vector<Bytes>& datagrams, uint64_t now) {
        for (const Bytes& d : datagrams) {
            // Loss is decided once per datagram, before duplication, so a lost datagram leaves no
            // copy behind.
            if (Chance(faults_.loss)) continue;
            const int copies = Chance(faults_.duplicate) ? 2 : 1;
            for (int i = 0; i < copies; ++i) {
                uint64_t delay = 10 * kMs;
                // Each copy draws its own extra delay of 0 to 60 ms on top of the fixed 10 ms, so
                // a duplicate can arrive well after the first copy and later datagrams can
                // overtake it.
                if (Chance(faults_.reorder)) delay += std::uniform_int_distribution<uint64_t>(0, 60)(rng_) * kMs;
                inFlight_.push_back({now + delay, sequence_++, d});
            }
        }
    }

    // Hands every datagram due by now to the endpoint, in arrival order; what
    // the endpoint answers right away goes onto the way back.
    void Deliver(Endpoint& to, Wire& back, uint64_t now) {
        // std::sort does not keep equal elements in order, so the sequence number breaks ties.
        // Without it, datagrams due at the same time could be swapped even on a channel without
        // faults.
        std::sort(inFlight_.begin(), inFlight_.end(),
                  [](const InFlight& a, const InFlight& b) { return std::tie(a.due, a.seq) < std::tie(b.due, b.seq); });
        size_t n = 0;
        while (n < inFlight_.size() && inFlight_[n].due <= now) ++n;
        // The due datagrams leave the queue before any is handed over, so each is delivered once
        // and the loop below holds no iterator into the queue. Answers are due at least 10 ms
        // later and so cannot arrive within the same step.
        std::vector<InFlight> due(inFlight_.begin(), inFlight_.begin() + static_cast<long>(n));
        inFlight_.erase(inFlight_.begin(), inFlight_.begin() + static_cast<long>(n));
        for (const InFlight& f : due) back.Carry(to.Receive(f.datagram, now), now);
    }

private:
    struct InFlight {
        uint64_t due, seq;
        Bytes datagram;
    };
    // The draw is never below 0, so a probability of 0 never triggers.
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

    ChannelFaults faults_;
    std::mt19937 rng_;
    std::vector<InFlight> inFlight_;
    uint64_t sequence_ = 0;
};

// The order must match the reliability table in the test, which is indexed by kind; kKinds is the
// number of kinds.
enum Kind : uint8_t { kOrdered, kReliable, kReliableSequenced, kUnreliableSequenced, kUnreliable, kKinds };

struct Sent {
    Kind kind;
    uint8_t channel;
    uint32_t seq;  // per kind and channel
    size_t size;
};

// Writes kind, channel and the sequence number, low byte first, over the first six bytes of a
// pattern seeded from the sequence number. The size must be at least 6. The receiver can rebuild
// the whole message from these bytes and its length.
Bytes Encode(const Sent& s) {
    Bytes b = Pattern(s.size, static_cast<uint8_t>(s.seq));
    b[0] = s.kind;
    b[1] = s.channel;
    for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<uint8_t>(s.seq >> (8 * i));
    return b;
}

// Checks every delivery as it happens and counts what arrived.
class Checker {
public:
    // A failed ASSERT returns from this function only; the test loop has to ask for fatal failures
    // itself.
    void Take(const Bytes& b) {
        ASSERT_GE(b.size(), 6u);
        const Kind kind = static_cast<Kind>(b[0]);
        const uint8_t channel = b[1];
        const uint32_t seq = static_cast<uint32_t>(Le(b, 2, 4));
        const Bytes expected = Encode({kind, channel, seq, b.size()});
        ASSERT_EQ(b, expected) << "payload damaged";
        const auto key = std::make_pair(kind, channel);
        switch (kind) {
            case kOrdered:
                // A missing entry starts at 0, so the first message must be number 0 and each
                // later one exactly the next. A lost, repeated or swapped message fails here.
                ASSERT_EQ(seq, nextOrdered_[key]) << "ordered channel " << int(channel);
                ++nextOrdered_[key];
                ++reliableDelivered_;
                break;
            case kReliable:
                // The number alone is enough as a key because the test sends all messages of this
                // kind on one channel.
                ASSERT_TRUE(reliableSeen_.insert(seq).second) << "reliable " << seq << " twice";
                ++reliableDelivered_;
                break;
            case kReliableSequenced:
            case kUnreliableSequenced: {
                // Gaps are allowed, repeats are not. The lookup uses find because a default entry
                // of 0 would wrongly reject a first message numbered 0.
                auto it = lastSequenced_.find(key);
                ASSERT_TRUE(it == lastSequenced_.end() || seq > it->second) << "sequenced went backwards";
                lastSequenced_[key] = seq;
                break;
            }
            default:
                break;
        }
    }
    // Covers ordered and plain reliable messages only. Sequenced ones may be dropped when a newer
    // one has arrived, so their number cannot be predicted.
    size_t ReliableDelivered() const { return reliableDelivered_; }

private:
    std::map<std::pair<Kind, uint8_t>, uint32_t> nextOrdered_;
    std::map<std::pair<Kind, uint8_t>, uint32_t> lastSequenced_;
    std::set<uint32_t> reliableSeen_;
    size_t reliableDelivered_ = 0;
};

class LossyChannel : public ::testing::TestWithParam<ChannelFaults> {};

}  // namespace

TEST_P(LossyChannel, EveryGuaranteeHolds) {
    const ChannelFaults faults = GetParam();
    Endpoint a, b;
    Wire toB(faults, 1), toA(faults, 2);
    Checker atB, atA;

    // Each direction numbers its messages separately per kind and channel, starting at 0 as the
    // checkers expect.
    std::map<std::pair<Kind, uint8_t>, uint32_t> nextSeqToB, nextSeqToA;
    std::mt19937 rng(7);
    size_t reliableSentToB = 0, reliableSentToA = 0;
    // The lambda returns void because ASSERT_TRUE needs that.
    auto sendOne = [&](Endpoint& from, size_t& reliableCount) {
        auto& nextSeq = &from == &a ? nextSeqToB : nextSeqToA;
        const Kind kind = static_cast<Kind>(rng() % kKinds);
        static constexpr PacketReliability kReliability[kKinds] = {RELIABLE_ORDERED, RELIABLE, RELIABLE_SEQUENCED,
                                                                   UNRELIABLE_SEQUENCED, UNRELIABLE};
        // Ordered messages are spread over channels 0 to 3. The other kinds get one channel each,
        // 11 to 14, so no two kinds share a channel.
        uint8_t channel = static_cast<uint8_t>(kind == kOrdered ? rng() % 4 : 10 + kind);
        // Now and then a message that has to be split.
        const size_t size = rng() % 50 == 0 ? 3000 + rng() % 3000 : 6 + rng() % 200;
        Sent s{kind, channel, nextSeq[{kind, channel}]++, size};
        if (kind == kOrdered || kind == kReliable) ++reliableCount;
        ASSERT_TRUE(from.Send(Encode(s), kReliability[kind], static_cast<PacketPriority>(rng() % 4), channel));
    };

    uint64_t now = Endpoint::kStart;
    const uint64_t sendUntil = now + 3000 * kMs;
    // The cap is 60 seconds of simulated time. Sending lasts for the first 599 steps, which gives
    // 2396 messages from a and 200 from b; the rest is time for resending.
    for (int step = 0; step < 12'000; ++step) {
        now += 5 * kMs;
        if (now < sendUntil) {
            for (int i = 0; i < 4; ++i) sendOne(a, reliableSentToB);
            if (step % 3 == 0) sendOne(b, reliableSentToA);
        }
        toB.Carry(a.Update(now), now);
        toA.Carry(b.Update(now), now);
        toB.Deliver(b, toA, now);
        toA.Deliver(a, toB, now);
        for (const Received& r : b.Drain()) atB.Take(r.data);
        for (const Received& r : a.Drain()) atA.Take(r.data);
        // Assertions inside sendOne and Take leave only those functions, so the test is ended
        // here.
        if (HasFatalFailure()) return;
        ASSERT_FALSE(a.layer.IsDeadConnection());
        ASSERT_FALSE(b.layer.IsDeadConnection());
        // Leaving early needs both sides to have delivered everything and to have nothing left to
        // send. If that never happens, the loop runs to its cap and the checks below fail.
        if (now > sendUntil && atB.ReliableDelivered() == reliableSentToB &&
            atA.ReliableDelivered() == reliableSentToA && !a.layer.IsOutgoingDataWaiting() &&
            !b.layer.IsOutgoingDataWaiting())
            break;
    }
    EXPECT_EQ(atB.ReliableDelivered(), reliableSentToB);
    EXPECT_EQ(atA.ReliableDelivered(), reliableSentToA);
    EXPECT_FALSE(a.layer.IsOutgoingDataWaiting());
}

INSTANTIATE_TEST_SUITE_P(Faults, LossyChannel,
                         ::testing::Values(ChannelFaults{0.0, 0.0, 0.0}, ChannelFaults{0.1, 0.0, 0.0},
                                           ChannelFaults{0.0, 0.5, 0.3}, ChannelFaults{0.2, 0.3, 0.1},
                                           ChannelFaults{0.4, 0.5, 0.2}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, so the fractions become whole percentages, such as
                             // loss40_reorder50_dup20.
                             const ChannelFaults& f = info.param;
                             return "loss" + std::to_string(int(f.loss * 100)) + "_reorder" +
                                    std::to_string(int(f.reorder * 100)) + "_dup" +
                                    std::to_string(int(f.duplicate * 100));
                         });
