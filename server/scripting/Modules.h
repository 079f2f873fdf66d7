#pragma once
// The module object that the script global `__setupQOR` returns and the
// scripts keep as `qor`: the modules `versions`, `util`, `network` and
// `config`, the events object, the entity classes and the world object. The
// first call also sets up the game state (client message table, per-player
// tables, maps).

#include "server/scripting/V8Declarations.h"

namespace js {

// Each defines its module, read-only, on `target`.
void CreateVersionsModule(v8::Local<v8::Object> target);  // versions.core "1.1"
void CreateUtilModule(v8::Local<v8::Object> target);      // util.xxhash64
void CreateNetworkModule(v8::Local<v8::Object> target);   // network: sync compression, limits, batches, tick count
void CreateConfigModule(v8::Local<v8::Object> target);    // config: the configuration file as JSON, else {}

// The events object `_events` (the event store's script face).
void CreateEventsObject(v8::Local<v8::Object> target);

// Native of `__setupQOR`: a new module object. A C++ failure (the game state
// cannot be set up) becomes a script Error.
void SetupModules(const v8::FunctionCallbackInfo<v8::Value>& info);

}  // namespace js
