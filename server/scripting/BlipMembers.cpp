#include "server/scripting/BlipMembers.h"

#include "server/scripting/ScriptTargets.h"
#include "server/world/Blip.h"
#include "server/world/EntityMessage.h"

namespace js::blip {

void RouteFor(qor::Blip& blip, const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (info.Length() != 3) return;
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  const std::uint64_t untied = UnbindCount();
  ScriptTarget target = ReadScriptTarget(isolate, context, info[0], true);
  const auto color = static_cast<std::uint8_t>(ToUint32Of(context, info[1]));
  const auto scale = static_cast<float>(Checked(info[2]->ToNumber(context))->Value());
  qor::Blip& self = ReceiverAndTargetAgain(blip, untied, info, target);
  if (target.ReachesNobody()) return;
  server::OutgoingPacketInfo& record = qor::BeginDirectMessage(qor::GameMessageId::RouteBlip);
  self.WriteRoute(*record.stream, color, scale);
  DeliverToScriptTarget(record, target);
}

void UnrouteFor(qor::Blip& blip, const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (info.Length() != 1) return;
  v8::Isolate* isolate = info.GetIsolate();
  const std::uint64_t untied = UnbindCount();
  ScriptTarget target = ReadScriptTarget(isolate, isolate->GetCurrentContext(), info[0], true);
  qor::Blip& self = ReceiverAndTargetAgain(blip, untied, info, target);
  if (target.ReachesNobody()) return;
  server::OutgoingPacketInfo& record = qor::BeginDirectMessage(qor::GameMessageId::UnrouteBlip);
  self.WriteUnroute(*record.stream);
  DeliverToScriptTarget(record, target);
}

float DrawDistance(qor::Blip& blip) { return blip.GetDrawDistance(); }
void SetDrawDistance(qor::Blip& blip, float distance) { blip.SetDrawDistance(distance); }
bool ShortRange(qor::Blip& blip) { return blip.GetShortRange(); }
void SetShortRange(qor::Blip& blip, bool shortRange) { blip.SetShortRange(shortRange); }
std::int16_t RotationAngle(qor::Blip& blip) { return blip.GetRotationAngle(); }
std::uint8_t Color(qor::Blip& blip) { return blip.GetColor(); }
void SetColor(qor::Blip& blip, std::uint8_t color) { blip.SetColor(color); }
const std::string& Name(qor::Blip& blip) { return blip.GetName(); }
void SetName(qor::Blip& blip, const std::string& name) { blip.SetName(name); }
float Scale(qor::Blip& blip) { return blip.GetScale(); }
void SetScale(qor::Blip& blip, float scale) { blip.SetScale(scale); }

}  // namespace js::blip
