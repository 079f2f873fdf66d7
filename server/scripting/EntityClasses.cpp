/*
 * Holds the one installed EntityClasses pointer and answers what the dispatch asks about an
 * entity's script object and class name. ReleaseScriptObjects withdraws the pointer before
 * releasing, so code that runs during the release finds no classes. The pointer is not owned:
 * replacing or clearing it deletes nothing.
 */
#include "server/scripting/EntityClasses.h"

#include <cstdio>

#include "server/scripting/ServerRun.h"

namespace js {

namespace {

EntityClasses* installed = nullptr;

// Indexed by the entity_t code, so the order must follow the enum: code 1 gives qor::Vehicle.
constexpr const char* kClassNames[] = {
    "qor::Player",     "qor::Vehicle",    "qor::Object",    "qor::Pickup",    "qor::Blip",   "qor::Checkpoint",
    "qor::Marker",     "qor::Colshape",   "qor::TextLabel", "qor::DummyEntity", "qor::Ped",
};

}  // namespace

v8::Local<v8::Value> ScriptObjectOf(v8::Isolate* isolate, const qor::Entity* entity) {
  if (entity == nullptr || !entity->scriptObject) return v8::Null(isolate);
  // The cast is unchecked, so every link must be a ScriptObjectCell.
  return static_cast<const ScriptObjectCell&>(*entity->scriptObject).Get(isolate);
}

EntityClasses* GetEntityClasses() { return installed; }

void SetEntityClasses(EntityClasses* classes) { installed = classes; }

const char* ClassName(qor::entity_t kind) {
  const auto code = static_cast<std::size_t>(kind);
  return code < std::size(kClassNames) ? kClassNames[code] : "qor::Entity";
}

std::string DuplicateObjectText(qor::entity_t kind, const void* entity) {
  char address[32];
  std::snprintf(address, sizeof address, "%p", entity);
  return std::string("class_<") + ClassName(kind) + "> duplicate object " + address;
}

void ReleaseScriptObjects(v8::Isolate* isolate) {
  EntityClasses* classes = installed;
  if (classes == nullptr) return;
  installed = nullptr;  // no object is made after this
  classes->ReleaseAll(isolate);
}

}  // namespace js
