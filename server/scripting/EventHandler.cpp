/*
 * Carries each server callback into the scripts, mostly by one pattern: open a handle scope on the
 * current isolate, swap entity pointers for their script objects and call the matching emitter of
 * EventStore. Remote events, local events and procedure calls are known only by hash, so they look
 * up their listener list first, return if there is none, and otherwise convert the argument cells
 * and use CallList. Creation stores the script object on the entity and destruction drops it, so
 * the other callbacks belong between the two. Kept texts and script collections are cached in
 * Eternal handles, which ties the instance to one isolate. The tick drives the libuv loop.
 */
#include "server/scripting/EventHandler.h"

#include <uv.h>

#include <string_view>

#include "server/scripting/ArgumentConversion.h"
#include "server/scripting/EntityClasses.h"
#include "server/scripting/EventStore.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/ReportException.h"
#include "server/scripting/Runtime.h"
#include "server/scripting/ScratchValues.h"
#include "zavo/ICheckpoint.h"
#include "zavo/IColshape.h"
#include "zavo/IPlayer.h"
#include "zavo/IVehicle.h"

namespace js {

namespace {

using v8::Local;
using v8::Value;

// Kept texts: the exit types, then the platforms.
constexpr std::string_view kTexts[] = {"disconnect", "timeout", "kicked", "rgsc", "steam", "epic"};
// Both the index in kTexts where the platforms begin and the number of platforms. The six texts
// must match the size of texts_ in the header, so a new text means changing both and checking this
// offset.
constexpr std::size_t kPlatformTexts = 3;

// Script collections under `qor`, by entity kind.
constexpr const char* kCollections[] = {"players",     "vehicles", "objects",   "pickups", "blips", "checkpoints",
                                        "markers",     "colshapes", "labels",   "dummies", "peds"};

// An unchecked downcast: it holds only while every IEntity handed to the callbacks really is a
// qor::Entity.
qor::Entity* AsEntity(zavo::IEntity* entity) { return static_cast<qor::Entity*>(entity); }

// Players, vehicles, colshapes and checkpoints convert to qor::Entity by themselves when passed
// here; a plain IEntity has to go through AsEntity first.
Local<Value> Object(v8::Isolate* isolate, const qor::Entity* entity) { return ScriptObjectOf(isolate, entity); }

// Call ids travel as signed 32-bit values; scripts see them unsigned.
std::uint32_t CallId(std::int32_t callId) { return static_cast<std::uint32_t>(callId); }

}  // namespace

EventHandler& EventHandler::GetInstance() {
  static EventHandler* instance = new EventHandler();  // lives until the process ends
  return *instance;
}

// Index 0 to 2 is an exit type and 3 to 5 a platform; there is no bounds check, so callers must
// keep the index below 6. The string is made on first use, and the Eternal then holds it for the
// life of the isolate.
Local<Value> EventHandler::Kept(v8::Isolate* isolate, std::size_t index) {
  if (texts_[index].IsEmpty()) texts_[index].Set(isolate, NewString(isolate, kTexts[index]));
  return texts_[index].Get(isolate);
}

// Returns an empty handle when `qor` or the collection is missing or not an object. Such a failure
// is not remembered, so the next call looks again. The property reads can run script getters; an
// exception from one stays pending for the caller, which therefore needs a TryCatch around this
// call.
Local<v8::Object> EventHandler::Collection(v8::Isolate* isolate, Local<v8::Context> context, std::size_t kind) {
  if (!collections_[kind].IsEmpty()) return collections_[kind].Get(isolate);
  Local<Value> qor;
  if (!context->Global()->Get(context, NewString(isolate, "qor")).ToLocal(&qor) || !qor->IsObject()) return {};
  Local<Value> collection;
  if (!qor.As<v8::Object>()->Get(context, NewString(isolate, kCollections[kind])).ToLocal(&collection) ||
      !collection->IsObject())
    return {};
  // From here on the cached object is used, even if a script later puts another one under the same
  // name in `qor`.
  collections_[kind].Set(isolate, collection.As<v8::Object>());
  return collection.As<v8::Object>();
}

// --- entities ---

void EventHandler::OnEntityCreated(zavo::IEntity* created) {
  qor::Entity* entity = AsEntity(created);
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore& store = EventStore::Get();
  // An entity gets a script object only if the classes are set up and its kind has an entry in
  // kCollections, that is, a kind from 0 to 10. For others this block is skipped, but the event
  // below is still emitted.
  if (EntityClasses* classes = GetEntityClasses();
      classes != nullptr && static_cast<std::size_t>(entity->GetType()) < std::size(kCollections)) {
    // A refused wrap leaves here, before the link is set and before any listener hears of the entity.
    Local<v8::Object> object = classes->Wrap(isolate, *entity);
    // The entity owns the cell, and assigning a new one frees any earlier one.
    entity->scriptObject = std::make_unique<ScriptObjectCell>(isolate, object);
  }
  // Has to follow the assignment above, because the script object is looked up from the entity at
  // this point.
  store.EmitEntityCreated(Object(isolate, entity));
}

// Works in a fixed order: empty the entity's slot in its collection, deal with whatever scripts
// threw, remove the entity from its class, then drop the link. No event is emitted here.
void EventHandler::OnEntityDestroyed(zavo::IEntity* destroyed) {
  qor::Entity* entity = AsEntity(destroyed);
  const auto kind = static_cast<std::size_t>(entity->GetType());
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  if (kind < std::size(kCollections)) {
    // Scripts may have replaced `qor` or a collection with anything (a
    // throwing getter, a proxy): what they throw is reported here and the
    // object is untied all the same.
    v8::TryCatch caught(isolate);
    Local<v8::Context> context = isolate->GetCurrentContext();
    Local<v8::Object> collection = Collection(isolate, context, kind);
    // Writes undefined instead of deleting: after vehicle 7 goes, qor.vehicles[7] reads undefined,
    // though on an ordinary object the key remains. The outcome is ignored because a failure shows
    // up in `caught`.
    if (!collection.IsEmpty()) collection->Set(context, entity->GetId(), v8::Undefined(isolate)).IsJust();
    if (caught.HasCaught() && !caught.HasTerminated()) ReportException(caught);
    // A termination is no script exception, so it is not reported. Cancelling it lets later script
    // calls on this isolate run; otherwise the request would go on stopping them.
    if (caught.HasTerminated()) isolate->CancelTerminateExecution();
    // Runs whether or not the collection was found, and while the entity still holds its script
    // object.
    if (EntityClasses* classes = GetEntityClasses()) classes->Remove(isolate, *entity);
  }
  // Also reached for kinds outside the table, where there may be no cell; resetting an empty
  // pointer does nothing.
  entity->scriptObject.reset();
}

void EventHandler::OnEntityModelChange(zavo::IEntity* entity, std::uint32_t oldModel) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore::Get().EmitEntityModelChange(Object(isolate, AsEntity(entity)), oldModel);
}

