#pragma once
// Whether a receive thread looks at its socket again, without blocking,
// before it blocks for the next datagram.
//
// A thread that blocks pays a sleep and a wake-up, and on a virtual machine
// the wake-up is dear: the idle virtual processor has halted, and the sender
// of the next datagram (or the host) must bring it back before the thread
// sees the datagram. While one peer and this server take quick turns (a
// client on the same host or network that answers every echo at once), the
// peer's next datagram mostly arrives within that time, so the thread polls
// the socket for up to about one sleep-and-wake first, and the turn costs no
// wake-up on either side.
//
// It polls only while the turns are quick and with a single peer: each of the
// last two receive calls took datagrams of that one sender only, and the last
// wait ended within a quick turn. Datagrams of many peers (a full server)
// come as an independent stream: there the kernel gathers what arrives while
// the thread wakes into one call, polling would only trade those batches for
// processor time, and the thread blocks as it always did. A poll that runs
// its whole bound without a datagram makes the next wait block at once, so
// an idle socket's thread sleeps as before and a slow peer costs at most one
// bound of polling per datagram: polling never costs more than the sleep and
// wake-up it stands in for (the classic bound that keeps the processor time
// within twice that of the best choice made in hindsight).

#include <cstdint>

namespace RakNet {

class ReceivePoll {
public:
    // How long a thread polls before it blocks: about what one sleep and
    // wake-up cost on the virtual machines the server runs on.
    static constexpr std::uint64_t kPollUs = 50;
    // A wait that ended within this time was a quick turn. It spans a poll
    // that found nothing plus the wake-up of the block after it, so a thread
    // that blocked once can take up polling again while the turns last.
    static constexpr std::uint64_t kQuickTurnUs = 2 * kPollUs;

    explicit ReceivePoll(std::uint64_t pollUs = kPollUs, std::uint64_t quickTurnUs = kQuickTurnUs)
        : pollUs_(pollUs), quickTurnUs_(quickTurnUs)
    {
    }

    // Until when the next wait, starting at `now`, polls; `now` itself (no
    // poll at all) unless the turns are quick and with one peer.
    std::uint64_t PollUntil(std::uint64_t now) const { return polls_ ? now + pollUs_ : now; }

    // A wait that started at `started` ended at `ended`, with the datagrams
    // of one receive call: `sender` names their sender when there was just
    // one (any value but 0), else 0 (several senders, or nothing taken).
    void Waited(std::uint64_t started, std::uint64_t ended, std::uint64_t sender)
    {
        polls_ = pollUs_ > 0 && ended - started <= quickTurnUs_ && sender != 0 && sender == lastSender_;
        lastSender_ = sender;
    }

private:
    std::uint64_t pollUs_;
    std::uint64_t quickTurnUs_;
    std::uint64_t lastSender_ = 0;
    bool polls_ = false;
};

}  // namespace RakNet
