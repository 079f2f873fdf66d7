// Creation of entities from scripts: the `_new` of each pool, which is also
// its class's constructor, the colshape factories and the walk over the
// dummies of one type. Every argument is converted before anything is
// created; a conversion that throws ends the call with nothing created, and
// a creation the registry refuses (no id left) fails with its text.

#include <map>
#include <vector>

#include "server/scripting/NativeCall.h"
#include "server/scripting/ScriptArguments.h"
#include "server/scripting/ScriptMembers.h"
#include "server/scripting/ScriptPoolSupport.h"
#include "server/scripting/ScriptPools.h"
#include "server/scripting/ValueConversions.h"
#include "server/world/Blip.h"
#include "server/world/Checkpoint.h"
#include "server/world/Colshape.h"
#include "server/world/DummyEntity.h"
#include "server/world/EntityCreation.h"
#include "server/world/Marker.h"
#include "server/world/Object.h"
#include "server/world/Ped.h"
#include "server/world/Pickup.h"
#include "server/world/Player.h"
#include "server/world/TextLabel.h"
#include "server/world/Vehicle.h"

namespace qor {

namespace {

using v8::FunctionCallbackInfo;
using v8::Isolate;
using v8::Local;
using v8::Value;
using Vector = zavo::_vector3<float>;

// The arguments of one creation call with the conversions of its tables.
class CreationArgs {
 public:
  // Keeps a reference to the call info and takes the context current at that moment, so an
  // instance is valid only inside the callback that made it.
  explicit CreationArgs(const FunctionCallbackInfo<Value>& info)
      : info_(info), isolate_(info.GetIsolate()), context_(isolate_->GetCurrentContext()) {}

  int Count() const { return info_.Length(); }
  // Hands out the raw value without converting it, which lets a creation choose its form by type
  // before any conversion runs. An index past the last argument yields undefined.
  Local<Value> operator[](int i) const { return info_[i]; }
  std::uint32_t U32(int i) const { return pool::Uint32Of(context_, info_[i]); }
  std::uint8_t U8(int i) const { return pool::Uint8Of(context_, info_[i]); }
  std::int32_t I32(int i) const { return pool::Int32Of(context_, info_[i]); }
  float Float(int i) const { return pool::FloatOf(context_, info_[i]); }
  // A flag stays a byte here because several CreateEntity calls take it in that form; the ped
  // creation compares it with 0 to get a bool.
  std::uint8_t Flag(int i) const { return pool::FlagOf(isolate_, info_[i]); }
  Vector Vec(int i) const { return js::ToVector(isolate_, context_, info_[i]); }
  std::string Text(int i) const { return js::ToText(isolate_, info_[i]); }
  // Goes through the colour conversion and packs the result into one 32-bit number, unlike U32,
  // which would take the argument itself as the number.
  std::uint32_t Colour(int i) const { return js::ToColor(isolate_, context_, info_[i]).Packed(); }

  Isolate* isolate() const { return isolate_; }
  Local<v8::Context> context() const { return context_; }

