// The registration of the entity API on the module object (`qor`): the
// twelve classes in order with their members, the class functions and
// `joaat`; and the classes as the event dispatch uses them (an entity's
// script object made on creation, untied on destruction, everything let go
// at shutdown).

#include <v8.h>

#include <span>
#include <stdexcept>

#include "server/ServerConfig.h"
#include "server/scripting/CommonMembers.h"
#include "server/scripting/EntityClasses.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/ScriptClasses.h"
#include "server/scripting/ScriptMembers.h"
#include "server/world/DummyEntity.h"
#include "server/world/Player.h"

namespace js {

namespace {

// The configuration key (by its hash) of the client-token check of the join;
// players show their authentication data only while it is on.
constexpr std::uint64_t kClientTokenKey = 0xD5F97BDB6D0D73DAULL;

struct Member {
  const char* name;
  v8::FunctionCallback function = nullptr;  // a method or whole-call method
  v8::FunctionCallback getter = nullptr;    // else a property
  v8::FunctionCallback setter = nullptr;
};

constexpr Member Function(const char* name, v8::FunctionCallback f) { return {name, f, nullptr, nullptr}; }
constexpr Member Property(const char* name, v8::FunctionCallback get, v8::FunctionCallback set = nullptr) {
  return {name, nullptr, get, set};
}

using namespace common;

const Member kDestroy = Function("destroy", Method<&Destroy>);
const Member kDist = Function("dist", Method<&Dist>);
const Member kDistSquared = Function("distSquared", Method<&DistSquared>);
const Member kId = Property("__id", Getter<&Id>);
const Member kDimension = Property("dimension", Getter<&Dimension>, Setter<&SetDimension>);
const Member kType = Property("__type", Getter<&Type>);
const Member kTypeInt = Property("__typeInt", Getter<&TypeInt>);
const Member kGetPosition = Function("getPosition", WholeCall<&GetPosition>);
const Member kGetPositionSlow = Function("getPositionSlow", Method<&GetPositionSlow>);
const Member kSetPosition = Function("setPosition", Method<&SetPosition>);
const Member kRotation = Property("rotation", Getter<&Rotation>, Setter<&SetRotation>);
const Member kModel = Property("model", Getter<&Model>, Setter<&SetModel>);
const Member kAlpha = Property("alpha", Getter<&Alpha>, Setter<&SetAlpha>);
const Member kVelocity = Property("velocity", Getter<&Velocity>);
const Member kGetVariable = Function("getVariable", WholeCall<&GetVariable>);
const Member kSetVariable = Function("_setVariable", WholeCall<&SetVariable>);

std::string AuthData(qor::Player& player) { return player.GetAuthenticationData(); }

// Each class's members in registration order; the members of the kinds'
// own features join these lists at their places.
const Member kPlayerMembers[] = {
    kDist,
    kDistSquared,
    kId,
    kDimension,
    kType,
    kTypeInt,
    kGetPosition,
    kSetPosition,
    kVelocity,
    kGetVariable,
    kSetVariable,
    Function("getOwnVariable", WholeCall<&GetOwnVariable>),
    Function("_setOwnVariable", WholeCall<&SetOwnVariable>),
    Property("model", Getter<&Model>, Setter<&SetPlayerModel>),
    kAlpha,
};
const Member kVehicleMembers[] = {kDestroy,     kDist,     kDistSquared, kId,          kDimension,       kGetVariable,
                                  kSetVariable, kType,     kTypeInt,     kGetPosition, kGetPositionSlow, kSetPosition,
                                  kRotation,    kVelocity, kModel,       kAlpha};
const Member kObjectMembers[] = {kDestroy,     kDist,        kDistSquared, kId,          kDimension,   kType,  kTypeInt,
                                 kGetPosition, kSetPosition, kRotation,    kGetVariable, kSetVariable, kModel, kAlpha};
const Member kPickupMembers[] = {kDestroy,     kDist,        kDistSquared, kId,          kDimension,   kType, kTypeInt,
                                 kGetPosition, kSetPosition, kRotation,    kGetVariable, kSetVariable, kModel};
const Member kBlipMembers[] = {kDestroy, kDist,    kDistSquared, kId,          kDimension, kGetVariable, kSetVariable,
                               kType,    kTypeInt, kGetPosition, kSetPosition, kModel,     kAlpha};
const Member kCheckpointMembers[] = {kDestroy,     kDist, kDistSquared, kId,          kDimension,   kGetVariable,
                                     kSetVariable, kType, kTypeInt,     kGetPosition, kSetPosition, kModel};
const Member kMarkerMembers[] = {kDestroy,     kDist, kDistSquared, kId,          kDimension,   kGetVariable,
                                 kSetVariable, kType, kTypeInt,     kGetPosition, kSetPosition, kModel};
const Member kColshapeMembers[] = {kDestroy, kId, kDimension, kGetVariable, kSetVariable, kType, kTypeInt};
const Member kTextLabelMembers[] = {kDist,        kDistSquared, kDestroy, kId,          kDimension,  kGetVariable,
                                    kSetVariable, kType,        kTypeInt, kGetPosition, kSetPosition};
const Member kDummyMembers[] = {
    kDestroy,     kId,   kDimension, kGetVariable,
    kSetVariable, kType, kTypeInt,   Property("dummyType", Getter<&DummyType>, Setter<&SetDummyType>)};
const Member kPedMembers[] = {kDestroy,     kDist,        kDistSquared, kId,          kDimension,   kType, kTypeInt,
                              kGetPosition, kSetPosition, kRotation,    kGetVariable, kSetVariable, kModel};

struct ClassMembers {
  ScriptClass id;
  std::span<const Member> members;
};

// The kinds after Player, in registration order.
const ClassMembers kKindClasses[] = {
    {ScriptClass::Vehicle, kVehicleMembers},       {ScriptClass::Object, kObjectMembers},
    {ScriptClass::Pickup, kPickupMembers},         {ScriptClass::Blip, kBlipMembers},
    {ScriptClass::Checkpoint, kCheckpointMembers}, {ScriptClass::Marker, kMarkerMembers},
    {ScriptClass::Colshape, kColshapeMembers},     {ScriptClass::TextLabel, kTextLabelMembers},
    {ScriptClass::DummyEntity, kDummyMembers},     {ScriptClass::Ped, kPedMembers},
};

// The classes as the module object shows them.
constexpr ScriptClass kShownOrder[] = {
    ScriptClass::Entity,   ScriptClass::Player,    ScriptClass::Vehicle,     ScriptClass::Object,
    ScriptClass::Pickup,   ScriptClass::Blip,      ScriptClass::Checkpoint,  ScriptClass::Marker,
    ScriptClass::Colshape, ScriptClass::TextLabel, ScriptClass::DummyEntity, ScriptClass::Ped,
};

// The order in which shutdown lets go of the classes.
constexpr ScriptClass kRemovalOrder[] = {
    ScriptClass::Entity,     ScriptClass::Blip,   ScriptClass::Player,    ScriptClass::Ped,
    ScriptClass::Vehicle,    ScriptClass::Object, ScriptClass::Pickup,    ScriptClass::Colshape,
    ScriptClass::Checkpoint, ScriptClass::Marker, ScriptClass::TextLabel, ScriptClass::DummyEntity,
};

// The creation of a kind from a call of its class function. Creation from
// scripts comes with the pools; until then a call creates nothing.
void CreatesNothing(const v8::FunctionCallbackInfo<v8::Value>&) {}

void AddMembers(ClassRecord& record, std::span<const Member> members) {
  for (const Member& m : members) {
    if (m.function != nullptr) {
      AddFunction(record, m.name, m.function);
    } else {
      AddProperty(record, m.name, m.getter, m.setter);
    }
  }
}

bool ClientTokenCheckOn() {
  const qor::ServerConfig* config = qor::GetServerConfig();
  if (config == nullptr) return false;
  try {
    return config->GetInt(config->GetDocument(), kClientTokenKey, 0) != 0;
  } catch (const std::exception&) {
    return false;  // a value the configuration cannot read as a number leaves the check off
  }
}

void DefineReadOnly(v8::Local<v8::Object> target, const char* name, v8::Local<v8::Value> value) {
  v8::Isolate* isolate = target->GetIsolate();
  const v8::Maybe<bool> defined =
      target->DefineOwnProperty(isolate->GetCurrentContext(), NewString(isolate, name), value, v8::ReadOnly);
  if (defined.IsNothing()) throw ScriptThrown{};
  if (!defined.FromJust()) throw std::runtime_error(std::string("cannot define ") + name + " on the module object");
}

// The dispatch's view of the registered classes.
class RegisteredClasses final : public EntityClasses {
 public:
  v8::Local<v8::Object> Wrap(v8::Isolate*, qor::Entity& entity) override {
    ClassRecord* record = CachedClass(ClassOfKind(entity.GetType()));
    if (record == nullptr) throw std::runtime_error(std::string("no script class ") + ClassName(entity.GetType()));
    return BindObject(*record, entity);
  }

