#include "raknet/ShardCrew.h"

#include "raknet/RakThread.h"

#include <pthread.h>

#include <algorithm>

namespace RakNet {

namespace {

// A helper sleeps until a run needs it; the time-out only bounds a sleep,
// nothing is done when it passes.
constexpr int kHelperSleepMs = 3'600'000;
// The caller polls briefly for helpers that are nearly done before it
// sleeps: their shards are about as long as its own.
constexpr unsigned kJoinSpinUs = 20;

}  // namespace

ShardCrew::ShardCrew(unsigned maxShards) : maxShards_(std::clamp(maxShards, 1u, kMostShards)) {}

ShardCrew::~ShardCrew()
{
    stop_.store(true);
    for (auto& helper : helpers_)
        helper->go.SetEvent();
    for (auto& helper : helpers_)
        helper->thread.join();
}

unsigned ShardCrew::ShardsForCores(unsigned cores) { return std::clamp(cores > 1 ? cores - 1 : 1, 1u, kMostShards); }

void ShardCrew::StartHelpers()
{
    helpers_.reserve(maxShards_ - 1);
    for (unsigned shard = 1; shard < maxShards_; ++shard) {
        auto helper = std::make_unique<Helper>();
        helper->thread = std::thread(&ShardCrew::HelperLoop, this, helper.get(), shard);
        pthread_setname_np(helper->thread.native_handle(), "transport-shard");
        helpers_.push_back(std::move(helper));
    }
}

void ShardCrew::Run(unsigned shards, Job job, void* context)
{
    shards = std::clamp(shards, 1u, maxShards_);
    if (shards == 1) {
        job(context, 0);
        return;
    }
    if (helpers_.empty())
        StartHelpers();
    job_ = job;
    context_ = context;
    running_.store(shards - 1, std::memory_order_release);
    wakeups_.fetch_add(shards - 1, std::memory_order_relaxed);
    for (unsigned shard = 1; shard < shards; ++shard)
        helpers_[shard - 1]->go.SetEvent();
    job(context, 0);
    while (running_.load(std::memory_order_acquire) != 0)
        done_.WaitOnEvent(kHelperSleepMs, kJoinSpinUs);
}

void ShardCrew::HelperLoop(Helper* self, unsigned shard)
{
    // The caller runs shard 0 right after waking the helpers.
    RakThread::WakeWithoutPreempting();
    Helper& helper = *self;
    for (;;) {
        const bool told = helper.go.WaitOnEvent(kHelperSleepMs);
        if (stop_.load())
            return;
        if (!told)
            continue;
        job_(context_, shard);
        if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            done_.SetEvent();
    }
}

}  // namespace RakNet
