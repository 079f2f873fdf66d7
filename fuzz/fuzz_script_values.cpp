// Script values as scripts hand them to the server: numbers (any bits),
// strings (UTF-8 and UTF-16, with NULs and lone surrogates), arrays, plain
// objects, BigInts, ArrayBuffers and typed arrays, symbols, functions, null
// and undefined, entity objects (live, destroyed, empty, or reached through
// the prototype chain), and hostile objects whose valueOf, toString, toJSON,
// getters or proxy traps throw, destroy an entity or replace the shared
// buffer. They go through every converter the script classes apply, the
// argument values of variables and client calls (both wire writers and the
// shared-buffer call), the script values of the resulting cells, the class
// members as a script calls them and the console report of a value thrown
// where no call caught it, inside one runtime that lives for the whole run,
// as in the server.
//
// Whatever the values, nothing crashes or touches memory it does not own,
// and the only C++ exceptions are the conversions' own refusals; a script
// exception is reported only while one is pending.
//
// The runtime must own the main thread (it calls back into the server), so
// this target has its own main and runs libFuzzer from inside the runtime.

#include <node.h>
#include <v8.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "GameServer.h"
#include "raknet/BitStream.h"
#include "server/PluginManager.h"
#include "server/scripting/ArgumentConversion.h"
#include "server/scripting/Embedding.h"
#include "server/scripting/EntityClasses.h"
#include "server/scripting/EventHandler.h"
#include "server/scripting/Modules.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/ReportException.h"
#include "server/scripting/Runtime.h"
#include "server/scripting/ScriptArguments.h"
#include "server/scripting/ScriptClasses.h"
#include "server/scripting/SharedBuffer.h"
#include "server/scripting/ValueConversions.h"
#include "server/world/DummyEntity.h"
#include "server/world/Object.h"

extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const std::uint8_t*, std::size_t));

// The runtime is never torn down while the fuzzer runs (libFuzzer ends the
// process from inside it), so the runtime's own heap is never freed; only
// allocations made inside libnode are left out of the leak check.
extern "C" const char* __lsan_default_suppressions() { return "leak:libnode.so\n"; }

namespace {

using v8::Local;
using v8::Value;

constexpr std::size_t kMaxValues = 24;
constexpr int kMaxDepth = 4;
constexpr int kMaxSteps = 160;
constexpr std::uint16_t kInputPlayer = fuzz::kJoinedPlayers;  // joined per input, released by Reset

void Check(bool ok) {
  if (!ok) std::abort();
}

// Builders of values the plain API cannot make; (kind, value, entity).
constexpr char kHostileSource[] = R"JS((function (kind, value, entity) {
  const boom = (what) => { throw new Error(what); };
  const destroy = () => { if (entity && typeof entity.destroy === 'function') entity.destroy(); };
  switch (kind) {
    case 0: return { valueOf() { boom('valueOf'); } };
    case 1: return { valueOf() { boom('valueOf'); }, toString() { boom('toString'); } };
    case 2: return { get x() { boom('x'); }, y: 1, z: 2 };
    case 3: return { toJSON() { boom('toJSON'); } };
    case 4: return { toJSON() { return undefined; } };
    case 5: { const c = { a: value }; c.self = c; return c; }
    case 6: return new Proxy({}, { get() { boom('get'); }, has() { boom('has'); }, ownKeys() { boom('keys'); },
                                   getOwnPropertyDescriptor() { boom('descriptor'); }, getPrototypeOf() { boom('proto'); } });
    case 7: { const a = [1, value, 3]; Object.defineProperty(a, 1, { get() { boom('index'); } }); return a; }
    case 8: return { valueOf() { destroy(); return 7; }, toString() { destroy(); return 'x'; },
                     toJSON() { destroy(); return 1; } };
    case 9: { const a = [value, 2, 3, 4]; Object.defineProperty(a, 0, { get() { destroy(); return value; } }); return a; }
    case 10: return { valueOf() { __setupAB(new ArrayBuffer(16)); return 1; },
                      toString() { __setupAB(new ArrayBuffer(16)); return 'x'; },
                      toJSON() { __setupAB(new ArrayBuffer(16)); return 2; } };
    case 11: return [Symbol('s'), value];
    case 12: return new Float32Array([1.5, -2, 3, 4]);
    case 13: return function () {};
    case 14: return Object.create(value !== null && (typeof value === 'object' || typeof value === 'function') ? value : null);
    case 15: return Object.create(qor.Player.prototype);  // what a class function makes without an entity
    case 16: { const a = []; a.length = typeof value === 'number' ? (value >>> 0) % 65536 : 3; return a; }
    case 17: return { x: value, y: value, z: value, 0: value, 1: value, 2: value, 3: value };
    case 18: return new DataView(new ArrayBuffer(12));
    case 19: return new Uint8Array(new SharedArrayBuffer(8));
    case 20: return new Date(0);
    case 21: return { get x() { destroy(); return 1; }, y: 2, z: 3 };
    default: return Object.freeze([value, value]);
  }
}))JS";
constexpr int kHostileKinds = 23;

