#pragma once
// The loop every server dispatch into scripts shares: the listeners a list
// holds when the pass begins are called in order with one argument array;
// each exception is reported once, right after its listener, and the next
// listener still runs. A pass runs inside a callback scope of the runtime, so
// the promise jobs and next-tick callbacks its listeners queue run when the
// outermost dispatch ends, not at some later loop turn. Main thread only.

#include <node.h>
#include <v8.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace js {

using FunctionList = std::vector<v8::Global<v8::Function>>;

// The runtime's callback scope around one dispatch from the server.
class DispatchScope {
 public:
  explicit DispatchScope(v8::Isolate* isolate);

 private:
  node::CallbackScope scope_;
};

// Calls the functions `list` holds now, each with `receiver` and the `argc`
// values at `argv`. A caught exception is reported (a termination is
// cancelled first) and cleared. Returns false when a listener that returned
// normally returned exactly false, else true.
bool CallListeners(v8::Isolate* isolate, v8::Local<v8::Context> context, const FunctionList& list,
                   v8::Local<v8::Value> receiver, int argc, v8::Local<v8::Value>* argv, v8::TryCatch& caught);

// Native values as listeners get them.
struct SignedBigInt {
  std::int64_t value;
};
inline v8::Local<v8::Value> ToScript(v8::Isolate*, v8::Local<v8::Value> value) { return value; }
inline v8::Local<v8::Value> ToScript(v8::Isolate* isolate, std::uint32_t value) {
  return v8::Integer::NewFromUnsigned(isolate, value);
}
inline v8::Local<v8::Value> ToScript(v8::Isolate* isolate, std::int32_t value) {
  return v8::Integer::New(isolate, value);
}
inline v8::Local<v8::Value> ToScript(v8::Isolate* isolate, float value) { return v8::Number::New(isolate, value); }
inline v8::Local<v8::Value> ToScript(v8::Isolate* isolate, bool value) { return v8::Boolean::New(isolate, value); }
inline v8::Local<v8::Value> ToScript(v8::Isolate* isolate, SignedBigInt value) {
  return v8::BigInt::New(isolate, value.value);
}
// Text with a length, as UTF-8.
v8::Local<v8::Value> ToScript(v8::Isolate* isolate, std::string_view utf8);
// UTF-16 text, up to its first zero unit.
v8::Local<v8::Value> ToScript(v8::Isolate* isolate, std::u16string_view utf16);

// One pass over `list` with the receiver null: nothing is made and no scope
// opened when the list is empty (the result is then true).
template <class... Args>
bool RunPass(const FunctionList& list, v8::Isolate* isolate, const Args&... args) {
  if (list.empty()) return true;
  v8::HandleScope scope(isolate);
  DispatchScope dispatch(isolate);
  v8::TryCatch caught(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Value> argv[sizeof...(Args) + 1] = {ToScript(isolate, args)...};
  return CallListeners(isolate, context, list, v8::Null(isolate), static_cast<int>(sizeof...(Args)), argv, caught);
}

}  // namespace js
