#pragma once
// Runs one piece of work split into shards: shard 0 on the calling thread,
// the others on a few helper threads at the same time, and returns when all
// are done. The update cycle uses it to spread the work of many connections
// (each connection's sends and its reliability layer's update touch only
// that connection) over several cores instead of one.
//
// Helpers start on the first run that needs them and sleep between runs; a
// run of n shards wakes exactly n - 1 of them and the caller sleeps on their
// end only when its own shard finished first and they are not done soon.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "raknet/SignaledEvent.h"

namespace RakNet {

class ShardCrew {
public:
    using Job = void (*)(void* context, unsigned shard);

    // At most maxShards (up to kMostShards) shards per run (1: everything on
    // the caller).
    explicit ShardCrew(unsigned maxShards);
    ~ShardCrew();
    ShardCrew(const ShardCrew&) = delete;
    ShardCrew& operator=(const ShardCrew&) = delete;

    static constexpr unsigned kMostShards = 4;

    unsigned MaxShards() const { return maxShards_; }

    // job(context, s) for every s below shards (clamped to MaxShards); one
    // caller at a time.
    void Run(unsigned shards, Job job, void* context);
    template <typename F>
    void Run(unsigned shards, F& work)
    {
        Run(shards, [](void* c, unsigned s) { (*static_cast<F*>(c))(s); }, &work);
    }

    // Helper wake-ups so far (one per helper shard run).
    std::uint64_t HelperWakeups() const { return wakeups_.load(std::memory_order_relaxed); }

    // The shards a host with these many usable cores gets: at most 4, and
    // one core is left to the receive threads.
    static unsigned ShardsForCores(unsigned cores);

private:
    struct Helper {
        SignaledEvent go;
        std::thread thread;
    };
    void HelperLoop(Helper* self, unsigned shard);
    void StartHelpers();

    const unsigned maxShards_;
    std::vector<std::unique_ptr<Helper>> helpers_;  // shards 1..maxShards_-1
    Job job_ = nullptr;
    void* context_ = nullptr;
    std::atomic<unsigned> running_{0};  // helper shards of the current run not yet done
    SignaledEvent done_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> wakeups_{0};
};

}  // namespace RakNet
