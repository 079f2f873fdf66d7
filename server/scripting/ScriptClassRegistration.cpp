// The registration of the entity API on the module object (`qor`): the
// twelve classes in order with their members, the class functions and
// `joaat`; and the classes as the event dispatch uses them (an entity's
// script object made on creation, untied on destruction, everything let go
// at shutdown).

#include <v8.h>

#include <array>
#include <span>
#include <stdexcept>

#include "server/ServerConfig.h"
#include "server/scripting/BlipMembers.h"
#include "server/scripting/ColshapeMembers.h"
#include "server/scripting/CommonMembers.h"
#include "server/scripting/EntityClasses.h"
#include "server/scripting/MarkingMembers.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/PedMembers.h"
#include "server/scripting/PlayerMembers.h"
#include "server/scripting/ScriptClasses.h"
#include "server/scripting/ScriptMembers.h"
#include "server/scripting/ScriptPools.h"
#include "server/scripting/VehicleMembers.h"
#include "server/world/Blip.h"
#include "server/world/Checkpoint.h"
#include "server/world/Colshape.h"
#include "server/world/DummyEntity.h"
#include "server/world/Marker.h"
#include "server/world/Ped.h"
#include "server/world/Player.h"
#include "server/world/TextLabel.h"
#include "server/world/Vehicle.h"

