#pragma once
// The event store: the one registry of the script functions that scripts
// register through the events object (`qor._events`): listeners of named
// events, of local events, procedures that clients may call and chat-command
// handlers. Event, local-event and procedure names are kept as their name
// hash only; commands by their UTF-16 text (exact, case-sensitive). A
// function registered twice stands twice in its list and runs twice; nothing
// is ever removed before Clear. Reserved names (EventNames.h) reach the event
// listeners only, never the listeners clients can raise.
//
// The lists of the event listener map stay where they are until the process
// ends (Clear empties them in place), so the built-in emitters look theirs up
// once and keep it. Main thread only.

#include <tsl/robin_map.h>
#include <v8.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "server/scripting/ListenerCalls.h"

namespace js {

class EventStore {
 public:
  // The store, made on first use.
  static EventStore& Get();

  EventStore(const EventStore&) = delete;
  EventStore& operator=(const EventStore&) = delete;

  // --- bodies of the script functions of the events object ---
  // add / addProc / addLocal / addCommand: (name, function) or a table of
  // functions by name; "expected Object" / "expected String" otherwise.
  void Add(const v8::FunctionCallbackInfo<v8::Value>& info);
  void AddProc(const v8::FunctionCallbackInfo<v8::Value>& info);
  void AddLocal(const v8::FunctionCallbackInfo<v8::Value>& info);
  void AddCommand(const v8::FunctionCallbackInfo<v8::Value>& info);
  // call / callLocal: (name, ...values) to every listener; a listener's
  // exception reaches the calling script once every listener has run.
  void Emit(const v8::FunctionCallbackInfo<v8::Value>& info);
  void EmitLocal(const v8::FunctionCallbackInfo<v8::Value>& info);

  // --- listener calls of client events, procedure calls and local events ---
  // The receiver is null, or for a procedure the call id as an unsigned number.
  bool HasRemoteListeners(std::uint64_t hash) const { return HasAny(remote_, hash); }
  bool HasProcedures(std::uint64_t hash) const { return HasAny(procedures_, hash); }
  bool HasLocalListeners(std::uint64_t hash) const { return HasAny(local_, hash); }
  // The list of a name, or null when it has none: the event handler looks a
  // name up once per event and calls the list it found with CallList.
  const FunctionList* RemoteListeners(std::uint64_t hash) const { return Find(remote_, hash); }
  const FunctionList* Procedures(std::uint64_t hash) const { return Find(procedures_, hash); }
  const FunctionList* LocalListeners(std::uint64_t hash) const { return Find(local_, hash); }
  // One pass over `list`; an empty receiver stands for null.
  void CallList(const FunctionList& list, v8::Local<v8::Value> receiver, v8::Local<v8::Value>* values, int count);
  void CallRemote(std::uint64_t hash, v8::Local<v8::Value>* values, int count);
  void CallLocal(std::uint64_t hash, v8::Local<v8::Value>* values, int count);
  void CallProcedure(std::uint64_t hash, std::uint32_t callId, v8::Local<v8::Value>* values, int count);
  void CallRemoteWithoutArguments(std::uint64_t hash, v8::Local<v8::Value> player);
  void CallProcedureWithoutArguments(std::uint64_t hash, std::uint32_t callId, v8::Local<v8::Value> player);
  void CallLocalWithoutArguments(std::uint64_t hash);

  // --- chat commands ---
  // The text's first word names the command; its handlers get (player) or
  // (player, rest, word 1 ... word 20). An unknown command becomes the
  // "playerCommand" event (player, text).
  void DispatchCommand(v8::Local<v8::Value> player, std::u16string_view text);
  void EmitPlayerCommand(v8::Local<v8::Value> player, std::u16string_view text);

