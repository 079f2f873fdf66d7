#pragma once
// Fortuna-style random generation. One process-wide factory gathers entropy
// into 32 pools on a background thread and now and then folds them into a
// master seed; every consumer owns a FortunaOutput keyed from that seed, which
// re-keys itself the first time it is used after the master seed changed.
//
// The kernel's random source is required: when it cannot be read at start the
// factory is never seeded, Initialize fails and CreateOutput hands out nothing,
// so no key is ever made from a weak seed.

#include <cstdint>
#include <memory>

#include "raknet/cat/IRandom.h"
#include "raknet/cat/Mutex.h"
#include "raknet/cat/Skein.h"
#include "raknet/cat/Thread.h"
#include "raknet/cat/WaitableFlag.h"

namespace cat {

class FortunaOutput;

class FortunaFactory final : public Thread {
public:
    static constexpr int kPoolCount = 32;
    // Passes over pool 0 between two reseeds of the collector.
    static constexpr int kPassesPerReseed = 16;
    static constexpr int kCollectorPeriodMs = 1000;

    // Reference-counted start; the first call gathers the first entropy,
    // seeds the master seed and starts the collector. Every later call
    // returns the first call's result until the last Shutdown.
    static bool Initialize();
    // Drops one reference; the last stops the collector and deletes the factory.
    static void Shutdown();

    // A generator keyed from the master seed, or null while the factory is not
    // seeded (never initialised, or its start failed).
    static std::unique_ptr<FortunaOutput> CreateOutput();

    // Folds the pools into a new master seed now; false without a seeded factory.
    static bool Reseed();

    static bool IsInitialized();
    static bool CollectorRunning();
    // Incremented by every reseed; outputs compare it with the one they saw.
    static std::uint32_t SeedGeneration();
    // Reseeds since the factory was initialised.
    static std::uint32_t ReseedCount();

    // Pool 0 feeds every reseed; pool j feeds the reseeds whose counter has
    // bit j − 1 set, so high pools gather for long before they are drained.
    static bool PoolFeedsReseed(int pool, std::uint32_t reseedCounter);

    ~FortunaFactory() override;

protected:
    bool ThreadFunction(void* param) override;

private:
    friend class FortunaOutput;

    FortunaFactory();

    bool StartEntropySources();
    void StopCollector();
    void FastSample(int pool);
    void SlowSample(int pool);
    void ReseedPools();
    // Hands `output` a fresh key from the master seed.
    void SeedOutput(FortunaOutput& output);
    // SeedOutput on the current factory; false when there is none.
    static bool SeedFromFactory(FortunaOutput& output);

    Mutex lock_;      // guards the master seed
    Mutex poolLock_;  // guards the pools and the reseed counter
    WaitableFlag quit_;
    bool initialized_ = false;
    std::uint32_t reseedCounter_ = 0;
    double lastFastTime_ = 0;
    double lastSlowTime_ = 0;
    Skein masterSeed_;
    Skein pools_[kPoolCount];
};

// One owner's random generator. Small requests are served from a 512-byte
// cache; large ones are generated straight into the caller's buffer. Each
// output of the underlying hash also replaces its state, so a captured object
// does not reveal what it produced before. Not locked: one thread at a time.
class FortunaOutput final : public IRandom {
public:
    static constexpr int kKeyBytes = 64;
    static constexpr int kCacheBytes = 512;

    // A generator that stays on the given key and never follows the factory's
    // reseeds: the same key gives the same bytes (for known-answer checks).
    explicit FortunaOutput(const std::uint8_t (&key)[kKeyBytes]);
    ~FortunaOutput() override;
    FortunaOutput(const FortunaOutput&) = delete;
    FortunaOutput& operator=(const FortunaOutput&) = delete;

    std::uint32_t Generate() override;
    void Generate(void* buffer, int bytes) override;

    // Bytes of the current cache already handed out.
    int CacheUsed() const { return used_; }
    // The factory's seed generation at this output's last keying.
    std::uint32_t SeedGenerationSeen() const { return generation_; }

private:
    friend class FortunaFactory;

    FortunaOutput();
    void Rekey(const std::uint8_t* key);
    void RefillCache();

    bool followsFactory_ = false;
    std::uint32_t generation_ = 0;
    int used_ = 0;
    Skein hash_;
    std::uint8_t cache_[kCacheBytes];
};

}  // namespace cat