const char* const kMembers[] = {"destroy",    "dist",         "distSquared", "__id",        "dimension",
                                "__type",     "__typeInt",    "getPosition", "getPositionSlow", "setPosition",
                                "rotation",   "model",        "alpha",       "velocity",    "getVariable",
                                "_setVariable", "getOwnVariable", "_setOwnVariable", "dummyType", "position"};

const js::ScriptClass kClasses[] = {js::ScriptClass::Entity,  js::ScriptClass::Player, js::ScriptClass::Vehicle,
                                    js::ScriptClass::Object,  js::ScriptClass::Ped,    js::ScriptClass::Checkpoint,
                                    js::ScriptClass::Colshape, js::ScriptClass::DummyEntity};

// The one runtime's world: the fuzzing game server with the scripts' event
// handler and classes, players 0-3, a vehicle, a ped, a checkpoint and a
// colshape that stay, and per input a player in slot 4, an object and a
// dummy that scripts may change and destroy.
class Harness {
 public:
  explicit Harness(v8::Isolate* isolate) : isolate_(isolate) {
    // Bad conversions print a console line; the fuzzer's own lines go to
    // standard error.
    Check(std::freopen("/dev/null", "w", stdout) != nullptr);
    std::cout.setstate(std::ios::badbit);
    v8::HandleScope scope(isolate_);
    Local<v8::Context> context = isolate_->GetCurrentContext();
    qor::PluginManager::GetInstance()->AddEventHandler(&js::EventHandler::GetInstance());
    Global(context, "__setupQOR", js::SetupModules);
    Global(context, "__setupAB", qor::SetupArrayBuffer);
    Global(context, "__writeScript", WriteScriptCall);
    Global(context, "__writeShared", WriteSharedCall);
    Run(context, Bootstrap());
    kept_ = qor::ScriptSharedBuffer::Get();
    Check(kept_.data != nullptr);
    hostile_.Reset(isolate_, Run(context, kHostileSource).As<v8::Function>());
    fuzz::GameServer& server = fuzz::GameServer::Get();
    server.JoinPlayers();
    for (int kind = 1; kind <= 10; ++kind) {
      const qor::KindRegistry& registry = qor::KindRegistry::Of(static_cast<qor::entity_t>(kind));
      for (qor::Entity* e : registry.Live()) lasting_.emplace_back(isolate_, js::ScriptObjectOf(isolate_, e));
    }
  }

  int RunOne(const std::uint8_t* data, std::size_t size) {
    v8::HandleScope scope(isolate_);
    Local<v8::Context> context = isolate_->GetCurrentContext();
    fuzz::Input in(data, size);
    BeginInput(context);
    std::vector<Local<Value>> values;
    for (int step = 0; step < kMaxSteps && !in.Empty(); ++step) {
      const std::uint8_t op = in.Byte();
      if (op % 2 == 0 || values.empty()) {
        if (values.size() == kMaxValues) values.erase(values.begin());
        values.push_back(MakeValue(context, in, 0, values));
      } else {
        Apply(context, in, values, op >> 1);
      }
    }
    EndInput();
    return 0;
  }

 private:
  static std::string Bootstrap() {
    std::FILE* file = std::fopen(ZAVO_SOURCE_DIR "/server/scripting/bin/bt.js", "rb");
    Check(file != nullptr);
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
    std::fclose(file);
    return text;
  }

  void Global(Local<v8::Context> context, const char* name, v8::FunctionCallback callback) {
    context->Global()
        ->Set(context, js::NewString(isolate_, name),
              v8::FunctionTemplate::New(isolate_, callback)->GetFunction(context).ToLocalChecked())
        .Check();
  }

