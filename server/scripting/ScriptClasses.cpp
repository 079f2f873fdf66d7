/*
 * Ties entities to script objects and finds the entity behind a script value. AddClass makes a
 * record with two templates, one for the class function and one for its objects; SetConstructor,
 * AddFunction and AddProperty fill them, and this must happen before BindObject makes the first
 * object. A bound object carries pointers to its entity and its record in internal fields, which
 * TryUnwrap checks against the cached records. UnbindObject and RemoveClass clear those fields, so
 * an object a script still holds no longer leads to an entity.
 */
#include "server/scripting/ScriptClasses.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "server/scripting/NativeCall.h"
#include "server/world/EntityRegistry.h"

namespace js {

namespace {

constexpr int kEntityField = 0;
constexpr int kClassField = 1;
constexpr int kReservedField = 2;
// Also serves as a mark: TryUnwrap reads the fields only of objects with exactly this many.
constexpr int kFieldCount = 3;

// Indexed by the ScriptClass value, so the order must follow the enum. Entity must stay last, as
// Accepts leaves out the last index.
constexpr const char* kNames[kScriptClassCount] = {
    "qor::Player", "qor::Vehicle",  "qor::Object",    "qor::Pickup",      "qor::Blip", "qor::Checkpoint",
    "qor::Marker", "qor::Colshape", "qor::TextLabel", "qor::DummyEntity", "qor::Ped",  "qor::Entity",
};

// The classes of each isolate, in the order they were added.
using Registry = std::vector<std::unique_ptr<ClassRecord>>;

std::vector<std::pair<v8::Isolate*, Registry>>& Registries() {
  static auto* registries = new std::vector<std::pair<v8::Isolate*, Registry>>();  // lives until the process ends
  return *registries;
}

// The pointer leads into a vector: adding or removing another isolate's entry may move it, so
// don't keep it across such calls.
Registry* RegistryOf(v8::Isolate* isolate, bool create) {
  auto& all = Registries();
  for (auto& [owner, registry] : all)
    if (owner == isolate) return &registry;
  if (!create) return nullptr;
  return &all.emplace_back(isolate, Registry()).second;
}

// One record per class for the whole process, not per isolate: the latest AddClass wins, and
// objects of an earlier isolate's record are then no longer accepted.
std::array<ClassRecord*, kScriptClassCount> g_cached{};
std::uint64_t g_unbinds = 0;

std::size_t Index(ScriptClass id) { return static_cast<std::size_t>(id); }

std::string WithAddress(ScriptClass id, const char* what, const void* address) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", address);
  return std::string("class_<") + kNames[Index(id)] + ">" + what + text;
}

// Whether `record` is the record the unwrap for `id` accepts; compares
// pointers only, so a foreign object's fields are never followed.
bool Accepts(ScriptClass id, const void* record) {
  // Needed because an untied object has a null class field and a removed class a null cache entry;
  // without this test the two would match.
  if (record == nullptr) return false;
  if (id != ScriptClass::Entity) return record == g_cached[Index(id)];
  // Entity accepts an object of any kind: indices 0 to 10, without its own entry at 11.
  for (std::size_t kind = 0; kind < kScriptClassCount - 1; ++kind)
    if (record == g_cached[kind]) return true;
  return false;
}

// Clears the fields before dropping the handle, because a script may keep the object alive long
// afterwards.
void Untie(v8::Isolate* isolate, v8::Global<v8::Object>& handle) {
  v8::HandleScope scope(isolate);
  v8::Local<v8::Object> object = handle.Get(isolate);
  for (int field : {kEntityField, kClassField, kReservedField})
    object->SetAlignedPointerInInternalField(field, nullptr);
  handle.Reset();
  ++g_unbinds;
}

// The construct callback of every class function: the class's constructor,
// or the refusal of a class without one.
void Construct(const v8::FunctionCallbackInfo<v8::Value>& info) {
  auto* record = static_cast<ClassRecord*>(info.Data().As<v8::External>()->Value());
  if (record->constructor == nullptr) {
    ThrowError(info.GetIsolate(), std::string("class_<") + kNames[Index(record->id)] + "> has no constructor");
    return;
  }
  record->constructor(info);
}

}  // namespace

