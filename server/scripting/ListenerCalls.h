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

// The functions of one listener list, in registration order. Beside the
// handles it keeps a script array of the same functions, so that a pass over
// several listeners runs its loop inside the runtime and crosses into it once
// instead of once per listener.
class FunctionList {
 public:
  bool empty() const { return functions_.empty(); }
  std::size_t size() const { return functions_.size(); }
  const v8::Global<v8::Function>& operator[](std::size_t i) const { return functions_[i]; }

  // Appends a handle of `function` (to the array too, in the current context).
  void emplace_back(v8::Isolate* isolate, v8::Local<v8::Function> function);
  // Releases every handle; a pass running over the array stops after its
  // current listener, as it does over the handles.
  void clear();

  // The script array, when it holds exactly the functions of the handles.
  bool Mirror(v8::Isolate* isolate, v8::Local<v8::Array>* array) const;

 private:
  std::vector<v8::Global<v8::Function>> functions_;
  v8::Global<v8::Array> mirror_;
  bool unmirrored_ = false;  // an append to the array failed: passes use the handles
};

// Makes the script loops of the listener passes now, while the runtime's
// built-ins are still the ones it started with (passes make them on first
// use otherwise). Needs a handle scope and the current context.
void PrepareListenerLoops(v8::Isolate* isolate);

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
