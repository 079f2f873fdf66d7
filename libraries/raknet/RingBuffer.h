#pragma once
// Growable ring of values: pushes at the back, pops at the front, indexes from
// the front. Capacity is a power of two and only changes on growth or an
// explicit Shrink, so a queue in steady use allocates nothing.

#include <cstddef>
#include <memory>
#include <utility>

namespace RakNet {

template <typename T>
class RingBuffer {
public:
    RingBuffer() = default;
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    size_t Size() const { return count_; }
    bool IsEmpty() const { return count_ == 0; }
    size_t Capacity() const { return capacity_; }

    T& operator[](size_t i) { return slots_[(head_ + i) & (capacity_ - 1)]; }
    const T& operator[](size_t i) const { return slots_[(head_ + i) & (capacity_ - 1)]; }
    T& Front() { return slots_[head_]; }
    const T& Front() const { return slots_[head_]; }
    T& Back() { return (*this)[count_ - 1]; }

    void Push(T value) {
        if (count_ == capacity_) Reallocate(capacity_ ? capacity_ * 2 : kInitialCapacity);
        slots_[(head_ + count_) & (capacity_ - 1)] = std::move(value);
        ++count_;
    }

    T Pop() {
        T value = std::move(slots_[head_]);
        head_ = (head_ + 1) & (capacity_ - 1);
        --count_;
        return value;
    }

    void Clear() { head_ = count_ = 0; }

    // Empty ring with exactly the given power-of-two capacity.
    void ClearAndReserve(size_t capacity) {
        slots_ = std::make_unique<T[]>(capacity);
        capacity_ = capacity;
        head_ = count_ = 0;
    }

    // Move into the smallest power-of-two capacity above the current size.
    void Shrink() {
        size_t capacity = kInitialCapacity;
        while (capacity <= count_) capacity *= 2;
        if (capacity < capacity_) Reallocate(capacity);
    }

    // Drop all storage.
    void Release() {
        slots_.reset();
        capacity_ = head_ = count_ = 0;
    }

private:
    static constexpr size_t kInitialCapacity = 16;

    void Reallocate(size_t capacity) {
        auto fresh = std::make_unique<T[]>(capacity);
        for (size_t i = 0; i < count_; ++i) fresh[i] = std::move((*this)[i]);
        slots_ = std::move(fresh);
        capacity_ = capacity;
        head_ = 0;
    }

    std::unique_ptr<T[]> slots_;
    size_t capacity_ = 0;
    size_t head_ = 0;
    size_t count_ = 0;
};

}  // namespace RakNet