  // --- built-in events (entities and players as their script objects) ---
  void EmitEntityCreated(v8::Local<v8::Value> entity);
  void EmitEntityModelChange(v8::Local<v8::Value> entity, std::uint32_t oldModel);
  // False when a listener returned exactly false.
  bool EmitIncomingConnection(std::string_view ip, std::string_view serial, std::string_view socialClubName,
                              std::uint64_t socialClubId, v8::Local<v8::Value> platform);
  void EmitPlayerJoin(v8::Local<v8::Value> player);
  void EmitPlayerQuit(v8::Local<v8::Value> player, v8::Local<v8::Value> exitType);
  void EmitPlayerQuit(v8::Local<v8::Value> player, v8::Local<v8::Value> exitType, const char* reason);
  void EmitPlayerSpawn(v8::Local<v8::Value> player);
  void EmitPlayerReady(v8::Local<v8::Value> player);
  void EmitPlayerChat(v8::Local<v8::Value> player, std::u16string_view text);
  void EmitPlayerStartEnterVehicle(v8::Local<v8::Value> player, v8::Local<v8::Value> vehicle, std::int8_t seat);
  void EmitPlayerEnterVehicle(v8::Local<v8::Value> player, v8::Local<v8::Value> vehicle, std::int8_t seat);
  void EmitPlayerStartExitVehicle(v8::Local<v8::Value> player);
  void EmitPlayerExitVehicle(v8::Local<v8::Value> player, v8::Local<v8::Value> vehicle);
  void EmitPlayerDeath(v8::Local<v8::Value> player, std::uint32_t reason, v8::Local<v8::Value> killer);
  void EmitPlayerDeath(v8::Local<v8::Value> player, std::uint32_t reason);
  void EmitPlayerDamage(v8::Local<v8::Value> player, float healthLoss, float armourLoss);
  void EmitPlayerWeaponChange(v8::Local<v8::Value> player, std::uint32_t oldWeapon, std::uint32_t newWeapon);
  void EmitVehicleDeath(v8::Local<v8::Value> vehicle, std::uint32_t reason, v8::Local<v8::Value> killer);
  void EmitVehicleDeath(v8::Local<v8::Value> vehicle, std::uint32_t reason);
  void EmitVehicleSirenToggle(v8::Local<v8::Value> vehicle, bool state);
  void EmitVehicleHornToggle(v8::Local<v8::Value> vehicle, bool state);
  // False when a listener returned exactly false.
  bool EmitVehicleAttached(v8::Local<v8::Value> vehicle, v8::Local<v8::Value> trailer, bool attached);
  void EmitVehicleDamage(v8::Local<v8::Value> vehicle, float bodyHealthLoss, float engineHealthLoss);
  void EmitPlayerEnterColshape(v8::Local<v8::Value> player, v8::Local<v8::Value> colshape);
  void EmitPlayerExitColshape(v8::Local<v8::Value> player, v8::Local<v8::Value> colshape);
  void EmitPlayerEnterCheckpoint(v8::Local<v8::Value> player, v8::Local<v8::Value> checkpoint);
  void EmitPlayerExitCheckpoint(v8::Local<v8::Value> player, v8::Local<v8::Value> checkpoint);
  void EmitServerShutdown();
  void EmitProcedureResolved(v8::Local<v8::Value> player, std::uint32_t callId, v8::Local<v8::Value> result);
  void EmitProcedureResolved(v8::Local<v8::Value> player, std::uint32_t callId);
  void EmitProcedureRejected(v8::Local<v8::Value> player, std::uint32_t callId, std::uint8_t reason);

  // Empties every list and releases every handle; the event listener map's
  // lists stay in place (empty) for the emitters that keep them. Needs the
  // runtime alive.
  void Clear();

  // How many names have a list of client-callable listeners (tests).
  std::size_t RemoteNameCount() const { return remote_.size(); }

 private:
  EventStore() = default;

  struct U16Hash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>{}(text); }
  };
  struct U16Equal {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const { return a == b; }
  };
  // Lists live behind a pointer: a listener that registers a new name during
  // a pass may make the map move its entries, never the list being called.
  using HashMap = tsl::robin_map<std::uint64_t, std::unique_ptr<FunctionList>>;
  using CommandMap = tsl::robin_map<std::u16string, std::unique_ptr<FunctionList>, U16Hash, U16Equal>;

  enum class Target { Event, Procedure, Local, Command };

  static bool HasAny(const HashMap& map, std::uint64_t hash) {
    auto found = map.find(hash);
    return found != map.end() && !found->second->empty();
  }
  static const FunctionList* Find(const HashMap& map, std::uint64_t hash) {
    auto found = map.find(hash);
    return found == map.end() || found->second->empty() ? nullptr : found->second.get();
  }
  static FunctionList& ListOf(HashMap& map, std::uint64_t hash);
  // The event listener map's list of a built-in event, found once per name.
  template <std::uint64_t Hash>
  const FunctionList& Kept();

  void Register(Target target, const v8::FunctionCallbackInfo<v8::Value>& info);
  void RegisterPair(Target target, v8::Local<v8::String> name, v8::Local<v8::Function> function);
  void EmitFromScript(const HashMap& map, const v8::FunctionCallbackInfo<v8::Value>& info);

  HashMap procedures_;
  HashMap remote_;
  HashMap events_;
  HashMap local_;
  CommandMap commands_;
};

// The name hash of a script string's UTF-8 text.
std::uint64_t HashScriptName(v8::Isolate* isolate, v8::Local<v8::String> name);

template <std::uint64_t Hash>
const FunctionList& EventStore::Kept() {
  static const FunctionList& list = ListOf(events_, Hash);
  return list;
}

}  // namespace js
