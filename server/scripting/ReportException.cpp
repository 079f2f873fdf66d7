#include "server/scripting/ReportException.h"

#include <v8.h>

#include <iostream>
#include <string>

#include "server/scripting/Runtime.h"

namespace js {

namespace {

constexpr char kUnprintable[] = "<unprintable>";

// The engine's own string conversion; a value whose conversion throws (a
// throwing toString, a Symbol) gets the placeholder.
std::string ToText(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  if (value.IsEmpty()) return kUnprintable;
  v8::TryCatch inner(isolate);
  v8::String::Utf8Value text(isolate, value);
  if (*text == nullptr) return kUnprintable;
  return std::string(*text, static_cast<std::size_t>(text.length()));
}

}  // namespace

void ReportException(v8::TryCatch& caught) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  const std::string text = ToText(isolate, caught.Exception());
  v8::Local<v8::Message> message = caught.Message();
  if (message.IsEmpty()) {
    std::cout << text << '\n' << std::flush;
    return;
  }
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  const std::string resource = ToText(isolate, message->GetScriptOrigin().ResourceName());
  const int line = message->GetLineNumber(context).FromMaybe(0);
  v8::Local<v8::String> sourceLine;
  const std::string source =
      message->GetSourceLine(context).ToLocal(&sourceLine) ? ToText(isolate, sourceLine) : std::string(kUnprintable);
  std::cout << resource << ':' << line << ": " << text << '\n' << source << '\n' << std::flush;
}

}  // namespace js
