#pragma once
// The four member kinds of the script classes, as callbacks made from plain
// functions of the entity:
//   Method<F>     F(Self&, Args...) -> R: exactly sizeof...(Args) arguments,
//                 each converted left to right, the result converted back;
//   WholeCall<F>  F(Self&, const FunctionCallbackInfo&): reads its own
//                 arguments, no count rule;
//   Getter<F>     F(Self&) -> R;   Setter<F>  F(Self&, T).
// A method's receiver that has no entity of Self's class on its prototype
// chain fails with "Expired multiplayer object has been used"; a property's
// receiver that is not an object with "expected Object". Conversions may run
// script code (getters, valueOf) that destroys the receiver or an entity
// argument: when anything was untied meanwhile, every entity is found again
// before the operation runs, else the call fails with the expiry text.
// Every failure becomes a script Error with its text; an exception a script
// threw during a conversion reaches the caller unchanged.

#include <v8.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "server/scripting/ArgumentConversion.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/ScriptClasses.h"
#include "server/scripting/ValueConversions.h"
#include "server/world/EntityRegistry.h"
#include "server/world/Player.h"

namespace js {

// The class whose objects a native type's receiver or argument must be.
template <class T>
struct ClassOf {
  static constexpr ScriptClass value = ClassOfKind(qor::kEntityKindOf<T>);
};
template <>
struct ClassOf<qor::Entity> {
  static constexpr ScriptClass value = ScriptClass::Entity;
};

// A model given as a name or a number: a String's model hash, any other value
// by its unsigned 32-bit conversion (true is 1, an object 0).
struct ModelValue {
  std::uint32_t hash = 0;
};

// Runs a member body; failures become script errors (see above).
template <class Body>
void RunMember(v8::Isolate* isolate, Body&& body) noexcept {
  try {
    body();
  } catch (const ScriptThrown&) {
    // The script engine holds the exception a script threw.
  } catch (const std::exception& e) {
    ThrowError(isolate, e.what());
  } catch (...) {
    ThrowError(isolate, "unknown native error");
  }
}

namespace member_detail {

struct Call {
  v8::Isolate* isolate;
  v8::Local<v8::Context> context;
};

template <class T>
struct Arg;

#define ZAVO_SCRIPT_ARG(Type, expression)                       \
  template <>                                                   \
  struct Arg<Type> {                                            \
    using Stored = std::decay_t<Type>;                          \
    static Stored From(const Call& c, v8::Local<v8::Value> v) { \
      (void)c;                                                  \
      return expression;                                        \
    }                                                           \
    static void Refresh(Stored&, v8::Local<v8::Value>) {}       \
    static Type Pass(Stored& s) { return s; }                   \
  }

ZAVO_SCRIPT_ARG(std::int32_t, ToInt32(v));
ZAVO_SCRIPT_ARG(std::uint32_t, ToUint32(v));
ZAVO_SCRIPT_ARG(std::uint16_t, ToUint16(v));
ZAVO_SCRIPT_ARG(std::uint8_t, ToUint8(v));
ZAVO_SCRIPT_ARG(float, ToFloat(v));
ZAVO_SCRIPT_ARG(bool, ToBool(v));
ZAVO_SCRIPT_ARG(std::string, ToText(c.isolate, v));
ZAVO_SCRIPT_ARG(const std::string&, ToText(c.isolate, v));
ZAVO_SCRIPT_ARG(Vector, ToVector(c.isolate, c.context, v));
ZAVO_SCRIPT_ARG(const Vector&, ToVector(c.isolate, c.context, v));
ZAVO_SCRIPT_ARG(zavo::rgba_t, ToColor(c.isolate, c.context, v));
ZAVO_SCRIPT_ARG(zavo::headOverlay_t, ToHeadOverlay(c.isolate, c.context, v));
ZAVO_SCRIPT_ARG(const std::vector<std::string>&, ToTextList(c.isolate, c.context, v));
ZAVO_SCRIPT_ARG(const std::vector<float>&, ToNumberList(c.isolate, c.context, v));

#undef ZAVO_SCRIPT_ARG

template <>
struct Arg<ModelValue> {
  using Stored = ModelValue;
  static Stored From(const Call& c, v8::Local<v8::Value> v) {
    if (v->IsString()) return {ModelHashOf(c.isolate, v.As<v8::String>())};
    return {ToUint32Of(c.context, v)};
  }
  static void Refresh(Stored&, v8::Local<v8::Value>) {}
  static ModelValue Pass(Stored& s) { return s; }
};

// An entity of a class; found again from its value after script code ran.
template <class T>
struct Arg<T&> {
  using Stored = T*;
  static Stored From(const Call&, v8::Local<v8::Value> v) { return static_cast<T*>(&ToEntity(ClassOf<T>::value, v)); }
  static void Refresh(Stored& s, v8::Local<v8::Value> v) { s = static_cast<T*>(&Unwrap(ClassOf<T>::value, v)); }
  static T& Pass(Stored& s) { return *s; }
};

// An optional entity: null for every value that is not an object.
template <class T>
struct Arg<T*> {
  using Stored = T*;
  static Stored From(const Call&, v8::Local<v8::Value> v) {
    return static_cast<T*>(ToOptionalEntity(ClassOf<T>::value, v));
  }
  static void Refresh(Stored& s, v8::Local<v8::Value> v) {
    s = v->IsObject() ? static_cast<T*>(&Unwrap(ClassOf<T>::value, v)) : nullptr;
  }
  static T* Pass(Stored& s) { return s; }
};

// A list of players; after script code ran each must still be registered.
template <>
struct Arg<const std::vector<qor::Player*>&> {
  using Stored = std::vector<qor::Player*>;
  static Stored From(const Call& c, v8::Local<v8::Value> v) { return ToPlayerList(c.isolate, c.context, v); }
  static void Refresh(Stored& s, v8::Local<v8::Value>) {
    // Compared with the live list, never read through: a player that left
    // may be gone.
    const std::span<qor::Entity* const> live = qor::KindRegistry::Of(qor::entity_t::Player).Live();
    for (qor::Player* p : s) {
      const qor::Entity* entity = p;
      if (std::find(live.begin(), live.end(), entity) == live.end() || entity->IsDestroyed()) throw ExpiredObject();
    }
  }
  static const std::vector<qor::Player*>& Pass(Stored& s) { return s; }
};

// Results.
inline v8::Local<v8::Value> Result(v8::Isolate* isolate, std::int32_t v) { return v8::Integer::New(isolate, v); }
inline v8::Local<v8::Value> Result(v8::Isolate* isolate, std::uint32_t v) {
  return v8::Integer::NewFromUnsigned(isolate, v);
}
inline v8::Local<v8::Value> Result(v8::Isolate* isolate, std::uint16_t v) { return v8::Integer::New(isolate, v); }
inline v8::Local<v8::Value> Result(v8::Isolate* isolate, std::int16_t v) { return v8::Integer::New(isolate, v); }
inline v8::Local<v8::Value> Result(v8::Isolate* isolate, std::uint8_t v) { return v8::Integer::New(isolate, v); }
inline v8::Local<v8::Value> Result(v8::Isolate* isolate, float v) { return v8::Number::New(isolate, v); }
inline v8::Local<v8::Value> Result(v8::Isolate* isolate, bool v) { return v8::Boolean::New(isolate, v); }
inline v8::Local<v8::Value> Result(v8::Isolate* isolate, std::string_view v) { return NewString(isolate, v); }
inline v8::Local<v8::Value> Result(v8::Isolate* isolate, const std::string& v) { return NewString(isolate, v); }
inline v8::Local<v8::Value> Result(v8::Isolate* isolate, const Vector& v) {
  return VectorToScript(isolate, v.x, v.y, v.z);
}
inline v8::Local<v8::Value> Result(v8::Isolate* isolate, const zavo::quat_t& q) {
  return QuaternionToScript(isolate, q);
}
inline v8::Local<v8::Value> Result(v8::Isolate* isolate, zavo::rgba_t color) { return ColorToScript(isolate, color); }
inline v8::Local<v8::Value> Result(v8::Isolate* isolate, const std::vector<qor::Player*>& players) {
  return PlayerListToScript(isolate, players);
}
template <class T>
requires std::is_base_of_v<qor::Entity, T> v8::Local<v8::Value> Result(v8::Isolate* isolate, T* entity) {
  return EntityToScript(isolate, entity);
}

template <class Self>
Self& MethodReceiver(v8::Local<v8::Object> self) {
  return static_cast<Self&>(Unwrap(ClassOf<Self>::value, self));
}

template <class Self>
Self& PropertyReceiver(v8::Local<v8::Value> self) {
  return static_cast<Self&>(ToEntity(ClassOf<Self>::value, self));
}

template <auto F, class Sig = decltype(F)>
struct MethodOf;

template <auto F, class R, class Self, class... A>
struct MethodOf<F, R (*)(Self&, A...)> {
  static void Callback(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    RunMember(isolate, [&] {
      Self* self = &MethodReceiver<Self>(info.This());
      if (info.Length() != static_cast<int>(sizeof...(A)))
        throw std::invalid_argument("argument count does not match function definition");
      Invoke(info, self, std::index_sequence_for<A...>{});
    });
  }

