#pragma once
// What the event tests share: an empty event store and a module object with
// the events object, set as the script global `qor` (and `ev` = qor._events),
// as the bootstrap script would keep it.

#include <v8.h>

#include "server/scripting/EventStore.h"
#include "server/scripting/Modules.h"
#include "server/scripting/NativeCall.h"

namespace zavo_test {

inline v8::Local<v8::Object> InstallEventsModule(v8::Isolate* isolate, v8::Local<v8::Context> context) {
  js::EventStore::Get().Clear();
  v8::Local<v8::Object> module = v8::Object::New(isolate);
  js::CreateEventsObject(module);
  v8::Local<v8::Object> global = context->Global();
  global->Set(context, js::NewString(isolate, "qor"), module).Check();
  global->Set(context, js::NewString(isolate, "ev"), module->Get(context, js::NewString(isolate, "_events")).ToLocalChecked())
      .Check();
  return module;
}

}  // namespace zavo_test
