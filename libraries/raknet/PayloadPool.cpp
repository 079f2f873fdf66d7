/*
 * Hands out payload blocks in doubling size classes and reuses the ones given back. Allocate
 * writes the class number at the start of the block and returns the address behind the header;
 * Free steps back over the header and reads that number to choose between an idle list and the
 * allocation hook. Free therefore accepts only pointers that Allocate returned.
 */
#include "raknet/PayloadPool.h"

#include <mutex>
#include <new>

#include "raknet/RakMemoryOverride.h"

namespace RakNet {

namespace {

// The header keeps the payload aligned as a heap block would be.
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kSmallestClassBytes = 64;
constexpr std::uint32_t kUnpooled = 0xFFFFFFFF;
// Idle blocks a class keeps, in bytes: enough for the bursts of a busy
// server, a bound on what a quiet one holds.
constexpr std::size_t kIdleBytesPerClass = 1 << 20;

std::size_t ClassBytes(std::size_t sizeClass) { return kSmallestClassBytes << sizeClass; }

std::uint32_t& ClassOf(void* block) { return *static_cast<std::uint32_t*>(block); }

}  // namespace

PayloadPool::~PayloadPool() { ReleaseIdle(); }

unsigned char* PayloadPool::Allocate(std::size_t bytes)
{
    // 100 bytes need 116 with the header and get class 1, 128 bytes. 2032 bytes still fit the
    // largest class; 2033 go unpooled.
    const std::size_t total = (bytes == 0 ? 1 : bytes) + kHeaderBytes;
    std::uint32_t sizeClass = 0;
    while (sizeClass < kClasses && ClassBytes(sizeClass) < total)
        ++sizeClass;
    void* block = nullptr;
    if (sizeClass < kClasses) {
        SizeClass& list = classes_[sizeClass];
        // One attempt: under contention a fresh block is cheaper than waiting.
        if (list.lock.TryLock()) {
            if (!list.idle.empty()) {
                block = list.idle.back();
                list.idle.pop_back();
            }
            list.lock.Unlock();
        }
    } else {
        sizeClass = kUnpooled;
    }
    if (block == nullptr) {
        // A pooled block gets its full class size, so it can later serve any request of that
        // class.
        block = rakMalloc_Ex(sizeClass == kUnpooled ? total : ClassBytes(sizeClass), __FILE__, __LINE__);
        if (block == nullptr)
            throw std::bad_alloc();
    }
    ClassOf(block) = sizeClass;
    return static_cast<unsigned char*>(block) + kHeaderBytes;
}

void PayloadPool::Free(unsigned char* payload) noexcept
{
    if (payload == nullptr)
        return;
    void* block = payload - kHeaderBytes;
    const std::uint32_t sizeClass = ClassOf(block);
    if (sizeClass < kClasses) {
        SizeClass& list = classes_[sizeClass];
        std::lock_guard<SpinLock> guard(list.lock);
        // The cap is 16384 idle blocks of 64 bytes, or 512 of 2048.
        if (list.idle.size() < kIdleBytesPerClass / ClassBytes(sizeClass)) {
            // Growing the list can throw, which must not leave a noexcept method; the block is
            // then freed below.
            try {
                list.idle.push_back(block);
                return;
            } catch (const std::bad_alloc&) {
            }
        }
    }
    rakFree_Ex(block, __FILE__, __LINE__);
}

void PayloadPool::ReleaseIdle() noexcept
{
    for (SizeClass& list : classes_) {
        std::vector<void*> idle;
        {
            std::lock_guard<SpinLock> guard(list.lock);
            // Only the swap happens under the lock, so other threads do not wait for the frees.
            idle.swap(list.idle);
        }
        for (void* block : idle)
            rakFree_Ex(block, __FILE__, __LINE__);
    }
}

std::size_t PayloadPool::IdleCount() const
{
    // Classes are locked one after another, so the sum is approximate while other threads use the
    // pool.
    std::size_t count = 0;
    for (const SizeClass& list : classes_) {
        std::lock_guard<SpinLock> guard(list.lock);
        count += list.idle.size();
    }
    return count;
}

}  // namespace RakNet
