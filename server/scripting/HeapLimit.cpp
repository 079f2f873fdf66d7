#include "server/scripting/HeapLimit.h"

#include <v8.h>

#include <algorithm>
#include <iostream>

#include "server/RunServer.h"
#include "server/common/Console.h"
#include "server/scripting/ServerRun.h"

namespace js {

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// Room for the shutdown's listeners and delayShutdown timers, at least.
constexpr std::size_t kShutdownRoom = 64 * kMiB;

}  // namespace

HeapLimitGuard::HeapLimitGuard(v8::Isolate* isolate) : isolate_(isolate) {
  isolate_->AddNearHeapLimitCallback(NearLimit, this);
  // In place of the runtime's handler, which aborts.
  isolate_->SetOOMErrorHandler(OutOfMemory);
}

HeapLimitGuard::~HeapLimitGuard() { isolate_->RemoveNearHeapLimitCallback(NearLimit, 0); }

std::size_t HeapLimitGuard::NearLimit(void* data, std::size_t current, std::size_t) {
  auto* guard = static_cast<HeapLimitGuard*>(data);
  if (guard->reached_) return current;
  guard->reached_ = true;
  std::cout << qor::console::kError << "The scripts have run out of memory (heap limit " << current / kMiB
            << " MB): the server shuts down.\n"
            << std::flush;
  qor::BeginShutdown();
  // The running script is left to finish: stopping it from here would leave
  // the runtime's own bookkeeping of the callback it runs in broken.
  return current + std::max(current / 2, kShutdownRoom);
}

void HeapLimitGuard::OutOfMemory(const char*, bool) {
  std::cout << qor::console::kError << "The scripts have run out of memory for good: the server shuts down without them"
            << " and ends with status " << kOutOfMemoryStatus << ".\n"
            << std::flush;
  ShutDownWithoutScripts(kOutOfMemoryStatus);
}

}  // namespace js
