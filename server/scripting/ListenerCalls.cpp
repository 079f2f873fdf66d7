#include "server/scripting/ListenerCalls.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "server/scripting/ReportException.h"

namespace js {

namespace {

// The resource the callback scopes name: one object, kept for the isolate's life.
v8::Local<v8::Object> ScopeResource(v8::Isolate* isolate) {
  static v8::Eternal<v8::Object> resource;
  if (resource.IsEmpty()) resource.Set(isolate, v8::Object::New(isolate));
  return resource.Get(isolate);
}

// A pass over this many listeners or more runs its loop in script.
constexpr std::size_t kLoopFromListeners = 2;
// Argument counts with a loop of their own (larger ones use the native loop).
constexpr int kLoopArities = 8;
// Nested passes that can run in script at once (deeper ones use the native loop).
constexpr int kLoopDepths = 64;
// What a script loop takes before the listeners' arguments.
constexpr int kLoopLeading = 5;

// The script loops, one per argument count: loop(list, receiver, from, count,
// slot, ...values) calls list[from] ... list[count - 1] (those still present)
// with the receiver and the values and answers false when one returned
// exactly false. Before each call it writes the listener's index to
// progress[slot] (its bitwise complement when an earlier one answered false),
// so that when a listener throws, the exception leaves the loop with its
// message intact, and the native side reports it and resumes after it.
// `call` is the runtime's own Function.prototype.call, taken once: a listener
// runs with exactly the receiver and values it would get from a native call.
std::string LoopSource() {
  std::string source =
      "(function (progress) {\n"
      "  'use strict';\n"
      "  const call = Function.prototype.call.bind(Function.prototype.call);\n"
      "  return [\n";
  for (int arity = 0; arity <= kLoopArities; ++arity) {
    std::string parameters;
    for (int i = 0; i < arity; ++i) parameters += ", a" + std::to_string(i);
    source += "    function listenerLoop(list, receiver, from, count, slot" + parameters +
              ") {\n"
              "      let ok = true;\n"
              "      for (let i = from; i < count && i < list.length; ++i) {\n"
              "        progress[slot] = ok ? i : ~i;\n"
              "        if (call(list[i], receiver" +
              parameters +
              ") === false) ok = false;\n"
              "      }\n"
              "      return ok;\n"
              "    },\n";
  }
  source += "  ];\n})";
  return source;
}

struct ScriptLoops {
  bool tried = false;
  bool ready = false;
  v8::Eternal<v8::Function> loops[kLoopArities + 1];
  std::shared_ptr<v8::BackingStore> progressStore;
  std::int32_t* progress = nullptr;
  int depth = 0;
};

ScriptLoops& Loops() {
  static ScriptLoops* loops = new ScriptLoops();  // main thread; kept for the process
  return *loops;
}

// Makes the loops once; false when the runtime refused (they are then never used).
bool MakeLoops(v8::Isolate* isolate, v8::Local<v8::Context> context) {
  ScriptLoops& loops = Loops();
  if (loops.tried) return loops.ready;
  loops.tried = true;
  v8::HandleScope scope(isolate);
  v8::TryCatch caught(isolate);
  v8::Local<v8::String> source;
  v8::Local<v8::Script> script;
  v8::Local<v8::Value> factory;
  v8::ScriptOrigin origin(isolate, v8::String::NewFromUtf8Literal(isolate, "listener loop"));
  if (!v8::String::NewFromUtf8(isolate, LoopSource().c_str()).ToLocal(&source) ||
      !v8::Script::Compile(context, source, &origin).ToLocal(&script) || !script->Run(context).ToLocal(&factory) ||
      !factory->IsFunction())
    return false;
  v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, kLoopDepths * sizeof(std::int32_t));
  v8::Local<v8::Value> progress = v8::Int32Array::New(buffer, 0, kLoopDepths);
  v8::Local<v8::Value> made;
  if (!factory.As<v8::Function>()->Call(context, v8::Undefined(isolate), 1, &progress).ToLocal(&made) ||
      !made->IsArray())
    return false;
  v8::Local<v8::Array> functions = made.As<v8::Array>();
  for (int arity = 0; arity <= kLoopArities; ++arity) {
    v8::Local<v8::Value> loop;
    if (!functions->Get(context, static_cast<std::uint32_t>(arity)).ToLocal(&loop) || !loop->IsFunction())
      return false;
    loops.loops[arity].Set(isolate, loop.As<v8::Function>());
  }
  loops.progressStore = buffer->GetBackingStore();
  loops.progress = static_cast<std::int32_t*>(loops.progressStore->Data());
  loops.ready = true;
  return true;
}

// Reports and clears what a listener left in `caught`; a termination is
// cancelled so that the remaining listeners still run.
void SettleListenerException(v8::Isolate* isolate, v8::TryCatch& caught) {
  const bool terminated = caught.HasTerminated();
  isolate->CancelTerminateExecution();  // one listener cannot stop the others
  if (!terminated) ReportException(caught);
  caught.Reset();
}

bool CallInScript(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Array> list,
                  std::size_t count, v8::Local<v8::Value> receiver, int argc, v8::Local<v8::Value>* argv,
                  v8::TryCatch& caught) {
  ScriptLoops& loops = Loops();
  const int slot = loops.depth++;
  struct Leave {
    ScriptLoops& loops;
    ~Leave() { --loops.depth; }
  } leave{loops};

  v8::Local<v8::Function> loop = loops.loops[argc].Get(isolate);
  v8::Local<v8::Value> args[kLoopLeading + kLoopArities];
  args[0] = list;
  args[1] = receiver;
  args[3] = v8::Integer::NewFromUnsigned(isolate, static_cast<std::uint32_t>(count));
  args[4] = v8::Integer::New(isolate, slot);
  for (int i = 0; i < argc; ++i) args[kLoopLeading + i] = argv[i];

  bool result = true;
  std::int32_t from = 0;
  for (;;) {
    loops.progress[slot] = from;  // the loop may fail before its first listener
    args[2] = v8::Integer::New(isolate, from);
    v8::MaybeLocal<v8::Value> returned = loop->Call(context, v8::Undefined(isolate), kLoopLeading + argc, args);
    if (!caught.HasCaught() && !caught.HasTerminated()) {
      v8::Local<v8::Value> value;
      if (returned.ToLocal(&value) && value->IsFalse()) result = false;
      return result;
    }
    const std::int32_t mark = loops.progress[slot];
    if (mark < 0) result = false;
    SettleListenerException(isolate, caught);
    from = (mark < 0 ? ~mark : mark) + 1;
    if (static_cast<std::size_t>(from) >= count) return result;
  }
}

}  // namespace

