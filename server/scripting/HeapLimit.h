#pragma once
// A package that fills the script heap. The engine would end the process on
// the spot, every player dropped and nothing saved; instead, the first time
// the heap nears its limit the owner is told, the heap gets room to finish
// what runs and for the scripts' part of the shutdown, and the server shuts
// down in order (status 0, as after Ctrl-C). A script that keeps filling the
// heap beyond that room meets the engine's own end (out of memory, abort).

#include <cstddef>

namespace v8 {
class Isolate;
}

namespace js {

class HeapLimitGuard {
 public:
  explicit HeapLimitGuard(v8::Isolate* isolate);
  ~HeapLimitGuard();
  HeapLimitGuard(const HeapLimitGuard&) = delete;
  HeapLimitGuard& operator=(const HeapLimitGuard&) = delete;

  // Whether the heap has reached its limit (the shutdown has been asked for).
  bool Reached() const { return reached_; }

 private:
  static std::size_t NearLimit(void* data, std::size_t current, std::size_t initial);

  v8::Isolate* isolate_;
  bool reached_ = false;
};

}  // namespace js
