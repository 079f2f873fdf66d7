#pragma once
// Where the script classes of the entity kinds meet the event dispatch. The
// dispatch knows an entity's script object only through the entity's link (a
// ScriptObjectCell); the classes make that object when the entity is created
// (Wrap), cut it loose when the entity goes (Remove) and let go of everything
// at shutdown (ReleaseAll). The registration of the classes on the module
// object (qor::Player::Bind) installs them with SetEntityClasses; before
// that, no entity gets a script object. Main thread only.

#include <v8.h>

#include <string>

#include "server/world/Entity.h"

namespace js {

// The link an entity keeps to its script object (qor::Entity::scriptObject):
// one strong handle, set after the wrap and disposed with the link.
class ScriptObjectCell final : public qor::ScriptObjectHandle {
 public:
  ScriptObjectCell(v8::Isolate* isolate, v8::Local<v8::Object> object) : object_(isolate, object) {}

  v8::Local<v8::Object> Get(v8::Isolate* isolate) const { return object_.Get(isolate); }

 private:
  v8::Global<v8::Object> object_;
};

// The script object the entity's link holds; null for no entity and for an
// empty link (an entity whose wrap was refused, or made before any classes).
v8::Local<v8::Value> ScriptObjectOf(v8::Isolate* isolate, const qor::Entity* entity);

// The script classes of the eleven kinds, as the dispatch uses them.
class EntityClasses {
 public:
  virtual ~EntityClasses() = default;

  // A new script object of the class of the entity's kind, tied to the entity
  // (not owning it). An entity that already has one is refused with a
  // std::runtime_error whose text is DuplicateObjectText; nothing changes then.
  virtual v8::Local<v8::Object> Wrap(v8::Isolate* isolate, qor::Entity& entity) = 0;

  // Unties the entity's script object: from then on every use of it throws
  // "Expired multiplayer object has been used". An entity without one: nothing.
  virtual void Remove(v8::Isolate* isolate, qor::Entity& entity) = 0;

  // Shutdown: lets go of every class, class by class in the order Entity,
  // Blip, Player, Ped, Vehicle, Object, Pickup, Colshape, Checkpoint, Marker,
  // TextLabel, DummyEntity; every entity that still has a script object is
  // untied and released through its kind's registry.
  virtual void ReleaseAll(v8::Isolate* isolate) = 0;
};

// The installed classes, or null.
EntityClasses* GetEntityClasses();
// Installs (or, with null, withdraws) the classes the dispatch uses.
void SetEntityClasses(EntityClasses* classes);

// The native class name of a kind ("qor::Vehicle"; "qor::Entity" for codes
// above 10).
const char* ClassName(qor::entity_t kind);

// The refusal of a second wrap: "class_<qor::Vehicle> duplicate object "
// followed by the entity's address as "%p" writes it.
std::string DuplicateObjectText(qor::entity_t kind, const void* entity);

// The text every use of an untied script object throws.
inline constexpr char kExpiredObjectText[] = "Expired multiplayer object has been used";

}  // namespace js
