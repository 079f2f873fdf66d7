// The push natives: one value into the main list at its cursor, or into a
// cell of a thread list.

#include "server/ScriptingSharp/ArgumentCells.h"
#include "server/ScriptingSharp/ArgumentLists.h"
#include "server/ScriptingSharp/Natives.h"
#include "server/ScriptingSharp/ThreadGuard.h"

namespace bridge::natives {

namespace {

// Guard, then the write into the cell at the cursor; a full list takes
// nothing more.
template <class Write>
void PushMain(const char* name, Write&& write) {
  // The guard comes before Claim, so the cursor isn't touched until the check has passed. A null
  // from Claim means the list is full, and the value is dropped with no sign to the caller.
  Shielded([&] {
    CheckMainThread(name);
    if (Cell* cell = MainList().Claim()) write(*cell);
  });
}

// The write into `cell` when it is a writable cell of a thread list; returns
// the following cell, or `cell` itself when nothing was written.
template <class Write>
Cell* PushThread(Cell* cell, Write&& write) {
  // There is no main thread check here: the caller carries the cursor himself, and the test of the
  // cell takes the place of the guard.
  if (!ThreadLists().IsListCell(cell)) return cell;
  return Shielded(cell, [&] {
    write(*cell);
    // The step forward is reached only after a finished write. If the write fails, the fallback is
    // the same cell, so the next push goes there again.
    return cell + 1;
  });
}

}  // namespace

void PushEventNull() {
  PushMain("PushEventNull", [](Cell& c) { WriteNull(c); });
}
void PushEventInt32(std::int32_t value) {
  PushMain("PushEventInt32", [=](Cell& c) { WriteInt32(c, value); });
}
void PushEventInt64(std::int64_t value) {
  PushMain("PushEventInt64", [=](Cell& c) { WriteInt64(c, value); });
}
void PushEventFloat(float value) {
  PushMain("PushEventFloat", [=](Cell& c) { WriteFloat(c, value); });
}
void PushEventVector(float x, float y, float z) {
  PushMain("PushEventVector", [=](Cell& c) { WriteVector(c, x, y, z); });
}
void PushEventEntity(Id id, Kind kind) {
  // The id and kind are narrowed inside the lambda, thus after the guard and only when a cell was
  // claimed.
  PushMain("PushEventEntity", [=](Cell& c) { WriteEntity(c, ToId(id), ToByte(kind)); });
}
void PushEventBoolean(Bool value) {
  PushMain("PushEventBoolean", [=](Cell& c) { WriteBoolean(c, ToBool(value)); });
}
void PushEventString(const char* text) {
  // The lambda captures the pointer, not the characters. It runs before PushMain returns, so the
  // text is read or taken over during this call.
  PushMain("PushEventString", [=](Cell& c) { WriteString(c, text); });
}
void PushEventObject(const char* json) {
  PushMain("PushEventObject", [=](Cell& c) { WriteObject(c, json); });
}
void PushEventBinBuffer(const void* data, std::int32_t length) {
  PushMain("PushEventBinBuffer", [=](Cell& c) { WriteBinary(c, data, length); });
}
void PushEventMsgPackObject(const void* data, std::int32_t length) {
  PushMain("PushEventMsgPackObject", [=](Cell& c) { WriteMsgPack(c, data, length); });
}

// The start of a thread list: the cell returned here goes into the first _TS push, and each push's
// result into the next. From cell c, three successful pushes return c + 1, c + 2 and c + 3.
Cell* AllocEvent_TS() { return ThreadLists().Allocate(); }

Cell* PushEventNull_TS(Cell* cell) {
  // A result equal to the argument tells the caller that nothing was written.
  return PushThread(cell, [](Cell& c) { WriteNull(c); });
}
Cell* PushEventInt32_TS(Cell* cell, std::int32_t value) {
  return PushThread(cell, [=](Cell& c) { WriteInt32(c, value); });
}
Cell* PushEventInt64_TS(Cell* cell, std::int64_t value) {
  return PushThread(cell, [=](Cell& c) { WriteInt64(c, value); });
}
Cell* PushEventFloat_TS(Cell* cell, float value) {
  return PushThread(cell, [=](Cell& c) { WriteFloat(c, value); });
}
Cell* PushEventVector_TS(Cell* cell, float x, float y, float z) {
  return PushThread(cell, [=](Cell& c) { WriteVector(c, x, y, z); });
}
Cell* PushEventEntity_TS(Cell* cell, Id id, Kind kind) {
  return PushThread(cell, [=](Cell& c) { WriteEntity(c, ToId(id), ToByte(kind)); });
}
Cell* PushEventBoolean_TS(Cell* cell, Bool value) {
  return PushThread(cell, [=](Cell& c) { WriteBoolean(c, ToBool(value)); });
}
Cell* PushEventString_TS(Cell* cell, const char* text) {
  return PushThread(cell, [=](Cell& c) { WriteString(c, text); });
}
Cell* PushEventObject_TS(Cell* cell, const char* json) {
  return PushThread(cell, [=](Cell& c) { WriteObject(c, json); });
}
Cell* PushEventBinBuffer_TS(Cell* cell, const void* data, std::int32_t length) {
  // The length is signed and goes on to the writer unchanged, as in the main list variant.
  return PushThread(cell, [=](Cell& c) { WriteBinary(c, data, length); });
}
Cell* PushEventMsgPackObject_TS(Cell* cell, const void* data, std::int32_t length) {
  return PushThread(cell, [=](Cell& c) { WriteMsgPack(c, data, length); });
}

}  // namespace bridge::natives