const char* ScriptClassName(ScriptClass id) { return kNames[Index(id)]; }

// Prints as soon as it is constructed, even if the exception is caught later, so build one only to
// throw it.
BadConversion::BadConversion(const char* text) : std::invalid_argument(text) {
  std::cout << "Invalid argument: " << text << std::flush;
}

ClassRecord* CachedClass(ScriptClass id) { return g_cached[Index(id)]; }

ClassRecord& AddClass(v8::Isolate* isolate, ScriptClass id) {
  Registry& registry = *RegistryOf(isolate, true);
  for (const auto& record : registry)
    if (record->id == id) throw std::runtime_error(WithAddress(id, " is already exist in isolate ", isolate));
  v8::HandleScope scope(isolate);
  auto record = std::make_unique<ClassRecord>();
  record->id = id;
  record->isolate = isolate;
  v8::Local<v8::FunctionTemplate> objects = v8::FunctionTemplate::New(isolate);
  objects->SetClassName(NewString(isolate, kNames[Index(id)]));
  objects->InstanceTemplate()->SetInternalFieldCount(kFieldCount);
  record->objectTemplate.Reset(isolate, objects);
  v8::Local<v8::FunctionTemplate> type =
      v8::FunctionTemplate::New(isolate, Construct, v8::External::New(isolate, record.get()));
  type->SetClassName(NewString(isolate, kNames[Index(id)]));
  record->classTemplate.Reset(isolate, type);
  // The record is held by pointer, so its address survives growth of the vector; Construct's data,
  // the cache and the objects' class fields all rely on that.
  ClassRecord& added = *registry.emplace_back(std::move(record));
  g_cached[Index(id)] = &added;
  return added;
}

void SetConstructor(ClassRecord& record, v8::FunctionCallback constructor) {
  v8::HandleScope scope(record.isolate);
  record.constructor = constructor;
  // Puts the class function's prototype in the objects' prototype chain, so `instanceof` holds
  // although objects come from another template.
  record.objectTemplate.Get(record.isolate)->Inherit(record.classTemplate.Get(record.isolate));
}

void AddFunction(ClassRecord& record, const char* name, v8::FunctionCallback callback) {
  v8::Isolate* isolate = record.isolate;
  v8::HandleScope scope(isolate);
  record.objectTemplate.Get(isolate)->PrototypeTemplate()->Set(NewString(isolate, name),
                                                               v8::FunctionTemplate::New(isolate, callback), v8::None);
}

void AddProperty(ClassRecord& record, const char* name, v8::FunctionCallback getter, v8::FunctionCallback setter) {
  v8::Isolate* isolate = record.isolate;
  v8::HandleScope scope(isolate);
  v8::Local<v8::FunctionTemplate> get = v8::FunctionTemplate::New(isolate, getter);
  v8::Local<v8::FunctionTemplate> set;
  if (setter != nullptr) set = v8::FunctionTemplate::New(isolate, setter);
  // Accessors cannot be deleted from the prototype, while the functions of AddFunction can be
  // deleted or replaced by scripts.
  const auto attributes = static_cast<v8::PropertyAttribute>(v8::DontDelete | (setter ? v8::None : v8::ReadOnly));
  record.objectTemplate.Get(isolate)->PrototypeTemplate()->SetAccessorProperty(NewString(isolate, name), get, set,
                                                                               attributes);
}

