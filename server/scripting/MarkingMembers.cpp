/*
 * Carries out the script members of checkpoints and markers: the getters and setters forward to
 * the entity, while ShowFor and HideFor send chosen players a visibility message. Both go through
 * SendVisibilityFor and differ only in the bit they pass. It reads the target, finds the entity
 * again, then writes and delivers one record. The entity's own visible flag is not touched on that
 * path; SetVisible is the call that changes it.
 */
#include "server/scripting/MarkingMembers.h"

#include "server/scripting/ScriptTargets.h"
#include "server/world/Checkpoint.h"
#include "server/world/EntityMessage.h"
#include "server/world/Marker.h"

namespace js::marking {

namespace {

// Message 103 with the bit to the players the one argument names, in a
// record of its own (not the batch the setters share).
template <class T>
void SendVisibilityFor(T& entity, const v8::FunctionCallbackInfo<v8::Value>& info, qor::VisibilityTail bit) {
  if (info.Length() != 1) return;
  v8::Isolate* isolate = info.GetIsolate();
  // Taken before the target is read, because the read can run script code. A count taken
  // afterwards would already include an entity destroyed by that code, and the change would go
  // unnoticed.
  const std::uint64_t untied = UnbindCount();
  ScriptTarget target = ReadScriptTarget(isolate, isolate->GetCurrentContext(), info[0], false);
  // An Array element's getter may have destroyed this entity or a player.
  T& self = ReceiverAndTargetAgain(entity, untied, info, target);
  // An empty target ends here, before a record is opened that nobody would receive.
  if (target.ReachesNobody()) return;
  // The record is opened only after the last step that can run script code, so a getter that sends
  // messages itself cannot meet it half written. From here on `self` is used, not `entity`, whose
  // object may be gone.
  server::OutgoingPacketInfo& record = qor::BeginDirectMessage(qor::GameMessageId::SetEntityVisibility);
  qor::WriteVisibility(*record.stream, self, bit);
  DeliverToScriptTarget(record, target);
}

}  // namespace

template <class T>
void GetColor(T& entity, const v8::FunctionCallbackInfo<v8::Value>& info) {
  info.GetReturnValue().Set(ColorToScript(info.GetIsolate(), entity.GetColor()));
}

template <class T>
void SetColor(T& entity, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  entity.SetColor(r, g, b, a);
}

template <class T>
void ShowFor(T& entity, const v8::FunctionCallbackInfo<v8::Value>& info) {
  SendVisibilityFor(entity, info, qor::VisibilityTail::SetBit);
}

template <class T>
void HideFor(T& entity, const v8::FunctionCallbackInfo<v8::Value>& info) {
  SendVisibilityFor(entity, info, qor::VisibilityTail::ClearBit);
}

template <class T>
Vector Direction(T& entity) {
  return entity.GetDirection();
}

template <class T>
void SetDirection(T& entity, const Vector& direction) {
  entity.SetDirection(direction);
}

template <class T>
bool Visible(T& entity) {
  return entity.IsVisible();
}

template <class T>
void SetVisible(T& entity, bool visible) {
  entity.SetVisible(visible);
}

// The templates are declared in the header but defined here, so other source files can link only
// against the instantiations listed in this macro. A new member template needs a line here, and a
// new kind of entity needs a use below.
#define ZAVO_MARKING_MEMBERS(T)                                                               \
  template void GetColor<T>(T&, const v8::FunctionCallbackInfo<v8::Value>&);                  \
  template void SetColor<T>(T&, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t);      \
  template void ShowFor<T>(T&, const v8::FunctionCallbackInfo<v8::Value>&);                   \
  template void HideFor<T>(T&, const v8::FunctionCallbackInfo<v8::Value>&);                   \
  template Vector Direction<T>(T&);                                                           \
  template void SetDirection<T>(T&, const Vector&);                                           \
  template bool Visible<T>(T&);                                                               \
  template void SetVisible<T>(T&, bool)

ZAVO_MARKING_MEMBERS(qor::Checkpoint);
ZAVO_MARKING_MEMBERS(qor::Marker);

#undef ZAVO_MARKING_MEMBERS

float Radius(qor::Checkpoint& checkpoint) { return checkpoint.GetRadius(); }
void SetRadius(qor::Checkpoint& checkpoint, float radius) { checkpoint.SetRadius(radius); }
float Scale(qor::Marker& marker) { return marker.GetScale(); }
void SetScale(qor::Marker& marker, float scale) { marker.SetScale(scale); }

}  // namespace js::marking
