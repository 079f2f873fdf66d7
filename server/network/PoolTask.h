#pragma once
// One queued piece of work of a thread::Pool: any callable that can be moved
// without throwing, kept inside the task when it fits (a flush range's
// arguments, a packaged task), so that queueing it takes nothing from the
// heap; a larger one is boxed on the heap.

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace thread {

class PoolTask {
 public:
  static constexpr std::size_t kInlineBytes = 64;

  PoolTask() = default;

  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, PoolTask>>>
  explicit PoolTask(F&& callable) {
    using Fn = std::decay_t<F>;
    if constexpr (Fits<Fn>()) {
      ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(callable));
      ops_ = &kOps<Fn>;
    } else {
      using Box = Boxed<Fn>;
      ::new (static_cast<void*>(storage_)) Box{std::make_unique<Fn>(std::forward<F>(callable))};
      ops_ = &kOps<Box>;
    }
  }

  PoolTask(PoolTask&& other) noexcept { Take(other); }
  PoolTask& operator=(PoolTask&& other) noexcept {
    if (this != &other) {
      Reset();
      Take(other);
    }
    return *this;
  }
  PoolTask(const PoolTask&) = delete;
  PoolTask& operator=(const PoolTask&) = delete;
  ~PoolTask() { Reset(); }

  explicit operator bool() const { return ops_ != nullptr; }
  // Runs the callable (once; the task stays filled until reset or moved from).
  void operator()() { ops_->run(storage_); }
  void Reset() noexcept {
    if (ops_ != nullptr) ops_->destroy(storage_);
    ops_ = nullptr;
  }

 private:
  struct Ops {
    void (*run)(void*);
    void (*move)(void* from, void* to) noexcept;  // leaves `from` destroyed
    void (*destroy)(void*) noexcept;
  };

  template <class Fn>
  struct Boxed {
    std::unique_ptr<Fn> fn;
    void operator()() { (*fn)(); }
  };

  template <class Fn>
  static constexpr bool Fits() {
    return sizeof(Fn) <= kInlineBytes && alignof(Fn) <= alignof(std::max_align_t) &&
           std::is_nothrow_move_constructible_v<Fn>;
  }

  template <class Fn>
  static constexpr Ops kOps{
      [](void* at) { (*static_cast<Fn*>(at))(); },
      [](void* from, void* to) noexcept {
        ::new (to) Fn(std::move(*static_cast<Fn*>(from)));
        static_cast<Fn*>(from)->~Fn();
      },
      [](void* at) noexcept { static_cast<Fn*>(at)->~Fn(); },
  };

  void Take(PoolTask& other) noexcept {
    ops_ = std::exchange(other.ops_, nullptr);
    if (ops_ != nullptr) ops_->move(other.storage_, storage_);
  }

  alignas(std::max_align_t) unsigned char storage_[kInlineBytes];
  const Ops* ops_ = nullptr;
};

}  // namespace thread