DispatchScope::DispatchScope(v8::Isolate* isolate) : scope_(isolate, ScopeResource(isolate), {0, 0}) {}

void FunctionList::emplace_back(v8::Isolate* isolate, v8::Local<v8::Function> function) {
  functions_.emplace_back(isolate, function);
  if (unmirrored_) return;
  v8::HandleScope scope(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> array;
  if (!mirror_.IsEmpty()) {
    array = mirror_.Get(isolate);
  } else if (!context.IsEmpty()) {
    array = v8::Array::New(isolate);
    mirror_.Reset(isolate, array);
  }
  // A data property of its own: no setter of Array.prototype is involved.
  if (context.IsEmpty() ||
      !array->CreateDataProperty(context, static_cast<std::uint32_t>(functions_.size() - 1), function)
           .FromMaybe(false)) {
    unmirrored_ = true;
    mirror_.Reset();
  }
}

void FunctionList::clear() {
  functions_.clear();
  unmirrored_ = false;
  if (mirror_.IsEmpty()) return;
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  if (isolate != nullptr) {
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    if (!context.IsEmpty()) {
      v8::TryCatch ignored(isolate);
      // A pass still running over the array stops at its end.
      mirror_.Get(isolate)
          ->Set(context, v8::String::NewFromUtf8Literal(isolate, "length"), v8::Integer::New(isolate, 0))
          .FromMaybe(false);
    }
  }
  mirror_.Reset();
}

bool FunctionList::Mirror(v8::Isolate* isolate, v8::Local<v8::Array>* array) const {
  if (mirror_.IsEmpty()) return false;
  *array = mirror_.Get(isolate);
  return true;
}

void PrepareListenerLoops(v8::Isolate* isolate) { MakeLoops(isolate, isolate->GetCurrentContext()); }

bool CallListeners(v8::Isolate* isolate, v8::Local<v8::Context> context, const FunctionList& list,
                   v8::Local<v8::Value> receiver, int argc, v8::Local<v8::Value>* argv, v8::TryCatch& caught) {
  // Listeners added during the pass wait for the next one; the list only
  // shrinks when the store is cleared.
  const std::size_t count = list.size();
  v8::Local<v8::Array> mirror;
  if (count >= kLoopFromListeners && argc <= kLoopArities && Loops().depth < kLoopDepths &&
      count <= static_cast<std::size_t>(INT32_MAX) && list.Mirror(isolate, &mirror) && MakeLoops(isolate, context))
    return CallInScript(isolate, context, mirror, count, receiver, argc, argv, caught);

  bool result = true;
  for (std::size_t i = 0; i < std::min(count, list.size()); ++i) {
    v8::Local<v8::Function> listener = list[i].Get(isolate);
    v8::MaybeLocal<v8::Value> returned = listener->Call(context, receiver, argc, argv);
    if (caught.HasCaught() || caught.HasTerminated()) {
      SettleListenerException(isolate, caught);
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
