#include "server/scripting/ReportException.h"

#include <node.h>
#include <v8.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "server/scripting/NativeCall.h"
#include "server/scripting/Runtime.h"

namespace js {

namespace {

constexpr char kUnprintable[] = "<unprintable>";
constexpr std::string_view kFileScheme = "file://";

// The engine's own string conversion; a value whose conversion throws (a
// throwing toString, a Symbol) gets the placeholder.
std::string ToText(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  if (value.IsEmpty()) return kUnprintable;
  v8::TryCatch inner(isolate);
  v8::String::Utf8Value text(isolate, value);
  if (*text == nullptr) return kUnprintable;
  return std::string(*text, static_cast<std::size_t>(text.length()));
}

// Frames of the server's own scripts (the bootstrap script has an empty
// name, the listener loops theirs, the entry module is bin/loader.mjs) and of
// the runtime's internals tell an owner nothing about his package.
bool IsServerFrame(std::string_view script) {
  return script.empty() || script == "listener loop" || script.rfind("node:", 0) == 0 ||
         script.ends_with("/bin/loader.mjs");
}

// A package's file as the owner knows it, "packages/<name>/<file>", when
// `script` (a path or a file URL) lies in the server's packages folder.
std::optional<std::string> PackageFile(std::string_view script) {
  if (script.rfind(kFileScheme, 0) == 0) script.remove_prefix(kFileScheme.size());
  std::error_code error;
  const std::string packages = (std::filesystem::current_path(error) / "packages/").string();
  if (error || script.rfind(packages, 0) != 0) return std::nullopt;
  return "packages/" + std::string(script.substr(packages.size()));
}

std::string Shown(std::string_view script) {
  std::optional<std::string> file = PackageFile(script);
  return file ? *file : std::string(script);
}

// Line `line` (from 1) of `source`.
std::string SourceLine(std::string_view source, int line) {
  std::size_t at = 0;
  for (int n = 1; n < line; ++n) {
    at = source.find('\n', at);
    if (at == std::string_view::npos) return kUnprintable;
    ++at;
  }
  std::string_view rest = source.substr(at);
  rest = rest.substr(0, rest.find('\n'));
  if (rest.ends_with('\r')) rest.remove_suffix(1);
  return std::string(rest);
}

struct Place {
  std::string where;  // the script as shown
  int line = 0;
  std::string source;  // the source line
};

struct Frames {
  std::optional<Place> first;  // the first frame of a package's own code
  bool firstIsDependency = false;  // ... or, while there is none, of its npm dependencies
  std::string listing;         // "    at ..." lines of every frame outside the server's scripts
};

Frames ReadFrames(v8::Isolate* isolate, v8::Local<v8::StackTrace> trace) {
  Frames frames;
  if (trace.IsEmpty()) return frames;
  std::ostringstream listing;
  for (int i = 0; i < trace->GetFrameCount(); ++i) {
    v8::Local<v8::StackFrame> frame = trace->GetFrame(isolate, static_cast<std::uint32_t>(i));
    const std::string script = ToText(isolate, frame->GetScriptName());
    if (frame->GetScriptName().IsEmpty() || IsServerFrame(script)) continue;
    const std::string where = Shown(script);
    const int line = frame->GetLineNumber();
    const bool dependency = where.find("/node_modules/") != std::string::npos;
    if ((!frames.first || (frames.firstIsDependency && !dependency)) && PackageFile(script)) {
      v8::Local<v8::String> source = frame->GetScriptSource();
      frames.first = Place{where, line, source.IsEmpty() ? kUnprintable : SourceLine(ToText(isolate, source), line)};
      frames.firstIsDependency = dependency;
    }
    const std::string function = ToText(isolate, frame->GetFunctionName());
    listing << "    at ";
    if (!frame->GetFunctionName().IsEmpty() && !function.empty()) listing << function << " (";
    listing << where << ':' << line << ':' << frame->GetColumn();
    if (!frame->GetFunctionName().IsEmpty() && !function.empty()) listing << ')';
    listing << '\n';
  }
  frames.listing = listing.str();
  return frames;
}

// The place of `message` itself: where the engine saw the throw.
std::optional<Place> MessagePlace(v8::Isolate* isolate, v8::Local<v8::Message> message) {
  if (message.IsEmpty()) return std::nullopt;
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  const int line = message->GetLineNumber(context).FromMaybe(0);
  // A message of no script and no line (the runtime's own rethrow) names no place.
  if (line == 0 && !message->GetScriptOrigin().ResourceName()->IsString()) return std::nullopt;
  const std::string resource = ToText(isolate, message->GetScriptOrigin().ResourceName());
  v8::Local<v8::String> sourceLine;
  return Place{Shown(resource), line,
               message->GetSourceLine(context).ToLocal(&sourceLine) ? ToText(isolate, sourceLine)
                                                                      : std::string(kUnprintable)};
}

void Report(v8::Isolate* isolate, v8::Local<v8::Value> exception, v8::Local<v8::Message> message,
            std::string_view label, v8::Local<v8::Value> site = {}) {
  std::string text = ToText(isolate, exception);
  if (!label.empty()) text = std::string(label) + ": " + text;
  // An Error carries the stack it was made on; a thrown plain value has only
  // the message's place, a rejection's plain value the site kept for it.
  v8::Local<v8::StackTrace> trace = v8::Exception::GetStackTrace(exception);
  if (trace.IsEmpty() && !message.IsEmpty()) trace = message->GetStackTrace();
  if (trace.IsEmpty() && !site.IsEmpty()) trace = v8::Exception::GetStackTrace(site);
  const Frames frames = ReadFrames(isolate, trace);
  std::optional<Place> place = frames.first ? frames.first : MessagePlace(isolate, message);
  if (!place) {
    std::cout << text << '\n' << std::flush;
    return;
  }
  std::cout << place->where << ':' << place->line << ": " << text << '\n' << place->source << '\n';
  // The stack where it helps: where package code is involved.
  if (frames.first) std::cout << frames.listing;
  std::cout << std::flush;
}

// The last uncaught exception the engine reported and its message, kept
// until the report of it (or the next one). One per process, as the isolate.
struct KeptMessage {
  v8::Global<v8::Value> error;
  v8::Global<v8::Message> message;
};
KeptMessage& Kept() {
  static auto* const kept = new KeptMessage;  // outlives the isolate's last use at exit
  return *kept;
}

// The message kept for `error`, forgotten once taken.
v8::Local<v8::Message> TakeKeptMessage(v8::Isolate* isolate, v8::Local<v8::Value> error) {
  KeptMessage& kept = Kept();
  v8::Local<v8::Message> message;
  if (!kept.error.IsEmpty() && !error.IsEmpty() && kept.error.Get(isolate)->StrictEquals(error))
    message = kept.message.Get(isolate);
  kept.error.Reset();
  kept.message.Reset();
  return message;
}

v8::Local<v8::Private> RejectionSiteKey(v8::Isolate* isolate) {
  return v8::Private::ForApi(isolate, NewString(isolate, "rejection site"));
}

}  // namespace

void ReportException(v8::TryCatch& caught) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  Report(isolate, caught.Exception(), caught.Message(), {});
}

