// The script `world` object: weather, time of day, map sections and traffic
// lights of the one world, read and changed by scripts. Every change the
// clients must see goes out at once to every player (the world's setters
// send it). Forms that are not accepted are ignored without an error.

#include <v8.h>

#include <string>

#include "server/scripting/NativeCall.h"
#include "server/scripting/ScriptClasses.h"
#include "server/scripting/ScriptMembers.h"
#include "server/scripting/ScriptPoolSupport.h"
#include "server/scripting/ScriptPools.h"
#include "server/world/GameState.h"
#include "server/world/World.h"

namespace qor {

namespace {

using v8::FunctionCallbackInfo;
using v8::Isolate;
using v8::Local;
using v8::PropertyCallbackInfo;
using v8::Value;

// A String's UTF-8 text up to its first NUL.
std::string TextUpToNul(Isolate* isolate, Local<v8::String> value) {
  // Utf8Value frees the converted bytes when this function returns, hence the copy into a
  // std::string. Its pointer is null when the conversion failed, which gives an empty text.
  const v8::String::Utf8Value bytes(isolate, value);
  if (*bytes == nullptr) return {};
  // Built from the pointer alone, the string ends at the first NUL: "AB", NUL, "C" becomes "AB".
  return std::string(*bytes);
}

void ScriptWorldGetWeather(Local<v8::Name>, const PropertyCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  const std::string& weather = GetWorld().GetWeather();
  Local<v8::String> text;
  // Going through c_str() cuts the name at its first NUL, the same rule the setter follows.
  const std::string shown(weather.c_str());
  // If the engine cannot make the string, the return value stays unset and the script reads
  // undefined.
  if (v8::String::NewFromUtf8(isolate, shown.data(), v8::NewStringType::kNormal, static_cast<int>(shown.size()))
          .ToLocal(&text))
    info.GetReturnValue().Set(text);
}

void ScriptWorldSetWeather(Local<v8::Name>, Local<Value> value, const PropertyCallbackInfo<void>& info) {
  if (!value->IsString()) return;
  Isolate* isolate = info.GetIsolate();
  js::GuardNative(isolate, [&] { GetWorld().SetWeather(TextUpToNul(isolate, value.As<v8::String>())); });
}

void ScriptWorldSetWeatherTransition(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  if (info.Length() < 1 || !info[0]->IsString()) return;
  // The time counts only in a call with exactly two arguments, the second a Number: ("A", 10)
  // gives 10, while ("A"), ("A", "10") and ("A", 10, 1) all give 0.5.
  const float time =
      info.Length() == 2 && info[1]->IsNumber() ? static_cast<float>(info[1].As<v8::Number>()->Value()) : 0.5f;
  js::GuardNative(isolate, [&] {
    GetWorld().SetWeatherTransition(TextUpToNul(isolate, info[0].As<v8::String>()), time);
  });
}

void ScriptWorldRequestIpl(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  if (info.Length() < 1 || !info[0]->IsString()) return;
  js::GuardNative(isolate, [&] { GetWorld().RequestIpl(TextUpToNul(isolate, info[0].As<v8::String>())); });
}

void ScriptWorldRemoveIpl(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  if (info.Length() < 1 || !info[0]->IsString()) return;
  js::GuardNative(isolate, [&] { GetWorld().RemoveIpl(TextUpToNul(isolate, info[0].As<v8::String>())); });
}

// The three fields of the time, each its own accessor.
template <std::uint8_t zavo::worldTime_t::*field>
void GetTimeField(Local<v8::Name>, const PropertyCallbackInfo<Value>& info) {
  // The field is a template argument, so one body serves hour, minute and second, and each
  // instantiation is still a plain function that V8 accepts as a callback.
  info.GetReturnValue().Set(static_cast<std::uint32_t>(GetWorld().GetTime().*field));
}

// An Int32 only; its low 8 bits, then the whole time to every player.
template <std::uint8_t zavo::worldTime_t::*field>
void SetTimeField(Local<v8::Name>, Local<Value> value, const PropertyCallbackInfo<void>& info) {
  // 12.5, "12" and undefined are not Int32 and leave the time as it is.
  if (!value->IsInt32()) return;
  js::GuardNative(info.GetIsolate(), [&] {
    // The current time is read first so that the other two fields go back unchanged. At 12:30:00,
    // setting the minute to 261 gives 12:05:00, since the low 8 bits of 261 are 5.
    zavo::worldTime_t time = GetWorld().GetTime();
    time.*field = static_cast<std::uint8_t>(value.As<v8::Int32>()->Value());
    GetWorld().SetTime(time);
  });
}

// Exactly three values, each converted as the script language does; one
// message for all three.
void ScriptWorldSetTime(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  js::RunMember(isolate, [&] {
    if (info.Length() != 3) return;
    Local<v8::Context> context = isolate->GetCurrentContext();
    zavo::worldTime_t time;
    // All three are converted into a local time before the world is touched, so it takes the new
    // time in one step and not field by field.
    time.hour = pool::Uint8Of(context, info[0]);
    time.minute = pool::Uint8Of(context, info[1]);
    time.second = pool::Uint8Of(context, info[2]);
    GetWorld().SetTime(time);
  });
}

void GetLightsLocked(Local<v8::Name>, const PropertyCallbackInfo<Value>& info) {
  info.GetReturnValue().Set(GetWorld().GetTrafficLightsLocked());
}

void SetLightsLocked(Local<v8::Name>, Local<Value> value, const PropertyCallbackInfo<void>&) {
  // Only true and false count; 0, 1 or a text leaves the lock unchanged.
  if (value->IsBoolean()) GetWorld().SetTrafficLightsLocked(value->IsTrue());
}

void GetLightsState(Local<v8::Name>, const PropertyCallbackInfo<Value>& info) {
  info.GetReturnValue().Set(static_cast<std::int32_t>(GetWorld().GetTrafficLightsState()));
}

void SetLightsState(Local<v8::Name>, Local<Value> value, const PropertyCallbackInfo<void>&) {
  if (value->IsInt32()) GetWorld().SetTrafficLightsState(value.As<v8::Int32>()->Value());
}

void Accessor(Local<v8::Object> target, const char* name, v8::AccessorNameGetterCallback getter,
              v8::AccessorNameSetterCallback setter) {
  Isolate* isolate = target->GetIsolate();
  // Both callbacks are marked as having side effects, so the debugger's side-effect-free
  // evaluation does not run them. Check() ends the process if the engine reports no result,
  // whereas DefineObject throws.
  target
      ->SetAccessor(isolate->GetCurrentContext(), js::NewString(isolate, name), getter, setter, {}, v8::DEFAULT,
                    v8::None, v8::SideEffectType::kHasSideEffect, v8::SideEffectType::kHasSideEffect)
      .Check();
}

// ReadOnly stops a script from replacing the object by assignment, but the accessors on it still
// work: `world.time = 5` leaves the object in place, `world.time.hour = 5` sets the hour.
void DefineObject(Local<v8::Object> target, const char* name, Local<v8::Object> value) {
  Isolate* isolate = target->GetIsolate();
  if (target->DefineOwnProperty(isolate->GetCurrentContext(), js::NewString(isolate, name), value, v8::ReadOnly)
          .IsNothing())
    throw js::ScriptThrown{};
}

}  // namespace

// Builds the whole tree first and attaches `world` to the target as the last step, so an exception
// on the way leaves no half-made object there. The script objects hold no state: the callbacks ask
// GetWorld() when they run. A context must be entered, since the helpers define properties in the
// isolate's current one.
void World::Bind(Local<v8::Object> target) {
  Isolate* isolate = target->GetIsolate();
  v8::HandleScope scope(isolate);
  Local<v8::Object> world = v8::Object::New(isolate);
  Accessor(world, "weather", ScriptWorldGetWeather, ScriptWorldSetWeather);
  DefinePoolFunction(world, "setWeatherTransition", ScriptWorldSetWeatherTransition);
  DefinePoolFunction(world, "requestIpl", ScriptWorldRequestIpl);
  DefinePoolFunction(world, "removeIpl", ScriptWorldRemoveIpl);

  Local<v8::Object> time = v8::Object::New(isolate);
  Accessor(time, "hour", GetTimeField<&zavo::worldTime_t::hour>, SetTimeField<&zavo::worldTime_t::hour>);
  Accessor(time, "minute", GetTimeField<&zavo::worldTime_t::minute>, SetTimeField<&zavo::worldTime_t::minute>);
  Accessor(time, "second", GetTimeField<&zavo::worldTime_t::second>, SetTimeField<&zavo::worldTime_t::second>);
  DefinePoolFunction(time, "set", ScriptWorldSetTime);
  Local<v8::Object> lights = v8::Object::New(isolate);
  Accessor(lights, "locked", GetLightsLocked, SetLightsLocked);
  Accessor(lights, "state", GetLightsState, SetLightsState);

  DefineObject(world, "time", time);
  DefineObject(world, "trafficLights", lights);
  DefineObject(target, "world", world);
}

}  // namespace qor
