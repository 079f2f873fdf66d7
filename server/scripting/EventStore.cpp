/*
 * Keeps the script functions registered for events, local events, procedures and commands, and
 * calls them. Registration goes through Register, which checks the arguments, to RegisterPair,
 * which appends to a list found by name hash, or by the text itself for commands. Calls take two
 * roads: EmitFromScript serves scripts and hands the first exception back to them, while CallList
 * serves native callers and keeps exceptions inside its own TryCatch. Clear empties the store but
 * leaves the event lists in place.
 */
#include "server/scripting/EventStore.h"

#include <vector>

#include "server/common/NameHash.h"
#include "server/scripting/EventNames.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/Runtime.h"
#include "server/scripting/ScratchValues.h"

namespace js {

namespace {

constexpr char kExpectedObject[] = "expected Object";
constexpr char kExpectedString[] = "expected String";

}  // namespace

EventStore& EventStore::Get() {
  static EventStore* store = new EventStore();  // its handles are released by Clear, not at exit
  return *store;
}

// The result has to equal NameHash of the same text, or a script's registration would miss the
// constants used by the emitters and the reserved set.
std::uint64_t HashScriptName(v8::Isolate* isolate, v8::Local<v8::String> name) {
  // Names are short: hashed from a stack copy of their UTF-8 bytes.
  char small[256];
  const int length = name->Utf8Length(isolate);
  // The length is in bytes and no terminator is written, so a name of exactly 256 bytes still fits
  // and 257 takes the heap copy below. A lone surrogate is written as the three-byte U+FFFD on
  // both paths, so both give the same hash.
  if (length <= static_cast<int>(sizeof small)) {
    name->WriteUtf8(isolate, small, length, nullptr, v8::String::NO_NULL_TERMINATION | v8::String::REPLACE_INVALID_UTF8);
    return qor::NameHashRt(std::string_view(small, static_cast<std::size_t>(length)));
  }
  v8::String::Utf8Value text(isolate, name);
  return qor::NameHashRt(std::string_view(*text, static_cast<std::size_t>(text.length())));
}

// Creates an empty list on first use. Lists sit behind unique_ptr, so they stay at their address
// when the map grows and moves its entries.
FunctionList& EventStore::ListOf(HashMap& map, std::uint64_t hash) {
  auto found = map.find(hash);
  if (found == map.end()) found = map.emplace(hash, std::make_unique<FunctionList>()).first;
  return *found->second;
}

// Always appends and looks for no duplicates: a function registered twice under one name is called
// twice.
void EventStore::RegisterPair(Target target, v8::Local<v8::String> name, v8::Local<v8::Function> function) {
  v8::Isolate* isolate = CurrentIsolate();
  if (target == Target::Command) {
    // Commands are kept by their exact UTF-16 text instead of a hash; Length counts UTF-16 units,
    // which is what the buffer needs.
    std::u16string text(static_cast<std::size_t>(name->Length()), u'\0');
    name->Write(isolate, reinterpret_cast<std::uint16_t*>(text.data()), 0, name->Length(),
                v8::String::NO_NULL_TERMINATION);
    auto found = commands_.find(text);
    if (found == commands_.end()) found = commands_.emplace(std::move(text), std::make_unique<FunctionList>()).first;
    found->second->emplace_back(isolate, function);
    return;
  }
  const std::uint64_t hash = HashScriptName(isolate, name);
  switch (target) {
    case Target::Event:
      // A normal event goes into both maps, so clients and the server can raise it. A reserved
      // name such as "playerJoin" is left out of remote_, where client events are looked up.
      if (!IsReservedEvent(hash)) ListOf(remote_, hash).emplace_back(isolate, function);
      ListOf(events_, hash).emplace_back(isolate, function);
      break;
    case Target::Procedure:
      ListOf(procedures_, hash).emplace_back(isolate, function);
      break;
    case Target::Local:
      ListOf(local_, hash).emplace_back(isolate, function);
      break;
    // Not reached, since commands returned above.
    case Target::Command:
      break;
  }
}

void EventStore::Register(Target target, const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  if (info.Length() == 0) return;
  // Only exactly two arguments of these types count as a name and function. A string with a
  // number, or with a third argument, drops to the object check and throws "expected Object",
  // because a string is a primitive.
  if (info.Length() == 2 && info[0]->IsString() && info[1]->IsFunction()) {
    RegisterPair(target, info[0].As<v8::String>(), info[1].As<v8::Function>());
    return;
  }
  if (!info[0]->IsObject()) {
    ThrowError(isolate, kExpectedObject);
    return;
  }
  // Table form: every enumerable string key, own and inherited, is checked
  // and every value read before anything is registered, so a refused key or
  // a throwing getter leaves the store as it was.
  v8::HandleScope scope(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> table = info[0].As<v8::Object>();
  v8::Local<v8::Array> keys;
  // Index keys are kept as numbers, so the string check below refuses them: { 5: f } or a
  // non-empty array throws "expected String".
  if (!table
           ->GetPropertyNames(context, v8::KeyCollectionMode::kIncludePrototypes,
                              static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE | v8::SKIP_SYMBOLS),
                              v8::IndexFilter::kIncludeIndices, v8::KeyConversionMode::kKeepNumbers)
           .ToLocal(&keys))
    return;
  const std::uint32_t count = keys->Length();
  std::vector<v8::Local<v8::String>> names;
  names.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    v8::Local<v8::Value> key;
    if (!keys->Get(context, i).ToLocal(&key)) return;
    if (!key->IsString()) {
      ThrowError(isolate, kExpectedString);
      return;
    }
    names.push_back(key.As<v8::String>());
  }
  std::vector<std::pair<v8::Local<v8::String>, v8::Local<v8::Function>>> pairs;
  pairs.reserve(names.size());
  for (v8::Local<v8::String> name : names) {
    v8::Local<v8::Value> value;
    if (!table->Get(context, name).ToLocal(&value)) return;  // a getter threw: the caller gets it
    // Values that are not functions are passed over without an error.
    if (value->IsFunction()) pairs.emplace_back(name, value.As<v8::Function>());
  }
  for (const auto& [name, function] : pairs) RegisterPair(target, name, function);
}

