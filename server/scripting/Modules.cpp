/*
 * Builds the object that scripts receive from the setup call and fills it with the version,
 * hashing, network and configuration modules. SetupModules makes an empty object, lets each Create
 * function define one read-only property on it, then has the events object and the entity classes
 * added. The game state is set up last and once per process, while the module object is new on
 * each call. Native functions that reach into the server run inside GuardNative, so a C++
 * exception arrives in the script as an Error.
 */
#include "server/scripting/Modules.h"

#include <v8.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "raknet/RakPeer.h"
#include "server/GameLayer.h"
#include "server/ServerConfig.h"
#include "server/network/Network.h"
#include "server/network/SyncCache.h"
#include "server/common/NameHash.h"
#include "server/network/SendQueues.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/Runtime.h"
#include "server/world/Player.h"
#include "server/world/World.h"

namespace js {

namespace {

using v8::FunctionCallbackInfo;
using v8::Isolate;
using v8::Local;
using v8::Value;

constexpr char kVersion[] = "1.1";

// Scripts can neither assign nor (in strict code) silently fail to assign.
void DefineReadOnly(Local<v8::Object> target, const char* name, Local<Value> value) {
  Isolate* isolate = target->GetIsolate();
  // Check ends the process if the definition fails, so this is meant for fresh objects, where the
  // name is still free.
  target->DefineOwnProperty(isolate->GetCurrentContext(), NewString(isolate, name), value, v8::ReadOnly).Check();
}

void DefineFunction(Local<v8::Object> target, const char* name, v8::FunctionCallback native) {
  Isolate* isolate = target->GetIsolate();
  Local<v8::Context> context = isolate->GetCurrentContext();
  DefineReadOnly(target, name, v8::FunctionTemplate::New(isolate, native)->GetFunction(context).ToLocalChecked());
}

// Hashes the UTF-8 bytes of the argument's string form. A call without arguments therefore hashes
// the text "undefined", and the number 12 hashes like the string "12".
void XxHash64(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  Local<Value> value = info.Length() > 0 ? info[0] : v8::Undefined(isolate).As<Value>();
  Local<v8::String> text;
  if (!value->ToString(isolate->GetCurrentContext()).ToLocal(&text)) return;  // the conversion's exception goes on
  const v8::String::Utf8Value bytes(isolate, text);
  // The length is passed along, so a NUL inside the text is hashed too and does not end it.
  const std::uint64_t hash = qor::NameHashRt({*bytes, static_cast<std::size_t>(bytes.length())});
  // A BigInt, because a script Number holds integers exactly only up to 2^53 and would round most
  // 64-bit hashes.
  info.GetReturnValue().Set(v8::BigInt::NewFromUnsigned(isolate, hash));
}

// Anything but exactly one Boolean is ignored without an error; truthy values such as 1 are not
// converted.
void SetSyncCompressionEnabled(const FunctionCallbackInfo<Value>& info) {
  if (info.Length() != 1 || !info[0]->IsBoolean()) return;
  GuardNative(info.GetIsolate(), [&] { qor::SetSyncCompressionEnabled(info[0]->IsTrue()); });
}

void SetMaxConnections(const FunctionCallbackInfo<Value>& info) {
  // IsInt32: an integral number in the signed 32-bit range, not -0.
  if (info.Length() != 1 || !info[0]->IsInt32()) return;
  // Compared as unsigned: a negative count means "as many as the server has slots".
  const auto wanted = static_cast<std::uint32_t>(info[0].As<v8::Int32>()->Value());
  GuardNative(info.GetIsolate(), [&] {
    const std::uint32_t slots = qor::GetServerConfig()->GetMaxPlayers();
    // With 100 slots, a wanted count of 50 stays 50, while -1 has become 4294967295 and gives 100.
    const std::uint32_t count = wanted < slots ? wanted : slots;
    if (RakNet::RakPeer* peer = qor::GetPeer()) peer->SetMaximumIncomingConnections(static_cast<std::uint16_t>(count));
  });
}

void StartBatch(const FunctionCallbackInfo<Value>& info) {
  GuardNative(info.GetIsolate(), [] { server::StartBatch(); });
}

void EndBatch(const FunctionCallbackInfo<Value>& info) {
  GuardNative(info.GetIsolate(), [] { server::EndBatch(); });
}

// An accessor, so each read of `tickCount` gives the current value and not the one from setup
// time.
void TickCount(Local<v8::Name>, const v8::PropertyCallbackInfo<Value>& info) {
  info.GetReturnValue().Set(v8::Integer::NewFromUnsigned(info.GetIsolate(), qor::GetTickCount()));
}

// What cannot be read (a folder, a file without read access) gives an empty
// text, as the server's own read does: the owner has already seen its error
// line, and the scripts start with an empty `config`.
std::string ReadConfigurationText() {
  const qor::ServerConfig* config = qor::GetServerConfig();
  if (config == nullptr) return {};
  try {
    std::ifstream in(config->GetPath());
    // The stream iterators copy the characters as they are, white space included. A file that does
    // not open yields an empty range and so an empty text.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  } catch (const std::exception&) {  // the stream's read error
    return {};
  }
}

// Set up once per process, however often the scripts ask for a module object.
void InitializeGameStateOnce() {
  static bool done = false;
  if (done) return;
  // Set before the work starts, so neither a nested call nor a call after a failed one runs the
  // set-up again.
  done = true;
  if (Runtime* runtime = Runtime::GetInstance()) runtime->Game().InitializeGameState();
}

}  // namespace

void CreateVersionsModule(Local<v8::Object> target) {
  Isolate* isolate = target->GetIsolate();
  Local<v8::Object> versions = v8::Object::New(isolate);
  DefineReadOnly(versions, "core", NewString(isolate, kVersion));
  DefineReadOnly(target, "versions", versions);
}

void CreateUtilModule(Local<v8::Object> target) {
  Local<v8::Object> util = v8::Object::New(target->GetIsolate());
  DefineFunction(util, "xxhash64", XxHash64);
  DefineReadOnly(target, "util", util);
}

void CreateNetworkModule(Local<v8::Object> target) {
  Isolate* isolate = target->GetIsolate();
  Local<v8::Object> network = v8::Object::New(isolate);
  DefineFunction(network, "setSyncCompressionEnabled", SetSyncCompressionEnabled);
  DefineFunction(network, "setMaxConnections", SetMaxConnections);
  DefineFunction(network, "startBatch", StartBatch);
  DefineFunction(network, "endBatch", EndBatch);
  network->SetAccessor(isolate->GetCurrentContext(), NewString(isolate, "tickCount"), TickCount).Check();
  DefineReadOnly(target, "network", network);
}

void CreateConfigModule(Local<v8::Object> target) {
  Isolate* isolate = target->GetIsolate();
  const std::string text = ReadConfigurationText();
  Local<v8::Context> context = target->GetCreationContextChecked();
  // Catches the SyntaxError of a malformed file, which would otherwise go on into the script that
  // asked for the modules.
  v8::TryCatch caught(isolate);
  Local<Value> parsed;
  Local<v8::String> source;
  // Either step can fail: the string when the text is too long for the engine, the parse when it
  // is not JSON, as with an empty text. What parses is taken as it is, so a file holding only 5
  // makes `config` the number 5.
  const bool ok = v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                          static_cast<int>(text.size()))
                      .ToLocal(&source) &&
                  v8::JSON::Parse(context, source).ToLocal(&parsed);
  if (!ok) {
    // A pending termination would stop the script despite the fallback object, so it is cancelled
    // first.
    if (isolate->IsExecutionTerminating()) isolate->CancelTerminateExecution();
    caught.Reset();
    parsed = v8::Object::New(isolate);
  }
  DefineReadOnly(target, "config", parsed);
}

void SetupModules(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  GuardNative(isolate, [&] {
    v8::HandleScope scope(isolate);
    Local<v8::Object> modules = v8::Object::New(isolate);
    CreateVersionsModule(modules);
    CreateUtilModule(modules);
    CreateNetworkModule(modules);
    CreateConfigModule(modules);
    CreateEventsObject(modules);
    qor::Player::Bind(modules);
    qor::World::Bind(modules);
    // Comes before the return value is set: if the set-up throws, the script gets the Error and no
    // module object.
    InitializeGameStateOnce();
    info.GetReturnValue().Set(modules);
  });
}

}  // namespace js