  template <std::size_t... I>
  static void Invoke(const v8::FunctionCallbackInfo<v8::Value>& info, Self* self, std::index_sequence<I...>) {
    v8::Isolate* isolate = info.GetIsolate();
    [[maybe_unused]] const Call call{isolate, isolate->GetCurrentContext()};
    const std::uint64_t untied = UnbindCount();
    // Braced: converted left to right.
    std::tuple<typename Arg<A>::Stored...> args{Arg<A>::From(call, info[static_cast<int>(I)])...};
    if (UnbindCount() != untied) {
      self = &MethodReceiver<Self>(info.This());
      (Arg<A>::Refresh(std::get<I>(args), info[static_cast<int>(I)]), ...);
    }
    if constexpr (std::is_void_v<R>) {
      F(*self, Arg<A>::Pass(std::get<I>(args))...);
    } else {
      info.GetReturnValue().Set(Result(isolate, F(*self, Arg<A>::Pass(std::get<I>(args))...)));
    }
  }
};

template <auto F, class Sig = decltype(F)>
struct WholeCallOf;

template <auto F, class Self>
struct WholeCallOf<F, void (*)(Self&, const v8::FunctionCallbackInfo<v8::Value>&)> {
  static void Callback(const v8::FunctionCallbackInfo<v8::Value>& info) {
    RunMember(info.GetIsolate(), [&] { F(MethodReceiver<Self>(info.This()), info); });
  }
};

template <auto F, class Sig = decltype(F)>
struct GetterOf;

template <auto F, class R, class Self>
struct GetterOf<F, R (*)(Self&)> {
  static void Callback(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    RunMember(isolate, [&] { info.GetReturnValue().Set(Result(isolate, F(PropertyReceiver<Self>(info.This())))); });
  }
};

template <auto F, class Sig = decltype(F)>
struct SetterOf;

template <auto F, class Self, class T>
struct SetterOf<F, void (*)(Self&, T)> {
  static void Callback(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    RunMember(isolate, [&] {
      Self* self = &PropertyReceiver<Self>(info.This());
      const Call call{isolate, isolate->GetCurrentContext()};
      v8::Local<v8::Value> value = info.Length() > 0 ? info[0] : v8::Undefined(isolate).As<v8::Value>();
      const std::uint64_t untied = UnbindCount();
      typename Arg<T>::Stored stored = Arg<T>::From(call, value);
      if (UnbindCount() != untied) {
        self = &static_cast<Self&>(Unwrap(ClassOf<Self>::value, info.This()));
        Arg<T>::Refresh(stored, value);
      }
      F(*self, Arg<T>::Pass(stored));
    });
  }
};

}  // namespace member_detail

// A whole call's receiver after conversions that may have run script code:
// when anything was untied meanwhile (`untied`: UnbindCount() before them),
// it is found again from the call's receiver, else the call expires.
template <class Self>
Self& ReceiverAgain(Self& self, std::uint64_t untied, const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (UnbindCount() == untied) return self;
  return static_cast<Self&>(Unwrap(ClassOf<Self>::value, info.This()));
}

template <auto F>
inline constexpr v8::FunctionCallback Method = &member_detail::MethodOf<F>::Callback;
template <auto F>
inline constexpr v8::FunctionCallback WholeCall = &member_detail::WholeCallOf<F>::Callback;
template <auto F>
inline constexpr v8::FunctionCallback Getter = &member_detail::GetterOf<F>::Callback;
template <auto F>
inline constexpr v8::FunctionCallback Setter = &member_detail::SetterOf<F>::Callback;

}  // namespace js