void EventStore::Add(const v8::FunctionCallbackInfo<v8::Value>& info) { Register(Target::Event, info); }
void EventStore::AddProc(const v8::FunctionCallbackInfo<v8::Value>& info) { Register(Target::Procedure, info); }
void EventStore::AddLocal(const v8::FunctionCallbackInfo<v8::Value>& info) { Register(Target::Local, info); }
void EventStore::AddCommand(const v8::FunctionCallbackInfo<v8::Value>& info) { Register(Target::Command, info); }

void EventStore::EmitFromScript(const HashMap& map, const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  if (info.Length() == 0) return;
  v8::HandleScope scope(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::String> name;
  // The name may be any value that converts to a string, so 5 raises the event "5".
  if (!info[0]->ToString(context).ToLocal(&name)) return;  // e.g. a Symbol: the caller gets the TypeError
  const FunctionList* list = Find(map, HashScriptName(isolate, name));
  if (list == nullptr) return;

  const int argc = info.Length() - 1;
  ScratchValues values(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) values.data()[i] = info[i + 1];

  // Every listener runs; the first exception then reaches the calling script.
  v8::Local<v8::Value> first;
  {
    // The TryCatch lives in an inner block so that it is gone before ThrowException below;
    // otherwise it would catch that exception itself.
    v8::TryCatch caught(isolate);
    v8::Local<v8::Value> receiver = v8::Null(isolate);
    const std::size_t count = list->size();
    // The count is taken before the first call, so a listener added during the pass waits for the
    // next one: with 3 listeners and one added, min(3, 4) stops at 3. Reading size() again ends
    // the loop early if the list has shrunk.
    for (std::size_t i = 0; i < std::min(count, list->size()); ++i) {
      v8::Local<v8::Function> listener = (*list)[i].Get(isolate);
      if (!listener->Call(context, receiver, argc, values.data()).IsEmpty()) continue;
      if (caught.HasTerminated()) {
        caught.ReThrow();  // the runtime is being stopped: nothing more runs
        return;
      }
      if (caught.HasCaught() && first.IsEmpty()) first = caught.Exception();
      // Clears the caught exception so the next listener's outcome is judged on its own.
      caught.Reset();
    }
  }
  if (!first.IsEmpty()) isolate->ThrowException(first);
}

// Looks in events_, not remote_, so scripts can raise reserved names too.
void EventStore::Emit(const v8::FunctionCallbackInfo<v8::Value>& info) { EmitFromScript(events_, info); }
void EventStore::EmitLocal(const v8::FunctionCallbackInfo<v8::Value>& info) { EmitFromScript(local_, info); }

void EventStore::CallList(const FunctionList& list, v8::Local<v8::Value> receiver, v8::Local<v8::Value>* values,
                          int count) {
  v8::Isolate* isolate = CurrentIsolate();
  v8::HandleScope scope(isolate);
  DispatchScope dispatch(isolate);
  v8::TryCatch caught(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // With a null receiver, `this` is null in strict functions and the global object in others.
  if (receiver.IsEmpty()) receiver = v8::Null(isolate);
  CallListeners(isolate, context, list, receiver, count, values, caught);
}

void EventStore::CallRemote(std::uint64_t hash, v8::Local<v8::Value>* values, int count) {
  if (const FunctionList* list = Find(remote_, hash)) CallList(*list, {}, values, count);
}

void EventStore::CallLocal(std::uint64_t hash, v8::Local<v8::Value>* values, int count) {
  if (const FunctionList* list = Find(local_, hash)) CallList(*list, {}, values, count);
}

void EventStore::CallProcedure(std::uint64_t hash, std::uint32_t callId, v8::Local<v8::Value>* values, int count) {
  const FunctionList* list = Find(procedures_, hash);
  if (list == nullptr) return;
  v8::Isolate* isolate = CurrentIsolate();
  // Needed because the receiver is created before CallList opens its own scope.
  v8::HandleScope scope(isolate);
  CallList(*list, v8::Integer::NewFromUnsigned(isolate, callId), values, count);
}

void EventStore::CallRemoteWithoutArguments(std::uint64_t hash, v8::Local<v8::Value> player) {
  if (const FunctionList* list = Find(remote_, hash)) CallList(*list, {}, &player, 1);
}

void EventStore::CallProcedureWithoutArguments(std::uint64_t hash, std::uint32_t callId,
                                               v8::Local<v8::Value> player) {
  CallProcedure(hash, callId, &player, 1);
}

void EventStore::CallLocalWithoutArguments(std::uint64_t hash) {
  if (const FunctionList* list = Find(local_, hash)) CallList(*list, {}, nullptr, 0);
}

// The events_ lists are emptied but not erased, because Kept holds on to them and would otherwise
// point at freed lists. In the other maps the lists go as well, so a pointer from a lookup there
// must not be kept across this call.
void EventStore::Clear() {
  procedures_.clear();
  remote_.clear();
  for (auto& entry : events_) entry.second->clear();  // kept by the emitters
  local_.clear();
  commands_.clear();
}

}  // namespace js