namespace js {

namespace {

// The configuration key (by its hash) of the client-token check of the join;
// players show their authentication data only while it is on.
constexpr std::uint64_t kClientTokenKey = 0xD5F97BDB6D0D73DAULL;

// One row of a class's member list. AddMembers looks at `function` first: when it is set, the row
// becomes a prototype function and the accessors are ignored; otherwise `getter` and `setter`
// become an accessor property. A null setter makes that property read-only. The row keeps just a
// pointer to its name, so the name must be a literal or live as long as the row.
struct Member {
  const char* name;
  v8::FunctionCallback function = nullptr;  // a method or whole-call method
  v8::FunctionCallback getter = nullptr;    // else a property
  v8::FunctionCallback setter = nullptr;
};

// The non-null `function` is what makes AddMembers choose AddFunction, so `f` must not be null; a
// null one would be taken for a property without a getter.
constexpr Member Function(const char* name, v8::FunctionCallback f) { return {name, f, nullptr, nullptr}; }
// Leaves `function` null, which sends the row to AddProperty. Without a third argument the setter
// stays null too: Property("__id", Getter<&Id>) gives an accessor that scripts can read but not
// assign.
constexpr Member Property(const char* name, v8::FunctionCallback get, v8::FunctionCallback set = nullptr) {
  return {name, nullptr, get, set};
}

using namespace common;

// Rows of the features that kinds have in common. The lists copy them by value, so a change here
// reaches each class that names the row. A class that needs another callback under the same name
// writes its own row instead, as players do for `model`, which keeps the common getter but sets
// through SetPlayerModel.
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
// No setter: velocity is read-only in both lists that take this row, players and vehicles.
const Member kVelocity = Property("velocity", Getter<&Velocity>);
const Member kGetVariable = Function("getVariable", WholeCall<&GetVariable>);
const Member kSetVariable = Function("_setVariable", WholeCall<&SetVariable>);

// Kept out of kPlayerMembers because a list cannot hold a condition: Register adds the `authData`
// property itself, after the list, when the token check is on.
std::string AuthData(qor::Player& player) { return player.GetAuthenticationData(); }

// Each class's members in registration order; the members of the kinds'
// own features join these lists at their places.
const Member kPlayerMembers[] = {
    kDist,
    kDistSquared,
    Function("enableVoiceTo", Method<&player::EnableVoiceTo>),
    Function("disableVoiceTo", Method<&player::DisableVoiceTo>),
    Property("voiceListeners", Getter<&player::VoiceListeners>),
    Function("kick", WholeCall<&player::Kick>),
    Function("kickSilent", WholeCall<&player::KickSilent>),
    Function("ban", WholeCall<&player::Ban>),
    Function("outputChatBox", Method<&player::OutputChatBox>),
    Function("notify", Method<&player::Notify>),
    Property("disableOutgoingSync", Getter<&player::OutgoingSyncDisabled>, Setter<&player::SetOutgoingSyncDisabled>),
    Property("canRequestEntityControl", Getter<&player::CanRequestEntityControl>,
             Setter<&player::SetCanRequestEntityControl>),
    Function("_callProc", WholeCall<&player::CallProc>),
    Function("cancelPendingProc", WholeCall<&player::CancelPendingProc>),
    Function("hasPendingProc", WholeCall<&player::HasPendingProc>),
    Function("_replyProc", WholeCall<&player::ReplyProc>),
    Function("_rejectProc", WholeCall<&player::RejectProc>),
    Function("_call", WholeCall<&player::Call>),
    Function("_callUnreliable", WholeCall<&player::CallUnreliable>),
    Function("_callToStreamed", WholeCall<&player::CallToStreamed>),
    Function("_callToStreamedUnreliable", WholeCall<&player::CallToStreamedUnreliable>),
    Function("spawn", WholeCall<&player::Spawn>),
    Function("putIntoVehicle", Method<&player::PutIntoVehicle>),
    Function("removeFromVehicle", Method<&player::RemoveFromVehicle>),
    Function("invoke", WholeCall<&player::Invoke>),
    Function("eval", Method<&player::Eval>),
    Function("removeObject", Method<&player::RemoveObject>),
    Function("playAnimation", WholeCall<&player::PlayAnimation>),
    Function("playScenario", Method<&player::PlayScenario>),
    Function("stopAnimation", Method<&player::StopAnimation>),
    Function("getClothes", WholeCall<&player::GetClothes>),
    Function("setClothes", Method<&player::SetClothes>),
    Function("getProp", WholeCall<&player::GetProp>),
    Function("setProp", Method<&player::SetProp>),
    Function("getHeadBlend", WholeCall<&player::GetHeadBlend>),
    Function("setHeadBlend", Method<&player::SetHeadBlend>),
    Function("updateHeadBlend", Method<&player::UpdateHeadBlend>),
    Function("setFaceFeature", Method<&player::SetFaceFeature>),
    Function("getFaceFeature", Method<&player::GetFaceFeature>),
    Function("setHairColor", Method<&player::SetHairColor>),
    Function("getHeadOverlay", Method<&player::GetHeadOverlay>),
    Function("setHeadOverlay", Method<&player::SetHeadOverlay>),
    Function("getDecoration", Method<&player::GetDecoration>),
    Function("setDecoration", Method<&player::SetDecoration>),
    Function("removeDecoration", Method<&player::RemoveDecoration>),
    Function("clearDecorations", Method<&player::ClearDecorations>),
    Function("setCustomization", Method<&player::SetCustomization>),
    Function("forceStreamingUpdate", Method<&player::ForceStreamingUpdate>),
    Property("maxStreamedPlayers", Getter<&player::MaxStreamedPlayers>, Setter<&player::SetMaxStreamedPlayers>),
    Property("maxStreamedVehicles", Getter<&player::MaxStreamedVehicles>, Setter<&player::SetMaxStreamedVehicles>),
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
    Function("isStreamed", Method<&player::IsStreamed>),
    Function("__getStreamedPlayers", WholeCall<&player::GetStreamedPlayers>),
    Property("ping", Getter<&player::Ping>),
    Property("packetLoss", Getter<&player::PacketLoss>),
    Property("serial", Getter<&player::Serial>),
    Property("socialClub", Getter<&player::SocialClub>),
    Property("rgscId", Getter<&player::RgscId>),
    Property("ip", Getter<&player::Ip>),
    Property("name", Getter<&player::Name>, Setter<&player::SetName>),
    Property("model", Getter<&Model>, Setter<&SetPlayerModel>),
    Property("isAiming", Getter<&player::IsAiming>),
    Property("isJumping", Getter<&player::IsJumping>),
    Property("isInCover", Getter<&player::IsInCover>),
    Property("isClimbing", Getter<&player::IsClimbing>),
    Property("isEnteringVehicle", Getter<&player::IsEnteringVehicle>),
    Property("isLeavingVehicle", Getter<&player::IsLeavingVehicle>),
    Property("isReloading", Getter<&player::IsReloading>),
    Property("isInMelee", Getter<&player::IsInMelee>),
    Property("isOnLadder", Getter<&player::IsOnLadder>),
    Property("action", Getter<&player::Action>),
    Property("vehicle", Getter<&player::VehicleOf>),
    Property("seat", Getter<&player::Seat>),
    Property("aimingAt", Getter<&player::AimingAt>),
    Property("health", Getter<&player::Health>, Setter<&player::SetHealth>),
    Property("armour", Getter<&player::Armour>, Setter<&player::SetArmour>),
    Property("heading", Getter<&player::Heading>, Setter<&player::SetHeading>),
    Property("eyeColor", Getter<&player::EyeColor>, Setter<&player::SetEyeColor>),
    Property("hairColor", Getter<&player::HairColor>),
    Property("hairHighlightColor", Getter<&player::HairHighlightColor>),
    kAlpha,
    Property("weapon", Getter<&player::Weapon>),
    Property("weaponAmmo", Getter<&player::WeaponAmmo>),
    Function("setWeaponAmmo", Method<&player::SetWeaponAmmo>),
    Property("allWeapons", Getter<&player::AllWeapons>),
    Function("getWeaponAmmo", Method<&player::GetWeaponAmmo>),
    Function("giveWeapon", WholeCall<&player::GiveWeapon>),
    Function("removeWeapon", WholeCall<&player::RemoveWeapon>),
    Function("removeAllWeapons", Method<&player::RemoveAllWeapons>),
};
// The eight properties from `dashboardColor` to `wheelType` share one getter and one setter
// template and differ just in the mod index, 50 to 57: `livery` is index 50, `dashboardColor` 56.
// A wrong index would still compile and quietly read and write another property's value. `heading`
// and `quaternion` have no setter here, so scripts turn a vehicle through `rotation`.
const Member kVehicleMembers[] = {
    Function("repair", Method<&vehicle::Repair>),
    kDestroy,
    kDist,
    kDistSquared,
    Property("trailer", Getter<&vehicle::Trailer>),
    Property("traileredBy", Getter<&vehicle::TraileredBy>),
    Property("controller", Getter<&vehicle::Controller>, Setter<&vehicle::SetController>),
    Function("isStreamed", Method<&vehicle::IsStreamed>),
    Property("streamedPlayers", Getter<&vehicle::StreamedPlayers>),
    Function("setColor", WholeCall<&vehicle::SetColor>),
    Function("setColorRGB", WholeCall<&vehicle::SetColorRGB>),
    Function("setPaint", WholeCall<&vehicle::SetPaint>),
    Function("getColor", Method<&vehicle::GetColor>),
    Function("getColorRGB", WholeCall<&vehicle::GetColorRGB>),
    Function("getPaint", Method<&vehicle::GetPaint>),
    Function("getOccupant", Method<&vehicle::GetOccupant>),
    Function("setOccupant", Method<&vehicle::SetOccupant>),
    Function("getOccupants", Method<&vehicle::GetOccupants>),
    Property("dashboardColor", Getter<&vehicle::Mod<56>>, Setter<&vehicle::SetModOf<56>>),
    Property("pearlescentColor", Getter<&vehicle::Mod<54>>, Setter<&vehicle::SetModOf<54>>),
    Property("livery", Getter<&vehicle::Mod<50>>, Setter<&vehicle::SetModOf<50>>),
    Property("numberPlateType", Getter<&vehicle::Mod<53>>, Setter<&vehicle::SetModOf<53>>),
    Property("trimColor", Getter<&vehicle::Mod<57>>, Setter<&vehicle::SetModOf<57>>),
    Property("windowTint", Getter<&vehicle::Mod<55>>, Setter<&vehicle::SetModOf<55>>),
    Property("wheelColor", Getter<&vehicle::Mod<51>>, Setter<&vehicle::SetModOf<51>>),
    Property("wheelType", Getter<&vehicle::Mod<52>>, Setter<&vehicle::SetModOf<52>>),
    Function("setMod", Method<&vehicle::SetMod>),
    Function("getMod", Method<&vehicle::GetMod>),
    Function("getExtra", Method<&vehicle::GetExtra>),
    Function("setExtra", Method<&vehicle::SetExtra>),
    Function("setNeonColor", Method<&vehicle::SetNeonColor>),
    Function("getNeonColor", WholeCall<&vehicle::GetNeonColor>),
    Function("explode", Method<&vehicle::Explode>),
    Function("spawn", Method<&vehicle::Spawn>),
    kId,
    kDimension,
    kGetVariable,
    kSetVariable,
    kType,
    kTypeInt,
    kGetPosition,
    kGetPositionSlow,
    kSetPosition,
    kRotation,
    Property("quaternion", Getter<&vehicle::Quaternion>),
    Property("heading", Getter<&vehicle::Heading>),
    kVelocity,
    kModel,
    Property("siren", Getter<&vehicle::Siren>, Setter<&vehicle::SetSiren>),
    Property("horn", Getter<&vehicle::Horn>),
    Property("engine", Getter<&vehicle::Engine>, Setter<&vehicle::SetEngine>),
    Property("highbeams", Getter<&vehicle::Highbeams>, Setter<&vehicle::SetHighbeams>),
    Property("lights", Getter<&vehicle::Lights>, Setter<&vehicle::SetLights>),
    Property("taxiLights", Getter<&vehicle::TaxiLights>, Setter<&vehicle::SetTaxiLights>),
    Property("engineHealth", Getter<&vehicle::EngineHealth>),
    Property("bodyHealth", Getter<&vehicle::BodyHealth>),
    Property("steerAngle", Getter<&vehicle::SteerAngle>),
    Property("gasPedal", Getter<&vehicle::GasPedal>),
    Property("rocketBoost", Getter<&vehicle::RocketBoost>),
    Property("brake", Getter<&vehicle::Brake>),
    Property("movableState", Getter<&vehicle::MovableState>),
    Property("locked", Getter<&vehicle::Locked>, Setter<&vehicle::SetLocked>),
    Property("numberPlate", Getter<&vehicle::NumberPlate>, Setter<&vehicle::SetNumberPlate>),
    Property("neonEnabled", Getter<&vehicle::NeonEnabled>, Setter<&vehicle::SetNeonEnabled>),
    Property("dead", Getter<&vehicle::Dead>),
    kAlpha,
};
// Made of common rows alone; a feature special to objects would need its own row here.
const Member kObjectMembers[] = {kDestroy,     kDist,        kDistSquared, kId,          kDimension,   kType,  kTypeInt,
                                 kGetPosition, kSetPosition, kRotation,    kGetVariable, kSetVariable, kModel, kAlpha};
// The object list without `alpha`. With no accessor on the prototype, a script that assigns
// `alpha` to a pickup gets no error: the value becomes a plain property of the script object and
// does not reach the entity.
const Member kPickupMembers[] = {kDestroy,     kDist,        kDistSquared, kId,          kDimension,   kType, kTypeInt,
                                 kGetPosition, kSetPosition, kRotation,    kGetVariable, kSetVariable, kModel};
// `rotation` is written out instead of taking kRotation because blips read it through their own
// RotationAngle but set it through the common SetRotation. `blipType` uses the same getter as
// `__type`, so both give the same value.
const Member kBlipMembers[] = {
    kDestroy,
    Function("routeFor", WholeCall<&blip::RouteFor>),
    Function("unrouteFor", WholeCall<&blip::UnrouteFor>),
    kDist,
    kDistSquared,
    kId,
    kDimension,
    kGetVariable,
    kSetVariable,
    kType,
    kTypeInt,
    Property("blipType", Getter<&Type>),
    kGetPosition,
    kSetPosition,
    Property("drawDistance", Getter<&blip::DrawDistance>, Setter<&blip::SetDrawDistance>),
    Property("shortRange", Getter<&blip::ShortRange>, Setter<&blip::SetShortRange>),
    Property("rotation", Getter<&blip::RotationAngle>, Setter<&SetRotation>),
    kModel,
    Property("color", Getter<&blip::Color>, Setter<&blip::SetColor>),
    kAlpha,
    Property("name", Getter<&blip::Name>, Setter<&blip::SetName>),
    Property("scale", Getter<&blip::Scale>, Setter<&blip::SetScale>),
};
// Checkpoints and markers differ in the names and the operations of their
// size and vector properties.
template <class T>
constexpr std::array<Member, 19> MarkingMembers(Member size, Member vector) {
  // The count in the return type must match this list: 17 fixed rows plus `size` and `vector` make
  // 19. One row more does not compile, but one row fewer does, and leaves a last row whose name
  // and callbacks are all null, which AddMembers would pass on to AddProperty.
  return {kDestroy,
          kDist,
          kDistSquared,
          Function("getColor", WholeCall<&marking::GetColor<T>>),
          Function("setColor", Method<&marking::SetColor<T>>),
          Function("showFor", WholeCall<&marking::ShowFor<T>>),
          Function("hideFor", WholeCall<&marking::HideFor<T>>),
          kId,
          kDimension,
          kGetVariable,
          kSetVariable,
          kType,
          kTypeInt,
          kGetPosition,
          kSetPosition,
          kModel,
          size,
          vector,
          Property("visible", Getter<&marking::Visible<T>>, Setter<&marking::SetVisible<T>>)};
}
// `destination` runs through the same Direction template that gives markers their `direction`; a
// change to that template therefore reaches both properties. `radius` belongs to checkpoints
// alone, so its accessors take no class argument.
const std::array<Member, 19> kCheckpointMembers = MarkingMembers<qor::Checkpoint>(
    Property("radius", Getter<&marking::Radius>, Setter<&marking::SetRadius>),
    Property("destination", Getter<&marking::Direction<qor::Checkpoint>>,
             Setter<&marking::SetDirection<qor::Checkpoint>>));
const std::array<Member, 19> kMarkerMembers = MarkingMembers<qor::Marker>(
    Property("scale", Getter<&marking::Scale>, Setter<&marking::SetScale>),
    Property("direction", Getter<&marking::Direction<qor::Marker>>, Setter<&marking::SetDirection<qor::Marker>>));
// Has no position, distance or model rows. Scripts ask about a place through `isPointWithin`, and
// `shapeType` is read-only.
const Member kColshapeMembers[] = {
    Function("isPointWithin", Method<&colshape::IsPointWithin>),
    kDestroy,
    kId,
    kDimension,
    kGetVariable,
    kSetVariable,
    kType,
    kTypeInt,
    Property("shapeType", Getter<&colshape::ShapeType>),
};
// The five properties of its own all have setters; unlike most kinds with a position, labels have
// no `model` or `rotation`.
const Member kTextLabelMembers[] = {
    kDist,
    kDistSquared,
    kDestroy,
    kId,
    kDimension,
    kGetVariable,
    kSetVariable,
    kType,
    kTypeInt,
    Property("color", Getter<&label::Color>, Setter<&label::SetColor>),
    Property("drawDistance", Getter<&label::DrawDistance>, Setter<&label::SetDrawDistance>),
    Property("font", Getter<&label::Font>, Setter<&label::SetFont>),
    Property("los", Getter<&label::Los>, Setter<&label::SetLos>),
    kGetPosition,
    kSetPosition,
    Property("text", Getter<&label::Text>, Setter<&label::SetText>),
};
// Apart from `dummyType`, just identity, dimension, variables and `destroy`: no position or
// distance rows.
const Member kDummyMembers[] = {
    kDestroy,     kId,   kDimension, kGetVariable,
    kSetVariable, kType, kTypeInt,   Property("dummyType", Getter<&DummyType>, Setter<&SetDummyType>)};
// `health`, `armour` and `weapon` are read-only here, although players have setters for the first
// two under the same names. `controller` can be assigned.
const Member kPedMembers[] = {
    kDestroy,
    kDist,
    kDistSquared,
    Property("controller", Getter<&ped::Controller>, Setter<&ped::SetController>),
    Property("health", Getter<&ped::Health>),
    Property("armour", Getter<&ped::Armour>),
    Property("weapon", Getter<&ped::Weapon>),
    kId,
    kDimension,
    kType,
    kTypeInt,
    kGetPosition,
    kSetPosition,
    kRotation,
    kGetVariable,
    kSetVariable,
    kModel,
};

// The span does not own its rows. It points into the lists above, which live as long as the
// program, and lets plain arrays and std::array of different lengths stand in one table.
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

// Adds the rows in list order to the prototype template of the class's objects. It must run before
// the first object of the class is made, since V8 does not allow a template to change once it has
// been instantiated; Register therefore fills each class before anything can be bound.
void AddMembers(ClassRecord& record, std::span<const Member> members) {
  for (const Member& m : members) {
    if (m.function != nullptr) {
      AddFunction(record, m.name, m.function);
    } else {
      AddProperty(record, m.name, m.getter, m.setter);
    }
  }
}

// Read once, while Register runs: turning the check on or off later neither adds nor removes
// `authData`. A missing configuration and an unreadable value both count as off, so registration
// goes on without the property instead of failing.
bool ClientTokenCheckOn() {
  const qor::ServerConfig* config = qor::GetServerConfig();
  if (config == nullptr) return false;
  try {
    return config->GetInt(config->GetDocument(), kClientTokenKey, 0) != 0;
  } catch (const std::exception&) {
    return false;  // a value the configuration cannot read as a number leaves the check off
  }
}

// Puts a value on the module object so that scripts cannot assign over it. The attribute is
// ReadOnly alone, without DontDelete or DontEnum, so the property still shows up in enumeration
// and can be deleted or redefined. Needs an entered context, as it works in the isolate's current
// one.
void DefineReadOnly(v8::Local<v8::Object> target, const char* name, v8::Local<v8::Value> value) {
  v8::Isolate* isolate = target->GetIsolate();
  const v8::Maybe<bool> defined =
      target->DefineOwnProperty(isolate->GetCurrentContext(), NewString(isolate, name), value, v8::ReadOnly);
  // Nothing means that V8 already holds a pending exception; ScriptThrown unwinds the C++ side and
  // leaves that exception as it is.
  if (defined.IsNothing()) throw ScriptThrown{};
  // False means that V8 refused the definition without throwing, as when a property of that name
  // exists and cannot be configured. No script exception is pending then, so the error is made
  // here.
  if (!defined.FromJust()) throw std::runtime_error(std::string("cannot define ") + name + " on the module object");
}

// The dispatch's view of the registered classes.
class RegisteredClasses final : public EntityClasses {
 public:
  // Makes the script object of a new entity. Call it once for each entity, as BindObject throws on
  // a second object for the same one. The isolate argument is unused because the object is made in
  // the isolate the class record belongs to.
  v8::Local<v8::Object> Wrap(v8::Isolate*, qor::Entity& entity) override {
    ClassRecord* record = CachedClass(ClassOfKind(entity.GetType()));
    // The cache is empty before the class is added and again after its removal. Throwing keeps an
    // entity from going on with an empty handle.
    if (record == nullptr) throw std::runtime_error(std::string("no script class ") + ClassName(entity.GetType()));
    return BindObject(*record, entity);
  }