  void Remove(v8::Isolate*, qor::Entity& entity) override {
    if (ClassRecord* record = CachedClass(ClassOfKind(entity.GetType()))) UnbindObject(*record, entity);
  }

  void ReleaseAll(v8::Isolate* isolate) override {
    for (ScriptClass id : kRemovalOrder) RemoveClass(isolate, id);
  }
};

void Register(v8::Local<v8::Object> target) {
  v8::Isolate* isolate = target->GetIsolate();
  v8::HandleScope scope(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();

  AddClass(isolate, ScriptClass::Entity);
  ClassRecord& player = AddClass(isolate, ScriptClass::Player);
  SetConstructor(player, CreatesNothing);
  AddMembers(player, kPlayerMembers);
  if (ClientTokenCheckOn()) AddProperty(player, "authData", Getter<&AuthData>);
  for (const ClassMembers& kind : kKindClasses) {
    ClassRecord& record = AddClass(isolate, kind.id);
    SetConstructor(record, CreatesNothing);
    AddMembers(record, kind.members);
  }

  for (ScriptClass id : kShownOrder) {
    v8::Local<v8::Function> function;
    if (!CachedClass(id)->classTemplate.Get(isolate)->GetFunction(context).ToLocal(&function)) throw ScriptThrown{};
    DefineReadOnly(target, ScriptClassName(id) + 5, function);  // the name without "qor::"
  }
  v8::Local<v8::Function> joaat;
  if (!v8::FunctionTemplate::New(isolate, Joaat)->GetFunction(context).ToLocal(&joaat)) throw ScriptThrown{};
  DefineReadOnly(target, "joaat", joaat);

  static RegisteredClasses* classes = new RegisteredClasses();  // lives until the process ends
  SetEntityClasses(classes);
}

}  // namespace

}  // namespace js

namespace qor {

void Player::Bind(v8::Local<v8::Object> target) { js::Register(target); }

}  // namespace qor
