#pragma once
// A counter changed only by atomic read-modify-write operations; the
// transport counts its running threads with it.

#include <atomic>
#include <cstdint>

namespace RakNet {

class LocklessUint32_t {
 public:
  LocklessUint32_t() = default;
  explicit LocklessUint32_t(std::uint32_t initial) : value(initial) {}

  // Both return the value before the change.
  std::uint32_t Increment() { return value.fetch_add(1, std::memory_order_seq_cst); }
  std::uint32_t Decrement() { return value.fetch_sub(1, std::memory_order_seq_cst); }
  std::uint32_t GetValue() const { return value.load(std::memory_order_seq_cst); }

 private:
  std::atomic<std::uint32_t> value{0};
};

}  // namespace RakNet
