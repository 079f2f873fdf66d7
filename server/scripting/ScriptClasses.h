#pragma once
// The binding layer of the script entity classes: per isolate, one class
// record per class (`Entity` and the eleven kinds) with its two templates,
// its constructor and the map from entity to script object; the tie of a
// script object to its entity (three internal fields: entity, class record,
// reserved) and the unwrap that finds the entity behind a script value.
//
// Every record is also reached through one cached pointer per class, so the
// unwrap of a receiver or argument never searches. Main thread only.
//
// Failures are C++ exceptions inside the layer and never cross a script
// engine frame: the member callbacks (ScriptMembers.h) turn them into a
// script Error with their text; a ScriptThrown means the script engine
// already holds an exception (a getter or valueOf threw), which then reaches
// the calling script unchanged.

#include <v8.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "server/scripting/EntityClasses.h"
#include "server/world/Entity.h"

namespace js {

// The twelve classes: the eleven kinds by their kind code, then Entity.
enum class ScriptClass : std::uint8_t {
  Player = 0,
  Vehicle,
  Object,
  Pickup,
  Blip,
  Checkpoint,
  Marker,
  Colshape,
  TextLabel,
  DummyEntity,
  Ped,
  Entity,
};
inline constexpr std::size_t kScriptClassCount = 12;

constexpr ScriptClass ClassOfKind(qor::entity_t kind) { return static_cast<ScriptClass>(kind); }

// "qor::Vehicle" ...; "qor::Entity".
const char* ScriptClassName(ScriptClass id);

// A failure the script engine already holds as its pending exception. The
// member callbacks leave that exception as it is; code outside them sees an
// ordinary failure.
struct ScriptThrown : std::runtime_error {
  ScriptThrown() : std::runtime_error("a script exception ended the conversion") {}
};

// A conversion that refused its value ("expected Number" ...). Raising it
// writes "Invalid argument: <text>" to standard output, without a line end.
class BadConversion : public std::invalid_argument {
 public:
  explicit BadConversion(const char* text);
};

// The expiry failure of the unwrap: "Expired multiplayer object has been used".
class ExpiredObject : public std::runtime_error {
 public:
  ExpiredObject() : std::runtime_error(kExpiredObjectText) {}
};

struct ClassRecord {
  ScriptClass id;
  v8::Isolate* isolate;
  v8::Global<v8::FunctionTemplate> objectTemplate;  // instances: the script objects
  v8::Global<v8::FunctionTemplate> classTemplate;   // its function: the class function on `qor`
  v8::FunctionCallback constructor = nullptr;
  std::unordered_map<const qor::Entity*, v8::Global<v8::Object>> objects;
};

// The record of a class in the registered isolate, or null.
ClassRecord* CachedClass(ScriptClass id);

// Creates the record (both templates, no constructor, empty object map) and
// sets the cached pointer. A class that already exists in this isolate is
// refused: "class_<qor::Entity> is already exist in isolate 0x...".
ClassRecord& AddClass(v8::Isolate* isolate, ScriptClass id);
// Records the constructor and lets the object template inherit from the
// class function template, so bound objects are instances of the class.
void SetConstructor(ClassRecord& record, v8::FunctionCallback constructor);

// Members on the prototype of the object template. A function is writable,
// enumerable and configurable; a property is an accessor that cannot be
// deleted (without setter: read-only).
void AddFunction(ClassRecord& record, const char* name, v8::FunctionCallback callback);
void AddProperty(ClassRecord& record, const char* name, v8::FunctionCallback getter,
                 v8::FunctionCallback setter = nullptr);

// A new script object tied to the entity and entered in the object map.
// A second binding of an address is refused: "class_<qor::X> duplicate
// object 0x...".
v8::Local<v8::Object> BindObject(ClassRecord& record, qor::Entity& entity);
// The entity's script object in the class, or an empty handle.
v8::Local<v8::Object> FindObject(const ClassRecord& record, const qor::Entity* entity);
// Clears the object's fields and forgets it; an unknown entity: nothing.
void UnbindObject(ClassRecord& record, const qor::Entity& entity);

// The entity of class `id` behind the value: the first object on its
// prototype chain that is tied to one (for Entity: to any kind). Throws
// ExpiredObject when there is none. Allocates nothing, runs no script.
qor::Entity& Unwrap(ScriptClass id, v8::Local<v8::Value> value);
// As Unwrap, null in place of the failure.
qor::Entity* TryUnwrap(ScriptClass id, v8::Local<v8::Value> value);

// Destroys the record and clears the cached pointer. Every object still in
// the map is untied and its entity released through its kind's registry
// (destructor run, memory kept for reuse). Nothing registered: nothing.
void RemoveClass(v8::Isolate* isolate, ScriptClass id);

// Counts every untying; a member whose conversions ran script code compares
// it to know whether its entities must be found again.
std::uint64_t UnbindCount();

}  // namespace js