  Local<Value> Run(Local<v8::Context> context, std::string_view source) {
    v8::EscapableHandleScope scope(isolate_);
    v8::TryCatch caught(isolate_);
    Local<v8::Script> script = v8::Script::Compile(context, js::NewString(isolate_, source)).ToLocalChecked();
    Local<Value> result;
    if (!script->Run(context).ToLocal(&result)) {
      v8::String::Utf8Value text(isolate_, caught.Exception());
      std::fprintf(stderr, "setup script threw: %s\n", *text != nullptr ? *text : "?");
      std::abort();
    }
    return scope.Escape(result);
  }

  // The conversions' refusals become script errors, as a member's do; any
  // other C++ exception is a finding (it must not cross the engine's frames).
  template <class Body>
  static void Native(v8::Isolate* isolate, Body&& body) {
    try {
      body();
    } catch (const js::ScriptThrown&) {
    } catch (const std::invalid_argument& e) {  // BadConversion, and "expected HeadOverlay"
      js::ThrowError(isolate, e.what());
    } catch (const js::ExpiredObject& e) {
      js::ThrowError(isolate, e.what());
    } catch (const std::length_error& e) {  // a binary value no count holds
      Check(std::strcmp(e.what(), qor::kBinaryTooLongText) == 0);
      js::ThrowError(isolate, e.what());
    }
  }

  // __writeScript(count, ...values and codes): the client call writer.
  static void WriteScriptCall(const v8::FunctionCallbackInfo<Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    Native(isolate, [&info, isolate] {
      Local<v8::Context> context = isolate->GetCurrentContext();
      const int count = static_cast<int>(info[0]->Uint32Value(context).FromMaybe(0) % 8);
      RakNet::BitStream out;
      qor::WriteScriptArguments(out, info, context, std::min(count, (info.Length() - 1) / 2), 1);
    });
  }

  // __writeShared(...values): the event call the shared buffer describes.
  static void WriteSharedCall(const v8::FunctionCallbackInfo<Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    Native(isolate, [&info, isolate] {
      qor::SharedBufferCall call;
      if (!call.Take()) return;
      RakNet::BitStream out;
      qor::WriteSharedBufferArguments(out, info, isolate->GetCurrentContext(), call, 0);
    });
  }

  void BeginInput(Local<v8::Context> context) {
    using zavo::_vector3;
    fuzz::GameServer::Get().JoinPlayers();
    inputPlayer_ = qor::CreateEntity<qor::Player>(kInputPlayer, std::string("input"), std::string("club"),
                                                  std::string("serial"), std::uint64_t{kInputPlayer},
                                                  fuzz::GameServer::Get().AddressOf(kInputPlayer).ToString(false),
                                                  std::uint16_t{0}, false, std::uint8_t{0});
    object_ = qor::CreateEntity<qor::Object>(0x1234u, _vector3<float>{1, 2, 3}, _vector3<float>{}, std::uint8_t{255}, 0u);
    dummy_ = qor::CreateEntity<qor::DummyEntity>(7u, std::map<std::uint64_t, zavo::arg_t>{}, 0u);
    objectId_ = object_->GetId();
    dummyId_ = dummy_->GetId();
    (void)context;
    // Kept past a destroy: the script's view of an entity that is gone.
    staleObject_ = std::move(inputObject_);
    inputObject_.Reset(isolate_, js::ScriptObjectOf(isolate_, object_));
  }

  void EndInput() {
    // What the input's script code left behind: the shared buffer it may
    // have replaced, the object and dummy it may have destroyed.
    qor::ScriptSharedBuffer::Get() = kept_;
    for (auto [kind, id] : {std::pair{qor::entity_t::Object, objectId_}, std::pair{qor::entity_t::DummyEntity, dummyId_}}) {
      qor::KindRegistry& registry = qor::KindRegistry::Of(kind);
      if (qor::Entity* e = registry.At(id); e != nullptr && !e->IsDestroyed()) e->DestroyEntity();
    }
    fuzz::GameServer::Get().Reset();
    isolate_->PerformMicrotaskCheckpoint();
  }

  // The per-input entities' script objects, or a lasting entity's.
  Local<Value> EntityValue(std::uint8_t pick) {
    switch (pick % 5) {
      case 0: return inputObject_.Get(isolate_);
      case 4: return staleObject_.IsEmpty() ? v8::Null(isolate_).As<Value>() : staleObject_.Get(isolate_);
      case 1: return js::ScriptObjectOf(isolate_, Live(qor::entity_t::DummyEntity, dummyId_));
      case 2: return js::ScriptObjectOf(isolate_, Live(qor::entity_t::Player, kInputPlayer));
      default: return Local<Value>::New(isolate_, lasting_[pick / 5 % lasting_.size()]);
    }
  }
  static const qor::Entity* Live(qor::entity_t kind, std::uint16_t id) {
    const qor::Entity* e = qor::KindRegistry::Of(kind).At(id);
    return e != nullptr && !e->IsDestroyed() ? e : nullptr;
  }

