#pragma once
// Helpers of every native script function: errors thrown into the script, and
// the guard that keeps C++ exceptions from unwinding through the script engine
// (they become a script Error with the same text).

#include <v8.h>

#include <exception>
#include <string_view>

namespace js {

// A script string of UTF-8 `text` (empty when the engine refuses it).
v8::Local<v8::String> NewString(v8::Isolate* isolate, std::string_view text);

// Schedules a script `Error` with message `text` for the running native call.
void ThrowError(v8::Isolate* isolate, std::string_view text);

// Runs `body`; a C++ exception leaving it is turned into a script Error.
template <class Body>
void GuardNative(v8::Isolate* isolate, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    ThrowError(isolate, e.what());
  } catch (...) {
    ThrowError(isolate, "unknown native error");
  }
}

}  // namespace js