v8::Local<v8::Object> BindObject(ClassRecord& record, qor::Entity& entity) {
  if (record.objects.count(&entity) != 0)
    throw std::runtime_error(WithAddress(record.id, " duplicate object ", &entity));
  v8::Isolate* isolate = record.isolate;
  v8::EscapableHandleScope scope(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> object;
  // Instantiates the template directly, so the class's script constructor does not run.
  if (!record.objectTemplate.Get(isolate)->InstanceTemplate()->NewInstance(context).ToLocal(&object))
    throw ScriptThrown{};
  object->SetAlignedPointerInInternalField(kEntityField, &entity);
  object->SetAlignedPointerInInternalField(kClassField, &record);
  object->SetAlignedPointerInInternalField(kReservedField, nullptr);
  // A strong handle: the object is not collected before it is unbound, even if no script refers to
  // it.
  record.objects.emplace(&entity, v8::Global<v8::Object>(isolate, object));
  return scope.Escape(object);
}

v8::Local<v8::Object> FindObject(const ClassRecord& record, const qor::Entity* entity) {
  auto found = record.objects.find(entity);
  if (found == record.objects.end()) return {};
  return found->second.Get(record.isolate);
}

void UnbindObject(ClassRecord& record, const qor::Entity& entity) {
  auto found = record.objects.find(&entity);
  if (found == record.objects.end()) return;
  Untie(record.isolate, found->second);
  record.objects.erase(found);
}

// Walks up the prototype chain, so Object.create(vehicle) still unwraps to the vehicle. An untied
// object fails the class check and the walk ends with null.
qor::Entity* TryUnwrap(ScriptClass id, v8::Local<v8::Value> value) {
  while (value->IsObject()) {
    v8::Local<v8::Object> object = value.As<v8::Object>();
    // The count comes first, since reading an internal field that an object lacks is a fatal error
    // in V8.
    if (object->InternalFieldCount() == kFieldCount &&
        Accepts(id, object->GetAlignedPointerFromInternalField(kClassField))) {
      if (auto* entity = static_cast<qor::Entity*>(object->GetAlignedPointerFromInternalField(kEntityField)))
        return entity;
    }
    value = object->GetPrototype();
  }
  return nullptr;
}

qor::Entity& Unwrap(ScriptClass id, v8::Local<v8::Value> value) {
  if (qor::Entity* entity = TryUnwrap(id, value)) return *entity;
  throw ExpiredObject();
}

void RemoveClass(v8::Isolate* isolate, ScriptClass id) {
  Registry* registry = RegistryOf(isolate, false);
  if (registry == nullptr) return;
  auto found = std::find_if(registry->begin(), registry->end(), [id](const auto& r) { return r->id == id; });
  if (found == registry->end()) return;
  // Takes the record out of the registry and the cache first, yet keeps it alive to the end of
  // this function: handlers run below no longer find the class.
  std::unique_ptr<ClassRecord> record = std::move(*found);
  registry->erase(found);
  // The cache may already hold another isolate's record, which must stay.
  if (g_cached[Index(id)] == record.get()) g_cached[Index(id)] = nullptr;
  // Over a copy: releasing an entity runs handlers that may touch the map.
  std::vector<qor::Entity*> entities;
  entities.reserve(record->objects.size());
  for (auto& [entity, object] : record->objects) {
    entities.push_back(const_cast<qor::Entity*>(entity));
    Untie(isolate, object);
  }
  record->objects.clear();
  for (qor::Entity* entity : entities) {
    // Each entity leaves the way every entity leaves: through its registry.
    qor::KindRegistry& kind = qor::KindRegistry::Of(entity->GetType());
    if (kind.At(entity->GetId()) == entity) kind.Release(entity->GetId());
  }
  if (registry->empty()) {
    auto& all = Registries();
    all.erase(std::remove_if(all.begin(), all.end(), [isolate](const auto& r) { return r.first == isolate; }),
              all.end());
  }
}

// Grows with each untied object and is not reset; two equal readings mean nothing was untied in
// between.
std::uint64_t UnbindCount() { return g_unbinds; }

}  // namespace js
