#pragma once
// A package that fills the script heap. The engine would end the process on
// the spot, every player dropped and nothing saved; instead, the first time
// the heap nears its limit the owner is told, the heap gets room to finish
// what runs and for the scripts' part of the shutdown, and the server shuts
// down in order (status 0, as after Ctrl-C). A script that keeps filling the
// heap beyond that room stops the server without the scripts: the native
// steps of the shutdown and status kOutOfMemoryStatus.

#include <cstddef>

#include "server/scripting/V8Declarations.h"

namespace js {

// The exit status of a server whose scripts ran out of memory for good.
constexpr int kOutOfMemoryStatus = 3;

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
  [[noreturn]] static void OutOfMemory(const char* location, bool heap);

  v8::Isolate* isolate_;
  bool reached_ = false;
};

}  // namespace js
