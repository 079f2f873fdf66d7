#include "server/scripting/ListenerCalls.h"

#include <algorithm>

#include "server/scripting/ReportException.h"

namespace js {

namespace {

// The resource the callback scopes name: one object, kept for the isolate's life.
v8::Local<v8::Object> ScopeResource(v8::Isolate* isolate) {
  static v8::Eternal<v8::Object> resource;
  if (resource.IsEmpty()) resource.Set(isolate, v8::Object::New(isolate));
  return resource.Get(isolate);
}

}  // namespace

DispatchScope::DispatchScope(v8::Isolate* isolate) : scope_(isolate, ScopeResource(isolate), {0, 0}) {}

bool CallListeners(v8::Isolate* isolate, v8::Local<v8::Context> context, const FunctionList& list,
                   v8::Local<v8::Value> receiver, int argc, v8::Local<v8::Value>* argv, v8::TryCatch& caught) {
  bool result = true;
  // Listeners added during the pass wait for the next one; the list only
  // shrinks when the store is cleared.
  const std::size_t count = list.size();
  for (std::size_t i = 0; i < std::min(count, list.size()); ++i) {
    v8::Local<v8::Function> listener = list[i].Get(isolate);
    v8::MaybeLocal<v8::Value> returned = listener->Call(context, receiver, argc, argv);
    if (caught.HasCaught() || caught.HasTerminated()) {
      const bool terminated = caught.HasTerminated();
      isolate->CancelTerminateExecution();  // one listener cannot stop the others
      if (!terminated) ReportException(caught);
      caught.Reset();
      continue;
    }
    v8::Local<v8::Value> value;
    if (returned.ToLocal(&value) && value->IsFalse()) result = false;
  }
  return result;
}

v8::Local<v8::Value> ToScript(v8::Isolate* isolate, std::string_view utf8) {
  v8::Local<v8::String> text;
  if (utf8.size() > static_cast<std::size_t>(v8::String::kMaxLength) ||
      !v8::String::NewFromUtf8(isolate, utf8.data(), v8::NewStringType::kNormal, static_cast<int>(utf8.size()))
           .ToLocal(&text))
    return v8::Null(isolate);
  return text;
}

v8::Local<v8::Value> ToScript(v8::Isolate* isolate, std::u16string_view utf16) {
  utf16 = utf16.substr(0, utf16.find(u'\0'));
  v8::Local<v8::String> text;
  if (utf16.size() > static_cast<std::size_t>(v8::String::kMaxLength) ||
      !v8::String::NewFromTwoByte(isolate, reinterpret_cast<const std::uint16_t*>(utf16.data()),
                                  v8::NewStringType::kNormal, static_cast<int>(utf16.size()))
           .ToLocal(&text))
    return v8::Null(isolate);
  return text;
}

}  // namespace js
