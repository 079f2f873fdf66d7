#pragma once
// Loss and extra latency on the datagrams a peer sends to its connections,
// for trying a game or a test over a bad network on a good one. Off until
// ApplyNetworkSimulator asks for it; the handshake's unconnected datagrams
// are never touched, so connections still open.

#include <atomic>
#include <cstdint>
#include <vector>

#include "raknet/SendToThread.h"

namespace RakNet {

class NetworkSimulator {
public:
    // loss: share of datagrams dropped, 0 to 1; each datagram that is kept
    // leaves minExtraPing plus up to extraPingVariance milliseconds late.
    // All zero switches the simulator off. Any thread.
    void Apply(float loss, std::uint16_t minExtraPing, std::uint16_t extraPingVariance);
    bool IsActive() const { return active_.load(std::memory_order_relaxed); }
    // Datagrams are held back (the update cycle's side).
    bool IsHolding() const { return !held_.empty(); }

    // The update cycle's side (one thread at a time). Takes the block when
    // it is to be dropped (it goes back to the block store) or held back;
    // false leaves it to the caller to send.
    bool Take(SendToThread::SendToThreadBlock* block, bool sendHere, std::uint64_t nowMS);
    // Sends every held datagram whose time has come, in the order held.
    void SendDue(std::uint64_t nowMS);
    // Forgets every held datagram (at shutdown, before the sockets go).
    void DropHeld();

private:
    struct Held {
        std::uint64_t due;
        SendToThread::SendToThreadBlock* block;
        bool sendHere;
    };
    // Datagrams held back beyond this many are dropped: a delay far longer
    // than the traffic can fill stays bounded.
    static constexpr std::size_t kMaximumHeld = 65536;

    std::uint32_t Next();

    std::atomic<bool> active_{false};
    std::atomic<std::uint32_t> lossPerMillion_{0};
    std::atomic<std::uint32_t> minExtraPing_{0};
    std::atomic<std::uint32_t> extraPingVariance_{0};
    std::uint64_t random_ = 0x9E3779B97F4A7C15ULL;
    std::vector<Held> held_;
};

}  // namespace RakNet
