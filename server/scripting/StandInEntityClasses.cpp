// Stand-in for the script classes of the entity kinds until the full classes
// exist: per kind an object template with the three internal fields (entity,
// class record, reserved) and the read-only members `__id` and `__typeInt`,
// which throw "Expired multiplayer object has been used" once the object is
// untied. Releasing unties every object; entities are left alone. Installed
// by the module object's registration (qor::Player::Bind).

#include <v8.h>

#include <array>
#include <stdexcept>
#include <unordered_map>

#include "server/scripting/EntityClasses.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/Runtime.h"
#include "server/world/Player.h"

namespace js {

namespace {

constexpr int kEntityField = 0;
constexpr int kClassField = 1;
constexpr int kReservedField = 2;

struct KindClass {
  qor::entity_t kind;
  v8::Global<v8::FunctionTemplate> objectTemplate;
  std::unordered_map<const qor::Entity*, v8::Global<v8::Object>> objects;
};

// The entity behind the receiver of a member; null (after throwing the expiry
// error) when the receiver is untied or no entity object.
const qor::Entity* Receiver(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Local<v8::Object> self = info.This();
  if (self->InternalFieldCount() == 3) {
    if (auto* entity = static_cast<const qor::Entity*>(self->GetAlignedPointerFromInternalField(kEntityField)))
      return entity;
  }
  ThrowError(info.GetIsolate(), kExpiredObjectText);
  return nullptr;
}

void GetId(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (const qor::Entity* entity = Receiver(info)) info.GetReturnValue().Set(entity->GetId());
}

void GetTypeInt(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (const qor::Entity* entity = Receiver(info))
    info.GetReturnValue().Set(static_cast<std::uint32_t>(entity->GetType()));
}

class StandInClasses final : public EntityClasses {
 public:
  v8::Local<v8::Object> Wrap(v8::Isolate* isolate, qor::Entity& entity) override {
    KindClass& kind = Of(isolate, entity.GetType());
    if (kind.objects.count(&entity) != 0) throw std::runtime_error(DuplicateObjectText(entity.GetType(), &entity));
    v8::EscapableHandleScope scope(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Object> object =
        kind.objectTemplate.Get(isolate)->InstanceTemplate()->NewInstance(context).ToLocalChecked();
    object->SetAlignedPointerInInternalField(kEntityField, &entity);
    object->SetAlignedPointerInInternalField(kClassField, &kind);
    object->SetAlignedPointerInInternalField(kReservedField, nullptr);
    kind.objects.emplace(&entity, v8::Global<v8::Object>(isolate, object));
    return scope.Escape(object);
  }

  void Remove(v8::Isolate* isolate, qor::Entity& entity) override {
    const auto code = static_cast<std::size_t>(entity.GetType());
    if (code >= kinds_.size() || !kinds_[code]) return;
    auto found = kinds_[code]->objects.find(&entity);
    if (found == kinds_[code]->objects.end()) return;
    Untie(isolate, found->second);
    kinds_[code]->objects.erase(found);
  }

  void ReleaseAll(v8::Isolate* isolate) override {
    using qor::entity_t;
    // The order of the full classes' teardown (the base class has no objects).
    for (entity_t kind : {entity_t::Blip, entity_t::Player, entity_t::Ped, entity_t::Vehicle, entity_t::Object,
                          entity_t::Pickup, entity_t::Colshape, entity_t::Checkpoint, entity_t::Marker,
                          entity_t::TextLabel, entity_t::DummyEntity}) {
      std::unique_ptr<KindClass>& record = kinds_[static_cast<std::size_t>(kind)];
      if (!record) continue;
      for (auto& [entity, object] : record->objects) Untie(isolate, object);
      record.reset();
    }
  }

 private:
  static void Untie(v8::Isolate* isolate, v8::Global<v8::Object>& handle) {
    v8::HandleScope scope(isolate);
    v8::Local<v8::Object> object = handle.Get(isolate);
    for (int field : {kEntityField, kClassField, kReservedField}) object->SetAlignedPointerInInternalField(field, nullptr);
    handle.Reset();
  }

  KindClass& Of(v8::Isolate* isolate, qor::entity_t kind) {
    const auto code = static_cast<std::size_t>(kind);
    if (code >= kinds_.size()) throw std::runtime_error("no script class for entity kind " + std::to_string(code));
    std::unique_ptr<KindClass>& record = kinds_[code];
    if (!record) {
      v8::HandleScope scope(isolate);
      record = std::make_unique<KindClass>();
      record->kind = kind;
      v8::Local<v8::FunctionTemplate> type = v8::FunctionTemplate::New(isolate);
      type->SetClassName(NewString(isolate, ClassName(kind)));
      type->InstanceTemplate()->SetInternalFieldCount(3);
      const auto attributes = static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete);
      v8::Local<v8::Signature> none;
      type->PrototypeTemplate()->SetAccessorProperty(NewString(isolate, "__id"),
                                                     v8::FunctionTemplate::New(isolate, GetId, {}, none),
                                                     {}, attributes);
      type->PrototypeTemplate()->SetAccessorProperty(NewString(isolate, "__typeInt"),
                                                     v8::FunctionTemplate::New(isolate, GetTypeInt, {}, none),
                                                     {}, attributes);
      record->objectTemplate.Reset(isolate, type);
    }
    return *record;
  }

  std::array<std::unique_ptr<KindClass>, 11> kinds_;
};

}  // namespace

}  // namespace js

namespace qor {

void Player::Bind(v8::Local<v8::Object>) {
  static js::StandInClasses* classes = new js::StandInClasses();  // lives until the process ends
  js::SetEntityClasses(classes);
}

}  // namespace qor
