#pragma once
// The memory that the bootstrap script shares with the server through the
// script global `__setupAB`: the hottest script calls pass their numbers in it
// instead of as script values. The server keeps a share of the ArrayBuffer's
// backing store, so the memory stays valid even if the script drops it.

#include <cstdint>
#include <memory>

namespace v8 {
class BackingStore;
class Value;
template <class T>
class FunctionCallbackInfo;
}  // namespace v8

namespace qor {

struct ScriptSharedBuffer {
  std::shared_ptr<v8::BackingStore> owner;  // empty until `__setupAB` succeeds
  std::uint8_t* data = nullptr;
  std::uint64_t length = 0;

  // The process-wide holder.
  static ScriptSharedBuffer& Get();
};

// Native of `__setupAB`: with exactly one ArrayBuffer (not a shared one, a
// typed array or a view) it becomes the shared buffer, releasing the one kept
// before; any other call changes nothing. Returns undefined.
void SetupArrayBuffer(const v8::FunctionCallbackInfo<v8::Value>& info);

}  // namespace qor