// --- connections and players ---

bool EventHandler::OnIncomingConnection(const std::string& ip, const std::string& serial,
                                        const std::string& socialClubName, std::uint64_t socialClubId,
                                        std::uint8_t platform) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  // Platforms 0, 1 and 2 map to texts 3, 4 and 5, so 1 gives 3 + 1 = 4, "steam". Any higher value
  // counts as 0: 7 gives 3 + 0 = 3, "rgsc".
  const std::size_t platformText = kPlatformTexts + (platform < kPlatformTexts ? platform : 0);
  return EventStore::Get().EmitIncomingConnection(ip, serial, socialClubName, socialClubId,
                                                  Kept(isolate, platformText));
}

void EventHandler::OnPlayerJoin(zavo::IPlayer* player) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore::Get().EmitPlayerJoin(Object(isolate, player));
}

void EventHandler::OnPlayerQuit(zavo::IPlayer* player, std::uint8_t exitType, const char* reason) {
  // The exit type is used directly as an index into kTexts, where 3 is already a platform. A quit
  // with a higher type than 2 therefore raises no event.
  if (exitType > 2) return;
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore& store = EventStore::Get();
  // Only a kick passes its reason on. A null reason takes the shorter form, because the longer one
  // builds a string_view from the pointer.
  if (exitType == 2 && reason != nullptr) {
    store.EmitPlayerQuit(Object(isolate, player), Kept(isolate, exitType), reason);
  } else {
    store.EmitPlayerQuit(Object(isolate, player), Kept(isolate, exitType));
  }
}

void EventHandler::OnPlayerReady(zavo::IPlayer* player) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore::Get().EmitPlayerReady(Object(isolate, player));
}

void EventHandler::OnPlayerCommand(zavo::IPlayer* player, const std::u16string& command) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  std::u16string_view text(command);
  // Everything from the first zero character on is dropped, so u"car\0x" is dispatched as u"car".
  // Without a zero, find returns npos and substr keeps the whole text.
  EventStore::Get().DispatchCommand(Object(isolate, player), text.substr(0, text.find(u'\0')));
}

