#pragma once
// The script pools: one plain script object per entity kind on the module
// object (`_players`, `_vehicles` ...), through which scripts create entities
// of the kind, list the ids of all of them, of one dimension or within a
// range of a point, find the closest ones, destroy one by id and read how
// many there are. A pool holds no data: every member reads or changes the
// kind's registry. The enumerations exchange their numbers with the
// bootstrap script through the shared buffer (SharedBuffer.h): the query in,
// a count and the ids out. Main thread only.
//
// The three enumerations are functions (not constructors) with two entries
// that do the same work: the ordinary one, and a fast call that the
// engine's optimising compiler calls directly from optimised script code
// (only when the runtime runs with --turbo-fast-api-calls; the server does
// not set it, an owner may through "node-commandline-flags"). One that finds
// no shared buffer installed, or a buffer too small for its query or its
// result, throws an Error and writes nothing outside it; its fast entry then
// hands the call to the ordinary one, which throws.

// The fast-call header ships only in the full V8 include folder (its own
// includes there are the same files as the runtime's headers).
#include <nodejs/deps/v8/include/v8-fast-api-calls.h>
#include <v8.h>

#include <cstdint>
#include <functional>
#include <string>

#include "server/scripting/ScriptClasses.h"

namespace node {
class Environment;
}

namespace qor {

// Defines the further members of one pool (the players' group calls, the
// colshape factories, the dummies' walk by type); gets the pool object, the
// runtime's environment (unused) and the isolate.
using PoolExtras = std::function<void(v8::Local<v8::Object>, node::Environment*, v8::Isolate*)>;

template <class T>
class ScriptPool {
 public:
  // Defines the pool object `name` (read-only) on `target` with its members,
  // then runs `extras` on it when given.
  static void Bind(v8::Local<v8::Object> target, const std::string& name, const PoolExtras& extras);

  // The creation callback of the kind: `_new` and the class constructor.
  static void New(const v8::FunctionCallbackInfo<v8::Value>& info);

  // Shared buffer in: layout 2 (x, y, z, range, dimension; -1 any); out: the
  // count and the ids of the entities strictly within range.
  static void ForEachInRange(const v8::FunctionCallbackInfo<v8::Value>& info);
  // Shared buffer in: word 0 a dimension matched exactly; out: count and ids.
  static void ForEachInDimension(const v8::FunctionCallbackInfo<v8::Value>& info);
  // Shared buffer out: count and ids of every live entity, in live-list order.
  static void ToArray(const v8::FunctionCallbackInfo<v8::Value>& info);
  // Their fast entries: the receiver (the pool object) first, as this
  // engine's fast calls pass it.
  static void FastForEachInRange(v8::Local<v8::Object> receiver, v8::FastApiCallbackOptions& options);
  static void FastForEachInDimension(v8::Local<v8::Object> receiver, v8::FastApiCallbackOptions& options);
  static void FastToArray(v8::Local<v8::Object> receiver, v8::FastApiCallbackOptions& options);
  static void GetClosest(const v8::FunctionCallbackInfo<v8::Value>& info);
  static void GetClosestInDimension(const v8::FunctionCallbackInfo<v8::Value>& info);
  static void Destroy(const v8::FunctionCallbackInfo<v8::Value>& info);
  // The script object of the live entity with the id; undefined for none.
  static void At(const v8::FunctionCallbackInfo<v8::Value>& info);
  static void GetLength(v8::Local<v8::Name>, const v8::PropertyCallbackInfo<v8::Value>& info);
  static void GetSize(v8::Local<v8::Name>, const v8::PropertyCallbackInfo<v8::Value>& info);
};

// The eleven pools on the module object, in their order, with their extras.
void BindScriptPools(v8::Local<v8::Object> target);

// The creation callback of a class's kind (Player and Colshape: creates
// nothing; Entity: null).
v8::FunctionCallback CreationCallbackOf(js::ScriptClass id);

// The extras of `_players`, `_dummies` and `_colshapes`.
void BindPlayerGroupCalls(v8::Local<v8::Object> pool, node::Environment*, v8::Isolate* isolate);
void BindDummyWalk(v8::Local<v8::Object> pool, node::Environment*, v8::Isolate* isolate);
void BindColshapeFactories(v8::Local<v8::Object> pool, node::Environment*, v8::Isolate* isolate);

// Defines a function member the way every pool member without a shared
// buffer is defined: read-only, no data, may be called as a constructor.
void DefinePoolFunction(v8::Local<v8::Object> target, const char* name, v8::FunctionCallback callback);

}  // namespace qor

namespace qor {

// Each kind's creation is its own (ScriptPoolCreation.cpp).
class Player;
class Vehicle;
class Object;
class Pickup;
class Blip;
class Checkpoint;
class Marker;
class Colshape;
class TextLabel;
class DummyEntity;
class Ped;
template <> void ScriptPool<Player>::New(const v8::FunctionCallbackInfo<v8::Value>& info);
template <> void ScriptPool<Vehicle>::New(const v8::FunctionCallbackInfo<v8::Value>& info);
template <> void ScriptPool<Object>::New(const v8::FunctionCallbackInfo<v8::Value>& info);
template <> void ScriptPool<Pickup>::New(const v8::FunctionCallbackInfo<v8::Value>& info);
template <> void ScriptPool<Blip>::New(const v8::FunctionCallbackInfo<v8::Value>& info);
template <> void ScriptPool<Checkpoint>::New(const v8::FunctionCallbackInfo<v8::Value>& info);
template <> void ScriptPool<Marker>::New(const v8::FunctionCallbackInfo<v8::Value>& info);
template <> void ScriptPool<Colshape>::New(const v8::FunctionCallbackInfo<v8::Value>& info);
template <> void ScriptPool<TextLabel>::New(const v8::FunctionCallbackInfo<v8::Value>& info);
template <> void ScriptPool<DummyEntity>::New(const v8::FunctionCallbackInfo<v8::Value>& info);
template <> void ScriptPool<Ped>::New(const v8::FunctionCallbackInfo<v8::Value>& info);

}  // namespace qor