void ReportUncaught(v8::Isolate* isolate, v8::Local<v8::Value> error, std::string_view label,
                    v8::Local<v8::Value> site) {
  v8::HandleScope scope(isolate);
  Report(isolate, error, TakeKeptMessage(isolate, error), label, site);
}

void ReportScriptError(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::HandleScope scope(isolate);
  const std::string label = info.Length() > 1 ? ToText(isolate, info[1]) : std::string();
  v8::Local<v8::Value> site = info.Length() > 2 ? info[2] : v8::Local<v8::Value>();
  if (!site.IsEmpty() && site->IsPromise()) {
    v8::TryCatch inner(isolate);
    if (!site.As<v8::Object>()->GetPrivate(isolate->GetCurrentContext(), RejectionSiteKey(isolate)).ToLocal(&site))
      site = {};
  }
  if (!site.IsEmpty() && !site->IsNativeError()) site = {};
  ReportUncaught(isolate, info[0], label, site);
}

void KeepUncaughtMessage(v8::Local<v8::Message> message, v8::Local<v8::Value> error) {
  v8::Isolate* isolate = message->GetIsolate();
  KeptMessage& kept = Kept();
  kept.error.Reset(isolate, error);
  kept.message.Reset(isolate, message);
}

void KeepRejectionSite(v8::PromiseRejectMessage message) {
  if (message.GetEvent() == v8::kPromiseRejectWithNoHandler && !message.GetValue().IsEmpty() &&
      !message.GetValue()->IsNativeError()) {
    v8::Local<v8::Promise> promise = message.GetPromise();
    v8::Isolate* isolate = promise->GetIsolate();
    v8::HandleScope scope(isolate);
    v8::TryCatch inner(isolate);
    v8::Local<v8::Value> site = v8::Exception::Error(v8::String::Empty(isolate));
    promise->SetPrivate(isolate->GetCurrentContext(), RejectionSiteKey(isolate), site).FromMaybe(false);
  }
  node::PromiseRejectCallback(message);
}

}  // namespace js