void EventHandler::OnPlayerChat(zavo::IPlayer* player, const std::u16string& text) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore::Get().EmitPlayerChat(Object(isolate, player), text);
}

void EventHandler::OnPlayerStartEnterVehicle(zavo::IPlayer* player, zavo::IVehicle* vehicle, std::uint8_t seat) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  // The cast reads the seat byte as signed, so 255 becomes -1 and 1 stays 1; the emitter then
  // widens it with its sign. OnPlayerEnterVehicle does the same.
  EventStore::Get().EmitPlayerStartEnterVehicle(Object(isolate, player), Object(isolate, vehicle),
                                                static_cast<std::int8_t>(seat));
}

void EventHandler::OnPlayerEnterVehicle(zavo::IPlayer* player, zavo::IVehicle* vehicle, std::uint8_t seat) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore::Get().EmitPlayerEnterVehicle(Object(isolate, player), Object(isolate, vehicle),
                                           static_cast<std::int8_t>(seat));
}

// The vehicle is left unnamed because this event carries only the player, unlike the exit event
// below.
void EventHandler::OnPlayerStartExitVehicle(zavo::IPlayer* player, zavo::IVehicle*) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore::Get().EmitPlayerStartExitVehicle(Object(isolate, player));
}

void EventHandler::OnPlayerExitVehicle(zavo::IPlayer* player, zavo::IVehicle* vehicle) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore::Get().EmitPlayerExitVehicle(Object(isolate, player), Object(isolate, vehicle));
}

void EventHandler::OnPlayerDeath(zavo::IPlayer* player, std::uint32_t reason, zavo::IPlayer* killer) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore& store = EventStore::Get();
  // A null killer picks the overload without that argument, so Object is not called with a null
  // pointer and listeners see undefined.
  if (killer != nullptr) {
    store.EmitPlayerDeath(Object(isolate, player), reason, Object(isolate, killer));
  } else {
    store.EmitPlayerDeath(Object(isolate, player), reason);
  }
}

void EventHandler::OnPlayerSpawn(zavo::IPlayer* player) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore::Get().EmitPlayerSpawn(Object(isolate, player));
}

void EventHandler::OnPlayerDamage(zavo::IPlayer* player, float healthLoss, float armorLoss) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore::Get().EmitPlayerDamage(Object(isolate, player), healthLoss, armorLoss);
}

void EventHandler::OnPlayerWeaponChange(zavo::IPlayer* player, std::uint32_t oldWeapon, std::uint32_t newWeapon) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore::Get().EmitPlayerWeaponChange(Object(isolate, player), oldWeapon, newWeapon);
}

// --- events with argument cells ---

void EventHandler::OnPlayerRemoteEvent(zavo::IPlayer* player, std::uint64_t eventHash, const zavo::args_t& args) {
  EventStore& store = EventStore::Get();
  const FunctionList* listeners = store.RemoteListeners(eventHash);
  // Leaving before the scope and the conversion keeps an event nobody listens to down to one
  // lookup.
  if (listeners == nullptr) return;
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  // Converting makes no script run, so the list found stays valid.
  ScratchValues values(args.count + 1);
  // Slot 0 is the player and the cells follow from slot 1, hence the extra slot: two cells need
  // three slots. The count from ConvertArguments goes straight to CallList, so it has to include
  // the player.
  values[0] = Object(isolate, player);
  const int count = ConvertArguments(args, values.data(), 1, isolate);
  store.CallList(*listeners, {}, values.data(), count);
}

bool EventHandler::OnLocalEvent(std::uint64_t eventHash, const zavo::args_t& args) {
  EventStore& store = EventStore::Get();
  const FunctionList* listeners = store.LocalListeners(eventHash);
  if (listeners == nullptr) return false;
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  // No player leads the arguments here, so the array has just args.count slots and conversion
  // starts at slot 0.
  ScratchValues values(args.count);
  const int count = ConvertArguments(args, values.data(), 0, isolate);
  store.CallList(*listeners, {}, values.data(), count);
  return false;  // the plug-ins after the scripts are asked too
}

void EventHandler::OnReceiveRpc(zavo::IPlayer* player, std::uint64_t procedureHash, std::int32_t callId,
                                const zavo::args_t& args) {
  EventStore& store = EventStore::Get();
  const FunctionList* procedures = store.Procedures(procedureHash);
  if (procedures == nullptr) return;
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  ScratchValues values(args.count + 1);
  values[0] = Object(isolate, player);
  const int count = ConvertArguments(args, values.data(), 1, isolate);
  // The call id travels as the receiver, so a procedure finds it in `this` and its parameters
  // begin with the player. An id of -1 shows up as 4294967295. A non-strict function sees it boxed
  // as a Number object.
  store.CallList(*procedures, v8::Integer::NewFromUnsigned(isolate, CallId(callId)), values.data(), count);
}

