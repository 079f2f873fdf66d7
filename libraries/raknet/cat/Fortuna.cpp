/*
 * Collects timing readings and kernel random bytes into hash pools, folds pools into a master
 * seed, and gives each factory-fed output a key drawn from that seed. A collector thread samples
 * and reseeds in the background, while outputs produce their bytes from their own hash and cache.
 * Locks are taken in the order ProcessLock, poolLock_, lock_. The collector must not take
 * ProcessLock, because Shutdown holds it while joining the thread. g_seedGeneration tells outputs
 * without a lock that a newer seed exists.
 */
#include "raknet/cat/Fortuna.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <strings.h>

#include "raknet/cat/Endian.h"
#include "raknet/cat/SystemClock.h"

namespace cat {
namespace {

constexpr int kPoolBits = 512;
constexpr int kPoolOutputBytes = 64;
constexpr int kFastSampleBytes = 32;
constexpr int kSlowSampleBytes = 40;
constexpr int kSystemSampleBytes = 44;
constexpr int kSystemRandomBytes = 32;
constexpr int kSlowRandomBytes = 8;

// Initialize and Shutdown serialise here; outputs take it too when they ask
// the factory for a new key, so the factory cannot vanish under them.
Mutex& ProcessLock()
{
    static Mutex lock;
    return lock;
}

// Counts failed Initialize calls too, so each call needs its Shutdown. While the count is above
// zero, later callers get the first result and no new start is attempted.
int g_initCount = 0;
bool g_firstResult = false;
FortunaFactory* g_instance = nullptr;
std::atomic<std::uint32_t> g_seedGeneration{0};

// Fills the buffer from the kernel's random source; false when it cannot.
bool KernelRandom(void* buffer, std::size_t bytes)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (bytes > 0) {
        // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the
        // loop continues until the buffer is full.
        const ssize_t got = getrandom(p, bytes, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += got;
        bytes -= static_cast<std::size_t>(got);
    }
    return true;
}

std::uint32_t Cycles() { return static_cast<std::uint32_t>(SystemClock::CycleCounter()); }

void StoreDouble(std::uint8_t* p, double v) { Store64LE(p, std::bit_cast<std::uint64_t>(v)); }

}  // namespace

FortunaFactory::FortunaFactory() = default;

FortunaFactory::~FortunaFactory()
{
    // The collector thread uses this object's pools, locks and quit event, so it has to end before
    // they are destroyed.
    if (IsRunning())
        StopCollector();
}

bool FortunaFactory::Initialize()
{
    MutexLock hold(ProcessLock());
    if (g_initCount++ != 0)
        return g_firstResult;

    if (!g_instance)
        g_instance = new (std::nothrow) FortunaFactory;
    FortunaFactory* f = g_instance;
    if (f && !f->initialized_ && f->lock_.Valid() && f->poolLock_.Valid() && f->quit_.Valid()) {
        g_seedGeneration.store(0, std::memory_order_release);
        f->reseedCounter_ = 0;
        for (Skein& pool : f->pools_)
            pool.BeginKey(kPoolBits);
        // The collector may already be running when the first reseed happens; poolLock_ keeps the
        // two apart. initialized_ is set last, so no output can draw a key before the master seed
        // exists.
        if (f->StartEntropySources()) {
            f->ReseedPools();
            f->initialized_ = true;
        }
    }
    g_firstResult = f && f->initialized_;
    return g_firstResult;
}

void FortunaFactory::Shutdown()
{
    MutexLock hold(ProcessLock());
    // A surplus Shutdown does nothing, and the instance goes away with the last matching call.
    if (g_initCount <= 0 || --g_initCount != 0)
        return;
    if (g_instance) {
        if (g_instance->initialized_)
            g_instance->StopCollector();
        delete g_instance;
        g_instance = nullptr;
    }
}

void FortunaFactory::StopCollector()
{
    quit_.Signal();
    if (!Join())
        Cancel();
    initialized_ = false;
}

bool FortunaFactory::StartEntropySources()
{
    // The kernel's source carries the seed; without it there is no seed worth
    // having, so the start fails rather than carrying on with clock readings.
    std::uint8_t sample[kSystemSampleBytes] = {};
    Store32LE(sample, Cycles());
    const bool seeded = KernelRandom(sample + 4, kSystemRandomBytes);
    Store32LE(sample + 4 + kSystemRandomBytes, static_cast<std::uint32_t>(getpid()));
    Store32LE(sample + 8 + kSystemRandomBytes, Cycles());
    {
        MutexLock hold(poolLock_);
        // The first reseed, with its counter at 0, drains pool 0 alone, so the kernel bytes have
        // to go there.
        pools_[0].Crunch(sample, kSystemSampleBytes);
    }
    explicit_bzero(sample, sizeof(sample));
    if (!seeded)
        return false;

    // Taken before the thread starts, these samples also set the last-sample times without a
    // concurrent writer.
    SlowSample(0);
    FastSample(0);

    if (IsRunning())
        return false;
    return Start();
}

// The timing part of a sample: cycle counter, wall clock and the time since
// the previous sample of the same kind, then the cycle counter again.
static void StampTimes(std::uint8_t* sample, int timeOffset, double& lastTime)
{
    const double now = SystemClock::Microseconds();
    // Writes bytes 0 to 3 and 20 bytes from timeOffset on: up to byte 27 of 32 in a fast sample
    // and byte 35 of 40 in a slow one, whose bytes 4 to 11 stay free for kernel bytes.
    Store32LE(sample, Cycles());
    StoreDouble(sample + timeOffset, now);
    StoreDouble(sample + timeOffset + 8, now - lastTime);
    Store32LE(sample + timeOffset + 16, Cycles());
    lastTime = now;
}

void FortunaFactory::FastSample(int pool)
{
    std::uint8_t sample[kFastSampleBytes] = {};
    StampTimes(sample, 8, lastFastTime_);
    MutexLock hold(poolLock_);
    pools_[pool].Crunch(sample, kFastSampleBytes);
}

void FortunaFactory::SlowSample(int pool)
{
    std::uint8_t sample[kSlowSampleBytes] = {};
    StampTimes(sample, 16, lastSlowTime_);
    // A failed read later on leaves these bytes zero: the seed already rests
    // on the kernel's bytes taken at start.
    KernelRandom(sample + 4, kSlowRandomBytes);
    MutexLock hold(poolLock_);
    pools_[pool].Crunch(sample, kSlowSampleBytes);
    explicit_bzero(sample, sizeof(sample));
}

bool FortunaFactory::ThreadFunction(void*)
{
    int pool = 0;
    int passes = 0;
    // Each timeout feeds one pool in rotation, and every fourth pool also gets a slow sample.
    // Reseeding is tied to pool 0: kPassesPerReseed − 1 visits are counted and the next one
    // reseeds. A signal on quit_ ends the loop.
    while (!quit_.Wait(kCollectorPeriodMs)) {
        FastSample(pool);
        if (pool % 4 == 0) {
            SlowSample(pool);
            if (pool == 0) {
                if (passes < kPassesPerReseed - 1) {
                    ++passes;
                } else {
                    ReseedPools();
                    passes = 0;
                }
            }
        }
        pool = (pool + 1) % kPoolCount;
    }
    return true;
}

bool FortunaFactory::PoolFeedsReseed(int pool, std::uint32_t reseedCounter)
{
    if (pool == 0)
        return true;
    if (pool < 0 || pool >= kPoolCount)
        return false;
    // Pool n takes part when bit n − 1 of the counter is set. Counter 5, binary 101, selects pools
    // 0, 1 and 3. Pool 4 sits out counters 0 to 7, gathering samples, and feeds 8 to 15.
    return ((reseedCounter >> (pool - 1)) & 1) != 0;
}

void FortunaFactory::ReseedPools()
{
    MutexLock pools(poolLock_);

    Skein seed;
    // The first reseed has no master seed to build on. Later ones key the new hash from the old
    // master seed, so earlier entropy carries over; lock_ is needed because SeedOutput advances
    // that seed.
    if (reseedCounter_ == 0) {
        seed.BeginKey(kPoolBits);
    } else {
        MutexLock hold(lock_);
        seed.SetKey(&masterSeed_);
    }
    seed.BeginPRNG();

    std::uint8_t drained[kPoolOutputBytes];
    for (int j = 0; j < kPoolCount; ++j) {
        if (!PoolFeedsReseed(j, reseedCounter_))
            continue;
        pools_[j].End();
        pools_[j].Generate(drained, kPoolOutputBytes);
        seed.Crunch(drained, kPoolOutputBytes);
        // A drained pool starts again empty, ready for the collector's next sample.
        pools_[j].BeginKey(kPoolBits);
    }
    explicit_bzero(drained, sizeof(drained));
    seed.End();

    MutexLock hold(lock_);
    masterSeed_.SetKey(&seed);
    masterSeed_.BeginPRNG();
    const std::uint32_t generation = g_seedGeneration.load(std::memory_order_relaxed) + 1;
    ++reseedCounter_;
    std::uint8_t counters[8];
    Store32LE(counters, generation);
    Store32LE(counters + 4, reseedCounter_);
    masterSeed_.Crunch(counters, sizeof(counters));
    masterSeed_.End();
    // Published while lock_ is still held, so an output that sees the new number and asks for a
    // key waits for the finished seed.
    g_seedGeneration.store(generation, std::memory_order_release);
}

void FortunaFactory::SeedOutput(FortunaOutput& output)
{
    std::uint8_t key[FortunaOutput::kKeyBytes];
    {
        // The master seed is in generator mode, so taking a key moves it on:
        // keys handed out earlier cannot be recomputed from it.
        MutexLock hold(lock_);
        masterSeed_.Generate(key, sizeof(key));
        // Read under the same lock as the key, so the recorded generation belongs to the seed that
        // produced it.
        output.generation_ = g_seedGeneration.load(std::memory_order_acquire);
    }
    output.Rekey(key);
    explicit_bzero(key, sizeof(key));
}

bool FortunaFactory::SeedFromFactory(FortunaOutput& output)
{
    MutexLock hold(ProcessLock());
    if (!g_instance || !g_instance->initialized_)
        return false;
    g_instance->SeedOutput(output);
    return true;
}

std::unique_ptr<FortunaOutput> FortunaFactory::CreateOutput()
{
    std::unique_ptr<FortunaOutput> output(new (std::nothrow) FortunaOutput);
    if (!output || !SeedFromFactory(*output))
        return nullptr;
    // Seeding replaces just the hash state, so the cache has to be filled before the first bytes
    // are served.
    output->RefillCache();
    return output;
}

bool FortunaFactory::Reseed()
{
    MutexLock hold(ProcessLock());
    if (!g_instance || !g_instance->initialized_)
        return false;
    g_instance->ReseedPools();
    return true;
}

bool FortunaFactory::IsInitialized()
{
    MutexLock hold(ProcessLock());
    return g_instance && g_instance->initialized_;
}

bool FortunaFactory::CollectorRunning()
{
    MutexLock hold(ProcessLock());
    return g_instance && g_instance->IsRunning();
}

std::uint32_t FortunaFactory::SeedGeneration() { return g_seedGeneration.load(std::memory_order_acquire); }

std::uint32_t FortunaFactory::ReseedCount()
{
    MutexLock hold(ProcessLock());
    if (!g_instance)
        return 0;
    // The collector advances the counter under poolLock_, so ProcessLock alone would not protect
    // this read.
    MutexLock pools(g_instance->poolLock_);
    return g_instance->reseedCounter_;
}

FortunaOutput::FortunaOutput() : followsFactory_(true) {}

FortunaOutput::FortunaOutput(const std::uint8_t (&key)[kKeyBytes])
{
    Rekey(key);
    RefillCache();
}

FortunaOutput::~FortunaOutput()
{
    generation_ = 0;
    used_ = 0;
    explicit_bzero(cache_, sizeof(cache_));
}

// Leaves the cache alone; callers follow up with RefillCache, or bytes from the previous key would
// still be served.
void FortunaOutput::Rekey(const std::uint8_t* key)
{
    // A 512-bit key hash started as generator input rather than as a key.
    hash_.BeginKey(kPoolBits);
    hash_.BeginPRNG();
    hash_.Crunch(key, kKeyBytes);
    hash_.End();
}

void FortunaOutput::RefillCache()
{
    hash_.Generate(cache_, kCacheBytes);
    used_ = 0;
}

std::uint32_t FortunaOutput::Generate()
{
    std::uint8_t bytes[4];
    Generate(bytes, sizeof(bytes));
    const std::uint32_t value = Load32LE(bytes);
    explicit_bzero(bytes, sizeof(bytes));
    return value;
}

// Takes no lock for the output's own hash and cache, so one output serves one thread at a time.
void FortunaOutput::Generate(void* buffer, int bytes)
{
    if (!buffer || bytes <= 0)
        return;
    // ProcessLock is taken only when the generation has changed. If the factory is down, seeding
    // fails and the output carries on with its current key.
    if (followsFactory_ && generation_ != FortunaFactory::SeedGeneration() && FortunaFactory::SeedFromFactory(*this))
        RefillCache();

    auto* out = static_cast<std::uint8_t*>(buffer);
    const int cached = kCacheBytes - used_;
    // The comparison is strict: a request for exactly the cached amount goes on to the refill
    // below, which keeps used_ under kCacheBytes between calls. Served bytes are wiped so they do
    // not linger in the cache.
    if (bytes < cached) {
        std::memcpy(out, cache_ + used_, bytes);
        explicit_bzero(cache_ + used_, bytes);
        used_ += bytes;
        return;
    }

    std::memcpy(out, cache_ + used_, cached);
    out += cached;
    bytes -= cached;
    // Whole blocks go straight to the caller. Fewer than kCacheBytes remain afterwards, so the
    // refilled cache covers the rest, and the refill also overwrites the tail copied out above.
    for (; bytes >= kCacheBytes; bytes -= kCacheBytes, out += kCacheBytes)
        hash_.Generate(out, kCacheBytes);
    RefillCache();
    std::memcpy(out, cache_, bytes);
    explicit_bzero(cache_, bytes);
    used_ = bytes;
}

}  // namespace cat
