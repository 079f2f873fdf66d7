// Messages and datagrams per second through two reliability layers wired
// back to back in memory (no sockets, no protection).

#include <benchmark/benchmark.h>

#include "raknet/RakMemoryOverride.h"
#include "tests/libraries/raknet/ReliabilityTestSupport.h"

using namespace RakNet;
using namespace reltest;

// Each round queues messages on a, carries its datagrams to b, drains what b delivers, then
// carries b's datagrams back to a. That return leg brings the acknowledgements, without which a's
// reliable messages would stay outstanding.
static void BM_TwoLayersInMemory(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const auto reliability = static_cast<PacketReliability>(state.range(1));
    // Offer about one datagram's worth per round, so nothing piles up.
    const size_t perRound = std::max<size_t>(1, 1300 / size);

    Endpoint a, b;
    const Bytes payload = Pattern(size);
    uint64_t now = Endpoint::kStart;
    uint64_t messages = 0, datagrams = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < perRound; ++i) a.Send(payload, reliability, HIGH_PRIORITY, 0);
        // Time is simulated, so the layers' timers advance without any waiting.
        now += 1000;
        for (const Bytes& d : a.Update(now)) {
            ++datagrams;
            b.Receive(d, now);
        }
        unsigned char* data = nullptr;
        while (b.layer.Receive(&data)) {
            ++messages;
            // Each delivered buffer passes to the caller, who must free it.
            rakFree_Ex(data, "", 0);
        }
        for (const Bytes& d : b.Update(now)) a.Receive(d, now);
    }
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
    // Counts only datagrams from a to b, not the replies.
    state.counters["datagrams/s"] = benchmark::Counter(static_cast<double>(datagrams), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_TwoLayersInMemory)
    ->ArgNames({"bytes", "reliability"})
    ->Args({100, RELIABLE_ORDERED})
    ->Args({1400, RELIABLE_ORDERED})
    ->Args({100, UNRELIABLE_SEQUENCED})
    ->Args({1400, UNRELIABLE_SEQUENCED});