// The procedure hash is not used: an answer is told apart by its call id alone.
void EventHandler::OnResolveRpc(zavo::IPlayer* player, std::uint64_t, std::int32_t callId,
                                const zavo::args_t& values) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore& store = EventStore::Get();
  if (values.count == 0) {
    store.EmitProcedureResolved(Object(isolate, player), CallId(callId));
    return;
  }
  Local<Value> first[1];
  // The temporary args_t shares the caller's cells but gives a count of 1, which keeps the
  // conversion within the single slot of `first`.
  ConvertArguments(zavo::args_t{1, values.args}, first, 0, isolate);  // further values are not passed on
  store.EmitProcedureResolved(Object(isolate, player), CallId(callId), first[0]);
}

void EventHandler::OnRejectRpc(zavo::IPlayer* player, std::uint64_t, std::int32_t callId, std::uint8_t reason) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore::Get().EmitProcedureRejected(Object(isolate, player), CallId(callId), reason);
}

// --- vehicles ---

void EventHandler::OnVehicleDeath(zavo::IVehicle* vehicle, std::uint32_t reason, zavo::IPlayer* killer) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore& store = EventStore::Get();
  // Chooses the overload as OnPlayerDeath does: without a killer the third argument is absent.
  if (killer != nullptr) {
    store.EmitVehicleDeath(Object(isolate, vehicle), reason, Object(isolate, killer));
  } else {
    store.EmitVehicleDeath(Object(isolate, vehicle), reason);
  }
}

void EventHandler::OnVehicleSirenToggle(zavo::IVehicle* vehicle, bool state) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore::Get().EmitVehicleSirenToggle(Object(isolate, vehicle), state);
}

void EventHandler::OnVehicleHornToggle(zavo::IVehicle* vehicle, bool state) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore::Get().EmitVehicleHornToggle(Object(isolate, vehicle), state);
}

bool EventHandler::OnTrailerAttached(zavo::IVehicle* vehicle, zavo::IVehicle* trailer, bool attached) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  // The scripts' verdict is handed back to the server unchanged.
  return EventStore::Get().EmitVehicleAttached(Object(isolate, vehicle), Object(isolate, trailer), attached);
}

void EventHandler::OnVehicleDamage(zavo::IVehicle* vehicle, float bodyHealthLoss, float engineHealthLoss) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore::Get().EmitVehicleDamage(Object(isolate, vehicle), bodyHealthLoss, engineHealthLoss);
}

// --- colshapes and checkpoints ---

void EventHandler::OnPlayerEnterColshape(zavo::IPlayer* player, zavo::IColshape* colshape) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore::Get().EmitPlayerEnterColshape(Object(isolate, player), Object(isolate, colshape));
}

void EventHandler::OnPlayerExitColshape(zavo::IPlayer* player, zavo::IColshape* colshape) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore::Get().EmitPlayerExitColshape(Object(isolate, player), Object(isolate, colshape));
}

void EventHandler::OnPlayerEnterCheckpoint(zavo::IPlayer* player, zavo::ICheckpoint* checkpoint) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore::Get().EmitPlayerEnterCheckpoint(Object(isolate, player), Object(isolate, checkpoint));
}

void EventHandler::OnPlayerExitCheckpoint(zavo::IPlayer* player, zavo::ICheckpoint* checkpoint) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  EventStore::Get().EmitPlayerExitCheckpoint(Object(isolate, player), Object(isolate, checkpoint));
}

// --- loop and server ---

void EventHandler::OnTick() {
  // Isolate and loop are fetched once and reused, so later ticks must belong to the same isolate.
  if (isolate_ == nullptr) {
    isolate_ = CurrentIsolate();
    loop_ = uv_default_loop();
  }
  // The loop's callbacks open scopes of their own; nothing may land in ours.
  v8::SealHandleScope seal(isolate_);
  // Runs the timers that are due and the I/O that is ready, then returns without blocking. The
  // result is ignored: work still pending is picked up on a later tick.
  uv_run(loop_, UV_RUN_NOWAIT);
}

// Opens no handle scope, since there is no script value to make for this event.
void EventHandler::OnServerShutdown() { EventStore::Get().EmitServerShutdown(); }

}  // namespace js