 private:
  const FunctionCallbackInfo<Value>& info_;
  Isolate* isolate_;
  Local<v8::Context> context_;
};

// Runs a creation: `create` converts and creates (or returns null for a
// form it does not accept); the answer is the new entity's script object.
template <class T, class Create>
void RunCreation(const FunctionCallbackInfo<Value>& info, Create&& create) {
  // Everything runs inside RunMember, so a refused conversion or a failed creation becomes a
  // script Error instead of a C++ exception crossing the script engine's frame.
  js::RunMember(info.GetIsolate(), [&] {
    const CreationArgs args(info);
    // Taken before the first conversion: a getter or valueOf run by a conversion can untie
    // entities, and a count read after create would already include those and hide them from the
    // comparison.
    const std::uint64_t unbinds = js::UnbindCount();
    // A null from create leaves the return value unset and raises no error, so a call with an
    // unaccepted argument form ends quietly.
    if (T* entity = create(args)) pool::AnswerCreated(info, EntityRegistry<T>::Get().Storage(), entity, unbinds);
  });
}

// The variables of a dummy: flat (key, code, value) triples of an Array,
// later keys winning; a trailing incomplete triple is left out.
std::map<std::uint64_t, zavo::arg_t> DummyVariables(const CreationArgs& args, Local<Value> value) {
  std::map<std::uint64_t, zavo::arg_t> variables;
  // Null and undefined stand for no variables; any other value that is not an Array fails the
  // whole creation.
  if (value->IsNullOrUndefined()) return variables;
  if (!value->IsArray()) throw js::BadConversion("expected Array");
  Local<v8::Array> array = value.As<v8::Array>();
  Local<v8::Context> context = args.context();
  // The length is read again on each pass because reading an element can run a getter that changes
  // the array. With 7 elements the passes start at 0 and 3; at 6 the test 8 < 7 fails, so the last
  // element is left out.
  for (std::uint32_t off = 0; off + 2 < array->Length(); off += 3) {
    Local<Value> key = js::Checked(array->Get(context, off));
    // A key that yields no hash is filed under 0, so several such keys share one entry and the
    // last of them stays.
    const std::uint64_t hash = HashScriptKey(args.isolate(), context, key).value_or(0);
    // The code is read before the value because it is an input of the value's conversion below.
    const std::uint8_t code = pool::Uint8Of(context, js::Checked(array->Get(context, off + 1)));
    // A new cell for each triple, since the previous one was moved into the map.
    zavo::arg_t cell;
    ConvertScriptArgument(args.isolate(), context, js::Checked(array->Get(context, off + 2)), code, cell);
    variables[hash] = std::move(cell);
  }
  return variables;
}

// A colshape factory of `m` shape arguments, all Numbers; argument m is the
// dimension when the call has exactly m + 1 arguments.
template <int m, class Construct>
void RunColshapeFactory(const FunctionCallbackInfo<Value>& info, Construct&& construct) {
  // Shared by the five factories: m fixes both the number of leading Numbers and the place of the
  // optional dimension. The shape array lives only for this call, so construct must use its values
  // before returning.
  RunCreation<Colshape>(info, [&](const CreationArgs& a) -> Colshape* {
    if (a.Count() < m) return nullptr;
    float shape[m];
    for (int i = 0; i < m; ++i) {
      // A type check, not a conversion: a numeric string such as "5" is not accepted, and the
      // shape arguments never run script code. The refusal is silent, as with too few arguments.
      if (!a[i]->IsNumber()) return nullptr;
      shape[i] = static_cast<float>(a[i].As<v8::Number>()->Value());
    }
    // For m = 4, a call with 5 arguments takes argument 4 as the dimension; with 4 or with 6 and
    // more the dimension is 0 and the surplus is ignored.
    const std::uint32_t dimension = a.Count() == m + 1 ? a.U32(m) : 0;
    return construct(dimension, shape);
  });
}

void NewSphere(const FunctionCallbackInfo<Value>& info) {
  RunColshapeFactory<4>(info, [](std::uint32_t d, const float* s) {
    return Colshape::ConstructSphere(d, s[0], s[1], s[2], s[3]);
  });
}
void NewTube(const FunctionCallbackInfo<Value>& info) {
  // Five shape values, so a dimension is read only from a call with exactly six arguments.
  RunColshapeFactory<5>(info, [](std::uint32_t d, const float* s) {
    return Colshape::ConstructTube(d, s[0], s[1], s[2], s[3], s[4]);
  });
}
void NewCircle(const FunctionCallbackInfo<Value>& info) {
  // newCircle(1, 2, 3, 7) passes 1, 2, 3 as the shape and 7 as the dimension.
  RunColshapeFactory<3>(info, [](std::uint32_t d, const float* s) {
    return Colshape::ConstructCircle(d, s[0], s[1], s[2]);
  });
}
// Arguments 3, 4, 5 are the sizes along x, z and y; the shape takes x, y, z.
void NewCuboid(const FunctionCallbackInfo<Value>& info) {
  RunColshapeFactory<6>(info, [](std::uint32_t d, const float* s) {
    // The last two sizes change places: newCuboid(0, 0, 0, 10, 20, 30) constructs with 10, 30, 20.
    // Passing s[4] before s[5] would exchange height and depth for every script.
    return Colshape::ConstructCuboid(d, s[0], s[1], s[2], s[3], s[5], s[4]);
  });
}
void NewRectangle(const FunctionCallbackInfo<Value>& info) {
  RunColshapeFactory<4>(info, [](std::uint32_t d, const float* s) {
    return Colshape::ConstructRectangle(d, s[0], s[1], s[2], s[3]);
  });
}

// Calls the function once for every dummy of the type, in live-list order.
// The matching dummies' script objects are taken first: the function may
// destroy or create dummies, and one destroyed before its turn is skipped.
void ForEachByType(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  js::RunMember(isolate, [&] {
    // Any other argument count returns without an error and without calling the function.
    if (info.Length() != 2) return;
    Local<v8::Context> context = isolate->GetCurrentContext();
    // Converted as signed and then reinterpreted, so -1 becomes 4294967295. The dummy creation
    // treats its type the same way, which makes both sides match for negative numbers. This also
    // runs before the function check, so a failing type conversion is reported first.
    const auto type = static_cast<std::uint32_t>(pool::Int32Of(context, info[0]));
    if (!info[1]->IsFunction()) {
      // ThrowException only makes the exception pending and C++ execution continues, hence the
      // explicit return after it.
      isolate->ThrowException(v8::Exception::TypeError(js::NewString(isolate, "forEachByType: not a function")));
      return;
    }
    Local<v8::Function> function = info[1].As<v8::Function>();
    // These handles keep the script objects alive through the walk even when their entities are
    // destroyed meanwhile; raw entity pointers could not be checked afterwards without reading
    // them.
    std::vector<Local<Value>> matching;
    // The live list is walked to its end before the first call into the function, because a call
    // that creates or destroys dummies would change the list under the loop. Dummies without a
    // script object are passed over, and ones created during the walk are not visited.
    for (Entity* e : EntityRegistry<DummyEntity>::Get().Live())
      if (static_cast<DummyEntity*>(e)->GetDummyType() == type && e->scriptObject)
        matching.push_back(js::ScriptObjectOf(isolate, e));
    // The calls run in the context the function was created in, which need not be the current one.
    Local<v8::Context> own = function->GetCreationContextChecked();
    for (Local<Value> object : matching) {
      // Untying clears the object's fields, so a dummy destroyed by an earlier call no longer
      // unwraps and gives null here instead of an exception.
      if (js::TryUnwrap(js::ScriptClass::DummyEntity, object) == nullptr) continue;
      Local<Value> argv[] = {object};
      // An empty result means the function threw: the walk stops, the remaining dummies are not
      // visited and the pending exception reaches the caller. A returned value is ignored, so the
      // function cannot end the walk by returning false.
      if (function->Call(own, v8::Null(isolate), 1, argv).IsEmpty()) return;  // its exception goes on
    }
  });
}

}  // namespace

// Does nothing: calling it from a script creates no player and raises no error.
template <>
void ScriptPool<Player>::New(const FunctionCallbackInfo<Value>&) {}

// Also empty, since a colshape needs a shape; the factories registered by BindColshapeFactories
// create them.
template <>
void ScriptPool<Colshape>::New(const FunctionCallbackInfo<Value>&) {}

template <>
void ScriptPool<Vehicle>::New(const FunctionCallbackInfo<Value>& info) {
  RunCreation<Vehicle>(info, [](const CreationArgs& a) -> Vehicle* {
    // The count must match exactly; there are no defaults, and any other count creates nothing.
    if (a.Count() != 11) return nullptr;
    // Each argument gets its own statement because C++ leaves the evaluation order of function
    // arguments open. Written inside the CreateEntity call, the conversions, which can run script
    // code, could happen in any order.
    const std::uint32_t model = a.U32(0);
    const Vector position = a.Vec(1);
    // A plain number is a rotation about z alone: 90 becomes (0, 0, 90). Anything else must
    // convert to a vector.
    const Vector rotation =
        a[2]->IsNumber() ? Vector{0, 0, static_cast<float>(a[2].As<v8::Number>()->Value())} : a.Vec(2);
    const std::string plate = a.Text(3);
    const std::uint8_t alpha = a.U8(4);
    const std::uint8_t locked = a.Flag(5);
    const std::uint8_t engine = a.Flag(6);
    const std::uint8_t colourMode = a.U8(7);
    const std::uint32_t colour1 = a.U32(8);
    const std::uint32_t colour2 = a.U32(9);
    const std::uint32_t dimension = a.U32(10);
    return CreateEntity<Vehicle>(model, position, rotation, plate, alpha, locked, engine, colourMode, colour1,
                                 colour2, dimension);
  });
}

template <>
void ScriptPool<Object>::New(const FunctionCallbackInfo<Value>& info) {
  RunCreation<Object>(info, [](const CreationArgs& a) -> Object* {
    if (a.Count() != 5) return nullptr;
    const std::uint32_t model = a.U32(0);
    // Position and rotation both go through the vector conversion; unlike a vehicle's, an object's
    // rotation has no shorthand as a single number.
    const Vector position = a.Vec(1);
    const Vector rotation = a.Vec(2);
    const std::uint8_t alpha = a.U8(3);
    const std::uint32_t dimension = a.U32(4);
    return CreateEntity<Object>(model, position, rotation, alpha, dimension);
  });
}

// Without a rotation: exactly 3 arguments, or more with an Int32 amount in
// position 2; otherwise position 2 is the rotation.
template <>
void ScriptPool<Pickup>::New(const FunctionCallbackInfo<Value>& info) {
  RunCreation<Pickup>(info, [](const CreationArgs& a) -> Pickup* {
    if (a.Count() < 3) return nullptr;
    const std::uint32_t model = a.U32(0);
    const Vector position = a.Vec(1);
    // (model, position, 5, 2) gives amount 5 and dimension 2, while (model, position, rotation, 5)
    // gives amount 5 and dimension 0. IsInt32 tests without converting, so 2.5 in position 2 of a
    // longer call is treated as a rotation.
    if (a.Count() == 3 || a[2]->IsInt32()) {
      // The signed value is reinterpreted as unsigned, so an amount of -1 is passed on as
      // 4294967295.
      const auto amount = static_cast<std::uint32_t>(a.I32(2));
      const std::uint32_t dimension = a.Count() >= 4 ? a.U32(3) : 0;
      return CreateEntity<Pickup>(model, position, amount, dimension);
    }
    const Vector rotation = a.Vec(2);
    // At least four arguments are present here, as a call with three took the branch above, so
    // argument 3 exists.
    const auto amount = static_cast<std::uint32_t>(a.I32(3));
    const std::uint32_t dimension = a.Count() >= 5 ? a.U32(4) : 0;
    return CreateEntity<Pickup>(model, position, rotation, amount, dimension);
  });
}

template <>
void ScriptPool<Blip>::New(const FunctionCallbackInfo<Value>& info) {
  RunCreation<Blip>(info, [](const CreationArgs& a) -> Blip* {
    if (a.Count() != 10) return nullptr;
    const std::uint32_t sprite = a.U32(0);
    const Vector position = a.Vec(1);
    const std::string name = a.Text(2);
    const float scale = a.Float(3);
    const std::uint8_t colour = a.U8(4);
    const std::uint8_t alpha = a.U8(5);
    const float drawDistance = a.Float(6);
    const std::uint8_t shortRange = a.Flag(7);
    // Keeps the low 16 bits and reads them as signed: 4294967206 becomes 65446 and then -90, while
    // 40000 becomes -25536.
    const auto rotation = static_cast<std::int16_t>(static_cast<std::uint16_t>(a.U32(8)));
    const std::uint32_t dimension = a.U32(9);
    // The order differs from the script's: scale is argument 3 there but follows colour and alpha
    // here. Several neighbours are numbers that convert into one another, so a mix-up would
    // compile.
    return CreateEntity<Blip>(sprite, position, name, colour, alpha, scale, drawDistance, shortRange, rotation,
                              dimension);
  });
}

template <>
void ScriptPool<Checkpoint>::New(const FunctionCallbackInfo<Value>& info) {
  RunCreation<Checkpoint>(info, [](const CreationArgs& a) -> Checkpoint* {
    if (a.Count() != 7) return nullptr;
    const std::uint32_t type = a.U32(0);
    const Vector position = a.Vec(1);
    const float radius = a.Float(2);
    const Vector direction = a.Vec(3);
    // Takes a colour value and packs it, where the blip's colour is a plain byte and the text
    // label's a ready 32-bit number.
    const std::uint32_t colour = a.Colour(4);
    const std::uint8_t visible = a.Flag(5);
    const std::uint32_t dimension = a.U32(6);
    // Radius is the script's third argument but is passed after colour and visible.
    return CreateEntity<Checkpoint>(type, position, direction, colour, visible, radius, dimension);
  });
}

template <>
void ScriptPool<Marker>::New(const FunctionCallbackInfo<Value>& info) {
  RunCreation<Marker>(info, [](const CreationArgs& a) -> Marker* {
    if (a.Count() != 8) return nullptr;
    const std::uint32_t type = a.U32(0);
    const Vector position = a.Vec(1);
    const float scale = a.Float(2);
    const Vector rotation = a.Vec(3);
    const Vector direction = a.Vec(4);
    const std::uint32_t colour = a.Colour(5);
    const std::uint8_t visible = a.Flag(6);
    const std::uint32_t dimension = a.U32(7);
    // Scale moves from the script's third place to behind the colour; rotation and direction share
    // one type, so only their order tells them apart.
    return CreateEntity<Marker>(type, position, rotation, direction, colour, scale, visible, dimension);
  });
}

template <>
void ScriptPool<TextLabel>::New(const FunctionCallbackInfo<Value>& info) {
  RunCreation<TextLabel>(info, [](const CreationArgs& a) -> TextLabel* {
    if (a.Count() != 7) return nullptr;
    const Vector position = a.Vec(0);
    const std::string text = a.Text(1);
    const std::uint8_t lineOfSight = a.Flag(2);
    const std::uint8_t font = a.U8(3);
    const float drawDistance = a.Float(4);
    // Used as a number as it stands, without the colour conversion that checkpoints and markers
    // apply.
    const std::uint32_t colour = a.U32(5);
    const std::uint32_t dimension = a.U32(6);
    return CreateEntity<TextLabel>(position, text, colour, font, lineOfSight, drawDistance, dimension);
  });
}

// (type), (type, dimension when a Uint32), (type, variables, dimension);
// four or more arguments read the type alone.
template <>
void ScriptPool<DummyEntity>::New(const FunctionCallbackInfo<Value>& info) {
  RunCreation<DummyEntity>(info, [](const CreationArgs& a) -> DummyEntity* {
    if (a.Count() < 1) return nullptr;
    const auto type = static_cast<std::uint32_t>(a.I32(0));
    std::map<std::uint64_t, zavo::arg_t> variables;
    std::uint32_t dimension = 0;
    // With two arguments, a second one that is not a Uint32 is ignored without an error and the
    // dimension stays 0; it is not read as variables.
    if (a.Count() == 2 && a[1]->IsUint32()) dimension = a.U32(1);
    if (a.Count() == 3) {
      // Null or undefined is accepted here and gives no variables, so a script can set a dimension
      // through the three-argument form alone.
      variables = DummyVariables(a, a[1]);
      dimension = a.U32(2);
    }
    return CreateEntity<DummyEntity>(type, variables, dimension);
  });
}

// Flags B, C and D are the ped's flag bits 2, 1 and 3.
template <>
void ScriptPool<Ped>::New(const FunctionCallbackInfo<Value>& info) {
  RunCreation<Ped>(info, [](const CreationArgs& a) -> Ped* {
    if (a.Count() != 8) return nullptr;
    const std::uint32_t model = a.U32(0);
    const Vector position = a.Vec(1);
    // A heading that is not a number silently becomes 0, whereas the vehicle's rotation would go
    // on to the vector conversion.
    const float heading = a[2]->IsNumber() ? static_cast<float>(a[2].As<v8::Number>()->Value()) : 0.0f;
    const bool controllable = a.Flag(3) != 0;
    const bool flagB = a.Flag(4) != 0;
    const bool flagC = a.Flag(5) != 0;
    const bool flagD = a.Flag(6) != 0;
    const std::uint32_t dimension = a.U32(7);
    // The heading stands between flags C and D in this call; bool and float convert into each
    // other implicitly, so a changed order would go unnoticed by the compiler.
    return CreateEntity<Ped>(model, position, controllable, flagB, flagC, heading, flagD, dimension);
  });
}

// Maps a class to the New of its pool. Player and Colshape get callbacks that do nothing, so null
// is left for Entity, which has no pool here; callers must be ready for it.
v8::FunctionCallback CreationCallbackOf(js::ScriptClass id) {
  switch (id) {
    case js::ScriptClass::Player: return &ScriptPool<Player>::New;
    case js::ScriptClass::Vehicle: return &ScriptPool<Vehicle>::New;
    case js::ScriptClass::Object: return &ScriptPool<Object>::New;
    case js::ScriptClass::Pickup: return &ScriptPool<Pickup>::New;
    case js::ScriptClass::Blip: return &ScriptPool<Blip>::New;
    case js::ScriptClass::Checkpoint: return &ScriptPool<Checkpoint>::New;
    case js::ScriptClass::Marker: return &ScriptPool<Marker>::New;
    case js::ScriptClass::Colshape: return &ScriptPool<Colshape>::New;
    case js::ScriptClass::TextLabel: return &ScriptPool<TextLabel>::New;
    case js::ScriptClass::DummyEntity: return &ScriptPool<DummyEntity>::New;
    case js::ScriptClass::Ped: return &ScriptPool<Ped>::New;
    case js::ScriptClass::Entity: break;
  }
  // Reached for Entity and for a value outside the enumeration.
  return nullptr;
}

// Adds the walk to the pool object it is given; the other two parameters are unused, and the
// signature is the same as that of BindColshapeFactories.
void BindDummyWalk(Local<v8::Object> pool, node::Environment*, Isolate*) {
  DefinePoolFunction(pool, "forEachByType", ForEachByType);
}

void BindColshapeFactories(Local<v8::Object> pool, node::Environment*, Isolate*) {
  DefinePoolFunction(pool, "newSphere", NewSphere);
  DefinePoolFunction(pool, "newTube", NewTube);
  DefinePoolFunction(pool, "newCircle", NewCircle);
  DefinePoolFunction(pool, "newCuboid", NewCuboid);
  DefinePoolFunction(pool, "newRectangle", NewRectangle);
}

}  // namespace qor
