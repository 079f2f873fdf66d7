// Shared variables of entities and the own variables of players.

#include "server/ScriptingSharp/ArgumentCells.h"
#include "server/ScriptingSharp/ArgumentLists.h"
#include "server/ScriptingSharp/Natives.h"
#include "server/ScriptingSharp/ThreadGuard.h"
#include "server/world/Player.h"

namespace bridge::natives {

namespace {

// A typed setter: guard, lookup, a cell of its own written by `write`, then
// `store` with it. The cell and its bytes go when the native returns.
template <class Write, class Store>
void SetTyped(const char* name, Id id, Kind kind, Write&& write, Store&& store) {
  Shielded([&] {
    // The name ends up in the threading report, so each setter has to pass its own; a name copied
    // from another setter would point to the wrong native.
    CheckMainThread(name);
    qor::Entity* entity = FindEntity(id, kind);
    if (entity == nullptr) return;
    Cell cell;
    // The cell is written only after the entity was found, so for an unknown entity the text, JSON
    // or binary pointer of the caller is not read at all.
    write(cell);
    store(*entity, cell);
  });
}

// (key i, a copy of cell i) for the first `count` cells of the main list; a
// null key array reads as empty.
zavo::VariablePairs PairsFromMainList(ConsumeMainList& list, std::int32_t count, const Hash* keys) {
  zavo::VariablePairs pairs;
  // This returns before First is called, so `count` plays no part when there are no keys.
  if (keys == nullptr) return pairs;
  const auto cells = list.First(count);
  pairs.reserve(cells.size());
  // The loop is bounded by the number of cells First returned and not by `count`, and the key
  // array must be at least that long. Keys {10, 20} with two cells give (10, cell 0) and (20, cell
  // 1). A repeated key is passed on twice, in order.
  for (std::size_t i = 0; i < cells.size(); ++i) pairs.emplace_back(keys[i], cells[i]);
  return pairs;
}

}  // namespace

// Null, string, object and binary values go through the general SetVariable, while the other kinds
// use a setter named after their type.
void SetEntitySharedDataNull(Id id, Kind kind, Hash key) {
  SetTyped(
      "SetEntitySharedDataNull", id, kind, [](Cell& c) { WriteNull(c); },
      [&](qor::Entity& e, const Cell& c) { e.SetVariable(key, c); });
}

// The writer and the setter have to name the same type: a cell filled by WriteInt32 belongs with
// SetVariableInt32. The same pairing holds for the 64-bit, float, vector, entity and boolean
// versions below.
void SetEntitySharedDataInt32(Id id, Kind kind, Hash key, std::int32_t value) {
  SetTyped(
      "SetEntitySharedDataInt32", id, kind, [&](Cell& c) { WriteInt32(c, value); },
      [&](qor::Entity& e, const Cell& c) { e.SetVariableInt32(key, c); });
}

void SetEntitySharedDataInt64(Id id, Kind kind, Hash key, std::int64_t value) {
  SetTyped(
      "SetEntitySharedDataInt64", id, kind, [&](Cell& c) { WriteInt64(c, value); },
      [&](qor::Entity& e, const Cell& c) { e.SetVariableInt64(key, c); });
}

void SetEntitySharedDataFloat(Id id, Kind kind, Hash key, float value) {
  SetTyped(
      "SetEntitySharedDataFloat", id, kind, [&](Cell& c) { WriteFloat(c, value); },
      [&](qor::Entity& e, const Cell& c) { e.SetVariableFloat(key, c); });
}

void SetEntitySharedDataVector(Id id, Kind kind, Hash key, float x, float y, float z) {
  SetTyped(
      "SetEntitySharedDataVector", id, kind, [&](Cell& c) { WriteVector(c, x, y, z); },
      [&](qor::Entity& e, const Cell& c) { e.SetVariableVector(key, c); });
}

// Two entities are involved. The first pair of arguments names the owner of the variable and is
// looked up; the second pair is the value, which is only narrowed and written into the cell,
// without a check that such an entity exists.
void SetEntitySharedDataEntity(Id id, Kind kind, Hash key, Id valueId, Kind valueKind) {
  SetTyped(
      "SetEntitySharedDataEntity", id, kind, [&](Cell& c) { WriteEntity(c, ToId(valueId), ToByte(valueKind)); },
      [&](qor::Entity& e, const Cell& c) { e.SetVariableEntity(key, c); });
}

void SetEntitySharedDataBoolean(Id id, Kind kind, Hash key, Bool value) {
  SetTyped(
      "SetEntitySharedDataBoolean", id, kind, [&](Cell& c) { WriteBoolean(c, ToBool(value)); },
      [&](qor::Entity& e, const Cell& c) { e.SetVariableBool(key, c); });
}

void SetEntitySharedDataString(Id id, Kind kind, Hash key, const char* text) {
  SetTyped(
      "SetEntitySharedDataString", id, kind, [&](Cell& c) { WriteString(c, text); },
      [&](qor::Entity& e, const Cell& c) { e.SetVariable(key, c); });
}

void SetEntitySharedDataObject(Id id, Kind kind, Hash key, const char* json) {
  SetTyped(
      "SetEntitySharedDataObject", id, kind, [&](Cell& c) { WriteObject(c, json); },
      [&](qor::Entity& e, const Cell& c) { e.SetVariable(key, c); });
}

// The pointer and the length are handed on unchanged, so the block must stay readable until the
// native returns.
void SetEntitySharedDataBinBuffer(Id id, Kind kind, Hash key, const void* data, std::int32_t length) {
  SetTyped(
      "SetEntitySharedDataBinBuffer", id, kind, [&](Cell& c) { WriteBinary(c, data, length); },
      [&](qor::Entity& e, const Cell& c) { e.SetVariable(key, c); });
}

// The value does not come as an argument but as the first cell of the main list. The list object
// is created before the lookup, so it is there even when the entity is missing; moving it inside
// the condition would change that.
void SetEntitySharedData(Id id, Kind kind, Hash key) {
  Shielded([&] {
    CheckMainThread("SetEntitySharedData");
    ConsumeMainList list;
    if (qor::Entity* entity = FindEntity(id, kind)) entity->SetVariable(key, list.First());
  });
}

// All pairs go to the entity in one SetVariables call instead of one call per key. A null key
// array still makes that call, with an empty list.
void SetEntityMultipleSharedData(Id id, Kind kind, std::int32_t count, const Hash* keys) {
  Shielded([&] {
    CheckMainThread("SetEntityMultipleSharedData");
    ConsumeMainList list;
    if (qor::Entity* entity = FindEntity(id, kind)) entity->SetVariables(PairsFromMainList(list, count, keys));
  });
}

// The result is the address of the cell GetVariable refers to, not a copy. The caller must not
// free it and should read it before the variable or the entity changes.
const Cell* GetEntitySharedData(Id id, Kind kind, Hash key) {
  return Shielded(NullCell(), [&] {
    CheckMainThread("GetEntitySharedData");
    qor::Entity* entity = FindEntity(id, kind);
    return entity != nullptr ? &entity->GetVariable(key) : NullCell();
  });
}

// False covers both a missing entity and an entity without this variable.
bool HasEntitySharedData(Id id, Kind kind, Hash key) {
  return Shielded(false, [&] {
    CheckMainThread("HasEntitySharedData");
    qor::Entity* entity = FindEntity(id, kind);
    return entity != nullptr && entity->HasVariable(key);
  });
}

// Players are looked up by identifier alone, so no kind is needed. As with entities, the pointer
// leads to the stored cell, and an unknown player gives the null cell.
const Cell* GetPlayerOwnSharedData(Id player, Hash key) {
  return Shielded(NullCell(), [&] {
    CheckMainThread("GetPlayerOwnSharedData");
    qor::Player* p = Find<qor::Player>(player);
    return p != nullptr ? &p->GetOwnVariable(key) : NullCell();
  });
}

void SetPlayerOwnSharedData(Id player, Hash key) {
  Shielded([&] {
    CheckMainThread("SetPlayerOwnSharedData");
    ConsumeMainList list;
    if (qor::Player* p = Find<qor::Player>(player)) p->SetOwnVariable(key, list.First());
  });
}

// It works like the batch setter for entities, with the same rules for `count` and `keys`, but it
// writes the player's own variables.
void SetPlayerOwnMultipleSharedData(Id player, std::int32_t count, const Hash* keys) {
  Shielded([&] {
    CheckMainThread("SetPlayerOwnMultipleSharedData");
    ConsumeMainList list;
    if (qor::Player* p = Find<qor::Player>(player)) p->SetOwnVariables(PairsFromMainList(list, count, keys));
  });
}

bool HasPlayerOwnSharedData(Id player, Hash key) {
  return Shielded(false, [&] {
    CheckMainThread("HasPlayerOwnSharedData");
    qor::Player* p = Find<qor::Player>(player);
    return p != nullptr && p->HasOwnVariable(key);
  });
}

}  // namespace bridge::natives
