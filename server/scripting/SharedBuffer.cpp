/*
 * Records the address, length and ownership of one script ArrayBuffer in a single holder, which is
 * built on the first call of Get().
 */
#include "server/scripting/SharedBuffer.h"

#include <v8.h>

namespace qor {

ScriptSharedBuffer& ScriptSharedBuffer::Get() {
  static ScriptSharedBuffer holder;
  return holder;
}

void SetupArrayBuffer(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (info.Length() != 1 || !info[0]->IsArrayBuffer()) return;
  std::shared_ptr<v8::BackingStore> store = info[0].As<v8::ArrayBuffer>()->GetBackingStore();
  ScriptSharedBuffer& holder = ScriptSharedBuffer::Get();
  holder.data = static_cast<std::uint8_t*>(store->Data());
  holder.length = store->ByteLength();
  // Moved last, since the two reads above still go through `store`.
  holder.owner = std::move(store);
}

}  // namespace qor
