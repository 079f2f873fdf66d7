// The events object `_events` on the module object: the six natives through
// which scripts register listeners, procedures and commands and raise events.

#include <v8.h>

#include "server/scripting/EventStore.h"
#include "server/scripting/Modules.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/ServerRun.h"

namespace js {

namespace {

using Body = void (EventStore::*)(const v8::FunctionCallbackInfo<v8::Value>&);

template <Body body>
void Native(const v8::FunctionCallbackInfo<v8::Value>& info) {
  GuardNative(info.GetIsolate(), [&] { (EventStore::Get().*body)(info); });
}

struct Member {
  const char* name;
  v8::FunctionCallback callback;
};

constexpr Member kMembers[] = {
    {"add", Native<&EventStore::Add>},           {"call", Native<&EventStore::Emit>},
    {"addLocal", Native<&EventStore::AddLocal>}, {"callLocal", Native<&EventStore::EmitLocal>},
    {"addProc", Native<&EventStore::AddProc>},   {"addCommand", Native<&EventStore::AddCommand>},
};

}  // namespace

void CreateEventsObject(v8::Local<v8::Object> target) {
  v8::Isolate* isolate = target->GetIsolate();
  v8::HandleScope scope(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> events = v8::Object::New(isolate);
  target->DefineOwnProperty(context, NewString(isolate, "_events"), events, v8::ReadOnly).Check();
  for (const Member& member : kMembers) {
    v8::Local<v8::Function> function =
        v8::FunctionTemplate::New(isolate, member.callback)->GetFunction(context).ToLocalChecked();
    events->DefineOwnProperty(context, NewString(isolate, member.name), function, v8::ReadOnly).Check();
  }
  // Before any script runs: the listener loops take the runtime's own built-ins.
  PrepareListenerLoops(isolate);
}

void ClearEventStore() { EventStore::Get().Clear(); }

}  // namespace js
