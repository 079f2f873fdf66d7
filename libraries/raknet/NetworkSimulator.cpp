/*
 * Decides for a datagram whether it is lost, delayed or left to the caller to send. Apply
 * publishes the settings through atomics, while held_ and random_ have no lock and belong to the
 * thread that runs the update cycle. A block accepted by Take is either released at once or kept
 * in held_ until SendDue sends it or DropHeld releases it.
 */
#include "raknet/NetworkSimulator.h"

#include <algorithm>

namespace RakNet {

namespace {

constexpr double kMillion = 1000000.0;

void Send(SendToThread::SendToThreadBlock* block, bool sendHere)
{
    block->next = nullptr;
    if (sendHere)
        SendToThread::ProtectAndSend(block, 0);
    else
        SendToThread::ProcessBlock(block);
}

}  // namespace

bool SimulatorTakes(NetworkSimulator& simulator, SendToThread::SendToThreadBlock* block, bool sendHere,
                    std::uint64_t nowMS)
{
    return simulator.Take(block, sendHere, nowMS);
}

void NetworkSimulator::Apply(float loss, std::uint16_t minExtraPing, std::uint16_t extraPingVariance)
{
    // NaN and values outside 0..1 are clamped, so no request can make the
    // arithmetic below misbehave.
    const double share = loss > 0.0f ? std::min(1.0, static_cast<double>(loss)) : 0.0;
    // Kept as a whole number for the integer comparison in Take: 0.25 becomes 250000.
    lossPerMillion_.store(static_cast<std::uint32_t>(share * kMillion));
    minExtraPing_.store(minExtraPing);
    extraPingVariance_.store(extraPingVariance);
    active_.store(share > 0.0 || minExtraPing != 0 || extraPingVariance != 0);
}

// The seed is fixed and not zero, and these steps never turn a non-zero state into zero, so each
// simulator draws the same repeatable sequence.
std::uint32_t NetworkSimulator::Next()
{
    // xorshift64*: plenty for choosing which datagrams to lose.
    random_ ^= random_ >> 12;
    random_ ^= random_ << 25;
    random_ ^= random_ >> 27;
    return static_cast<std::uint32_t>((random_ * 0x2545F4914F6CDD1DULL) >> 32);
}

bool NetworkSimulator::Take(SendToThread::SendToThreadBlock* block, bool sendHere, std::uint64_t nowMS)
{
    if (!IsActive())
        return false;
    const std::uint32_t loss = lossPerMillion_.load(std::memory_order_relaxed);
    if (loss != 0 && Next() % 1000000u < loss) {
        SendToThread::ReleaseBlock(block);
        return true;
    }
    const std::uint32_t variance = extraPingVariance_.load(std::memory_order_relaxed);
    // A minimum of 50 with a variance of 20 gives 50 to 70 ms, both ends included.
    const std::uint64_t delay =
        minExtraPing_.load(std::memory_order_relaxed) + (variance == 0 ? 0 : Next() % (variance + 1));
    if (delay == 0)
        return false;
    if (held_.size() >= kMaximumHeld) {
        SendToThread::ReleaseBlock(block);
        return true;
    }
    held_.push_back({nowMS + delay, block, sendHere});
    return true;
}

void NetworkSimulator::SendDue(std::uint64_t nowMS)
{
    if (held_.empty())
        return;
    // Stable, so due datagrams leave in the order held even when a later one had the earlier due
    // time.
    const auto due = std::stable_partition(held_.begin(), held_.end(), [&](const Held& h) { return h.due <= nowMS; });
    for (auto it = held_.begin(); it != due; ++it)
        Send(it->block, it->sendHere);
    held_.erase(held_.begin(), due);
}

void NetworkSimulator::DropHeld()
{
    for (const Held& h : held_)
        SendToThread::ReleaseBlock(h.block);
    held_.clear();
}

}  // namespace RakNet
