/*
 * Makes script strings and schedules script errors; the text's length is passed on, so it needs no
 * closing NUL.
 */
#include "server/scripting/NativeCall.h"

namespace js {

v8::Local<v8::String> NewString(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()))
      .FromMaybe(v8::String::Empty(isolate));
}

void ThrowError(v8::Isolate* isolate, std::string_view text) {
  isolate->ThrowException(v8::Exception::Error(NewString(isolate, text)));
}

}  // namespace js
