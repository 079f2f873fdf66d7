#pragma once
// Blocks for message payloads, kept by size class so that a peer in steady
// state takes and gives back blocks without reaching the general heap. A
// received message's block is taken on the update thread and given back on
// whichever thread deallocates its packet, so each class is a last-in
// first-out list under its own spin lock. A block carries its class in a
// small header in front of it; blocks above the largest class come from the
// allocation hooks and go back to them. Blocks must all be given back before
// the pool goes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "raknet/SpinLock.h"

namespace RakNet {

class PayloadPool {
public:
    PayloadPool() = default;
    PayloadPool(const PayloadPool&) = delete;
    PayloadPool& operator=(const PayloadPool&) = delete;
    ~PayloadPool();

    // A block of at least `bytes` bytes (at least one), aligned for any type.
    // Throws std::bad_alloc when the heap runs out.
    unsigned char* Allocate(std::size_t bytes);
    // Gives back a block of Allocate; null is ignored.
    void Free(unsigned char* block) noexcept;

    // Frees the idle blocks.
    void ReleaseIdle() noexcept;
    std::size_t IdleCount() const;

private:
    static constexpr std::size_t kClasses = 6;  // 64 to 2048 bytes with the header
    struct alignas(64) SizeClass {
        mutable SpinLock lock;
        std::vector<void*> idle;
    };
    SizeClass classes_[kClasses];
};

}  // namespace RakNet