  Local<Value> MakeValue(Local<v8::Context> context, fuzz::Input& in, int depth, const std::vector<Local<Value>>& made) {
    const std::uint8_t kind = in.Byte();
    switch (depth >= kMaxDepth ? kind % 8 : kind % 15) {
      case 0: return v8::Undefined(isolate_);
      case 1: return v8::Null(isolate_);
      case 2: return v8::Boolean::New(isolate_, in.Bool());
      case 3: {
        const std::uint64_t bits = in.U32() | static_cast<std::uint64_t>(in.U32()) << 32;
        double number;
        std::memcpy(&number, &bits, sizeof number);
        return v8::Number::New(isolate_, number);
      }
      case 4: return v8::Integer::New(isolate_, static_cast<std::int16_t>(in.U16()));
      case 5: {
        const auto bytes = in.Bytes(in.Byte());
        return v8::String::NewFromUtf8(isolate_, reinterpret_cast<const char*>(bytes.data()), v8::NewStringType::kNormal,
                                       static_cast<int>(bytes.size()))
            .ToLocalChecked();
      }
      case 6: {
        const auto bytes = in.Bytes(in.Byte() & 0xFE);
        std::vector<std::uint16_t> units(bytes.size() / 2);
        if (!units.empty()) std::memcpy(units.data(), bytes.data(), units.size() * 2);
        return v8::String::NewFromTwoByte(isolate_, units.data(), v8::NewStringType::kNormal,
                                          static_cast<int>(units.size()))
            .ToLocalChecked();
      }
      case 7: {
        if (made.empty()) return v8::Undefined(isolate_);
        return made[in.Byte() % made.size()];
      }
      case 8: {
        const int n = in.Byte() % 6;
        std::vector<Local<Value>> elements;
        for (int i = 0; i < n; ++i) elements.push_back(MakeValue(context, in, depth + 1, made));
        return v8::Array::New(isolate_, elements.data(), elements.size());
      }
      case 9: {
        static const char* const kKeys[] = {"x", "y", "z", "0", "1", "2", "length", "valueOf", "toString", "toJSON"};
        Local<v8::Object> object = v8::Object::New(isolate_);
        const int n = in.Byte() % 5;
        for (int i = 0; i < n; ++i) {
          Local<v8::String> key = js::NewString(isolate_, kKeys[in.Byte() % std::size(kKeys)]);
          object->Set(context, key, MakeValue(context, in, depth + 1, made)).Check();
        }
        return object;
      }
      case 10: {
        const bool negative = in.Bool();
        const int words = 1 + in.Byte() % 2;
        std::uint64_t w[2] = {in.U32() | static_cast<std::uint64_t>(in.U32()) << 32,
                              in.U32() | static_cast<std::uint64_t>(in.U32()) << 32};
        return v8::BigInt::NewFromWords(context, negative ? 1 : 0, words, w).ToLocalChecked();
      }
      case 11: {
        // Up to 65535 bytes, or just over what a message can carry.
        const std::uint16_t pick = in.U16();
        const std::size_t length = pick >= 0xFFF0 ? 65536 + (pick & 3) : pick % 300;
        Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate_, length);
        const auto bytes = in.Bytes(std::min<std::size_t>(length, 64));
        if (!bytes.empty()) std::memcpy(buffer->Data(), bytes.data(), bytes.size());
        return buffer;
      }
      case 12: return v8::Symbol::New(isolate_, js::NewString(isolate_, "fuzz"));
      case 13: return EntityValue(in.Byte());
      default: {
        const int hostile = in.Byte() % kHostileKinds;
        Local<Value> args[] = {v8::Integer::New(isolate_, hostile), MakeValue(context, in, depth + 1, made),
                               EntityValue(in.Byte())};
        v8::TryCatch caught(isolate_);
        Local<Value> value;
        if (!hostile_.Get(isolate_)->Call(context, v8::Undefined(isolate_), 3, args).ToLocal(&value))
          return v8::Undefined(isolate_);
        return value;
      }
    }
  }

  Local<Value> Pick(fuzz::Input& in, const std::vector<Local<Value>>& values) {
    return values[in.Byte() % values.size()];
  }

  void Apply(Local<v8::Context> context, fuzz::Input& in, std::vector<Local<Value>>& values, std::uint8_t action) {
    v8::TryCatch caught(isolate_);
    try {
      Convert(context, in, values, action);
    } catch (const js::ScriptThrown&) {
      Check(caught.HasCaught());  // a script's exception is reported only while pending
    } catch (const std::invalid_argument&) {  // BadConversion, and "expected HeadOverlay"
    } catch (const js::ExpiredObject&) {
    } catch (const std::length_error& e) {  // a binary value no count holds
      Check(std::strcmp(e.what(), qor::kBinaryTooLongText) == 0);
    }
  }

  void Convert(Local<v8::Context> context, fuzz::Input& in, std::vector<Local<Value>>& values, std::uint8_t action) {
    const Local<Value> value = Pick(in, values);
    switch (action % 10) {
      case 0:
        switch (in.Byte() % 8) {
          case 0: js::ToInt32(value); break;
          case 1: js::ToUint32(value); break;
          case 2: js::ToUint16(value); break;
          case 3: js::ToUint8(value); break;
          case 4: js::ToFloat(value); break;
          case 5: js::ToBool(value); break;
          case 6: js::ToText(isolate_, value); break;
          default: js::ToUint32Of(context, value); break;
        }
        break;
      case 1:
        switch (in.Byte() % 9) {
          case 0: js::ToVector(isolate_, context, value); break;
          case 1: js::ToColor(isolate_, context, value); break;
          case 2: js::ToHeadOverlay(isolate_, context, value); break;
          case 3: js::ToTextList(isolate_, context, value); break;
          case 4: js::ToNumberList(isolate_, context, value); break;
          case 5: js::PlayerListToScript(isolate_, js::ToPlayerList(isolate_, context, value)); break;
          case 6: js::EntityToScript(isolate_, &js::ToEntity(kClasses[in.Byte() % std::size(kClasses)], value)); break;
          case 7: js::EntityToScript(isolate_, js::ToOptionalEntity(kClasses[in.Byte() % std::size(kClasses)], value)); break;
          default:
            if (value->IsString()) js::ModelHashOf(isolate_, value.As<v8::String>());
            break;
        }
        break;
      case 2: {
        // A value stored as a variable and read back.
        zavo::arg_t cell;
        qor::ConvertScriptArgument(isolate_, context, value, in.Byte(), cell);
        values.push_back(qor::ArgumentToScriptValue(isolate_, context, cell, in.Bool()));
        values.push_back(js::CellToScriptValue(isolate_, cell));
        if (values.size() > kMaxValues) values.erase(values.begin(), values.begin() + 2);
        break;
      }
      case 3: {
        RakNet::BitStream out;
        qor::WriteScriptArgument(isolate_, context, value, in.Byte(), out);
        break;
      }
      case 4: {
        std::uint8_t slot[16];
        const auto bytes = in.Bytes(sizeof slot);
        std::memset(slot, 0, sizeof slot);
        if (!bytes.empty()) std::memcpy(slot, bytes.data(), bytes.size());
        RakNet::BitStream out;
        qor::WriteSharedBufferArgument(isolate_, context, value, slot, in.Byte(), out);
        break;
      }
      case 5: qor::HashScriptKey(isolate_, context, value); break;
      case 6: CallMember(context, in, values, value); break;
      case 7: CallNative(context, in, values, "__writeScript", 1 + in.Byte() % 8); break;
      case 8: {
        // The value thrown, or rejected, where no call of the server caught
        // it; the console is left out, the report's reading is what counts.
        std::streambuf* console = std::cout.rdbuf(nullptr);
        js::ReportUncaught(isolate_, value, "fuzz", value);
        std::cout.rdbuf(console);
        std::cout.clear();
        break;
      }
      default: {
        // An event call laid out in the shared buffer: hash, count, codes, slots.
        // A script may have replaced the buffer with a smaller one (even an
        // empty one): the layout is written only as far as it fits, and the
        // server must cope with the rest missing.
        const qor::ScriptSharedBuffer& shared = qor::ScriptSharedBuffer::Get();
        const auto put = [&shared](std::size_t at, const void* from, std::size_t count) {
          if (count != 0 && at < shared.length) std::memcpy(shared.data + at, from, std::min<std::size_t>(count, shared.length - at));
        };
        const std::uint32_t count = in.Bool() ? in.U32() : in.Byte() % 6;
        const std::uint8_t zeros[8] = {};
        put(0, zeros, sizeof zeros);
        put(8, &count, 4);
        const std::uint32_t n = std::min<std::uint32_t>(count, 6);
        for (std::uint32_t i = 0; i < n; ++i) {
          const std::uint8_t code = in.Byte();
          put(12 + i, &code, 1);
        }
        const std::size_t slots = (n + 19) / 8 * 8;
        const auto bytes = in.Bytes(16 * n);
        put(slots, bytes.data(), bytes.size());
        CallNative(context, in, values, "__writeShared", in.Byte() % 7);
        break;
      }
    }
  }

  // A member of a class called (or a property read or set) as a script does,
  // on an entity's object or on any value as the receiver.
  void CallMember(Local<v8::Context> context, fuzz::Input& in, const std::vector<Local<Value>>& values,
                  Local<Value> receiver) {
    if (in.Bool()) receiver = EntityValue(in.Byte());
    const std::string_view name = kMembers[in.Byte() % std::size(kMembers)];
    // Every member is found on an object of a class that has it (a foreign
    // receiver borrows it from there).
    const qor::Entity* owner = Live(qor::entity_t::Player, kInputPlayer);
    if (name == "destroy" || name == "rotation" || name == "getPositionSlow") owner = Live(qor::entity_t::Vehicle, 0);
    if (name == "dummyType") owner = Live(qor::entity_t::DummyEntity, dummyId_);
    Local<Value> holder = js::ScriptObjectOf(isolate_, owner);
    Local<v8::Object> d;
    Local<v8::String> key = js::NewString(isolate_, name);
    for (int hop = 0; hop < 2 && holder->IsObject() && d.IsEmpty(); ++hop) {
      Local<Value> descriptor;
      if (holder.As<v8::Object>()->GetOwnPropertyDescriptor(context, key).ToLocal(&descriptor) && descriptor->IsObject())
        d = descriptor.As<v8::Object>();
      holder = holder.As<v8::Object>()->GetPrototype();
    }
    if (d.IsEmpty()) return;
    Local<Value> function;
    const char* access = in.Bool() ? "set" : "get";
    for (const char* part : {"value", access}) {
      Local<Value> found = d->Get(context, js::NewString(isolate_, part)).ToLocalChecked();
      if (found->IsFunction()) {
        function = found;
        break;
      }
    }
    if (function.IsEmpty()) return;
    std::vector<Local<Value>> args;
    const int n = in.Byte() % 5;
    for (int i = 0; i < n; ++i) args.push_back(Pick(in, values));
    (void)function.As<v8::Function>()->Call(context, receiver, static_cast<int>(args.size()), args.data());
  }

  void CallNative(Local<v8::Context> context, fuzz::Input& in, const std::vector<Local<Value>>& values,
                  const char* name, int n) {
    Local<v8::Function> function =
        context->Global()->Get(context, js::NewString(isolate_, name)).ToLocalChecked().As<v8::Function>();
    std::vector<Local<Value>> args;
    for (int i = 0; i < n; ++i) args.push_back(Pick(in, values));
    (void)function->Call(context, v8::Undefined(isolate_), static_cast<int>(args.size()), args.data());
  }

  v8::Isolate* isolate_;
  qor::ScriptSharedBuffer kept_;
  v8::Global<v8::Function> hostile_;
  v8::Global<Value> inputObject_;
  v8::Global<Value> staleObject_;
  std::vector<v8::Global<Value>> lasting_;
  qor::Player* inputPlayer_ = nullptr;
  qor::Object* object_ = nullptr;
  qor::DummyEntity* dummy_ = nullptr;
  std::uint16_t objectId_ = 0;
  std::uint16_t dummyId_ = 0;
};

Harness* g_harness = nullptr;

int RunOne(const std::uint8_t* data, std::size_t size) { return g_harness->RunOne(data, size); }

}  // namespace

int main(int argc, char** argv) {
  // The runtime gets an empty script of its own; the fuzzer's options stay
  // with the fuzzer.
  const std::vector<std::string> args{argc > 0 ? argv[0] : "fuzz_script_values", "--eval", ""};
  int result = 1;
  js::StartRuntime(args, [&](v8::Isolate* isolate, node::MultiIsolatePlatform*, node::Environment*) {
    js::SetCurrentIsolate(isolate);
    static Harness harness(isolate);
    g_harness = &harness;
    result = LLVMFuzzerRunDriver(&argc, &argv, &RunOne);
  });
  return result;
}