  // Unlike in Wrap, a missing class is no error here. RemoveClass clears the cache entry and
  // unties the objects before it releases their entities, so a call for such an entity finds no
  // record and has nothing left to do.
  void Remove(v8::Isolate*, qor::Entity& entity) override {
    if (ClassRecord* record = CachedClass(ClassOfKind(entity.GetType()))) UnbindObject(*record, entity);
  }

  // Releasing a class runs handlers, and these can still reach the objects of classes later in the
  // order: while blips go, players are still bound; once vehicles go, players are gone. Moving an
  // entry in kRemovalOrder changes what those handlers see. A second call does nothing, since
  // RemoveClass returns when the class is missing.
  void ReleaseAll(v8::Isolate* isolate) override {
    for (ScriptClass id : kRemovalOrder) RemoveClass(isolate, id);
  }
};

// Builds the API in steps that depend on each other: classes with their constructors and members
// first, then their functions on the module object, then the dispatch, then the pools. A second
// run in the same isolate throws at the first AddClass, because the class already exists there. An
// exception midway leaves the classes added so far in place.
void Register(v8::Local<v8::Object> target) {
  v8::Isolate* isolate = target->GetIsolate();
  v8::HandleScope scope(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();

  // Gets no constructor and no members, so `new` on it raises the "has no constructor" error of
  // Construct. It is shown to scripts as a name, while the other classes do not inherit from it.
  AddClass(isolate, ScriptClass::Entity);
  // Handled apart from kKindClasses because of the conditional property that follows its list.
  ClassRecord& player = AddClass(isolate, ScriptClass::Player);
  // Does more than store the callback: it also links the objects' template to the class function,
  // which makes `instanceof` work, so it too has to come before the first object.
  SetConstructor(player, qor::CreationCallbackOf(ScriptClass::Player));
  AddMembers(player, kPlayerMembers);
  // With the check off the property does not exist at all: a script that reads `authData` gets
  // undefined and no getter runs.
  if (ClientTokenCheckOn()) AddProperty(player, "authData", Getter<&AuthData>);
  for (const ClassMembers& kind : kKindClasses) {
    ClassRecord& record = AddClass(isolate, kind.id);
    SetConstructor(record, qor::CreationCallbackOf(kind.id));
    AddMembers(record, kind.members);
  }

  // GetFunction turns each class template into the constructor function of this context. These
  // functions carry no members themselves; the members sit on the separate template from which
  // BindObject makes objects.
  for (ScriptClass id : kShownOrder) {
    v8::Local<v8::Function> function;
    // The cached record cannot be null here: Entity, Player and the ten kinds added above are
    // exactly the twelve entries of kShownOrder. A new entry there needs its AddClass above.
    if (!CachedClass(id)->classTemplate.Get(isolate)->GetFunction(context).ToLocal(&function)) throw ScriptThrown{};
    // Skips five characters, so "qor::Vehicle" is shown as "Vehicle". It relies on each name in
    // the class table starting with that prefix; a shorter or different prefix would cut the name
    // in the wrong place.
    DefineReadOnly(target, ScriptClassName(id) + 5, function);  // the name without "qor::"
  }
  v8::Local<v8::Function> joaat;
  if (!v8::FunctionTemplate::New(isolate, Joaat)->GetFunction(context).ToLocal(&joaat)) throw ScriptThrown{};
  DefineReadOnly(target, "joaat", joaat);

  static RegisteredClasses* classes = new RegisteredClasses();  // lives until the process ends
  // Comes after everything above that can throw, so a failed registration does not hand the
  // dispatch a half-built set of classes. The object has no state of its own and finds its records
  // through CachedClass on each call, so later registrations can share it.
  SetEntityClasses(classes);

  // Runs last, when the class records exist and the dispatch can already wrap entities.
  qor::BindScriptPools(target);
}

}  // namespace

}  // namespace js

namespace qor {

// Registers the whole API, not just the player class. The caller must have entered the context
// meant for the module object, because the functions are made in the isolate's current context.
// Exceptions from Register pass through.
void Player::Bind(v8::Local<v8::Object> target) { js::Register(target); }

}  // namespace qor
