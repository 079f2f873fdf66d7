#pragma once
// Script values as argument cells and as wire arguments, and script keys as
// 64-bit hashes: what variables, client calls and procedure answers of the
// script classes take from scripts.
//
// The wire code a script gives with a value says how it is read (entity kind
// 0-10 with the id, 15 Int32 or Float, 16 Int64 from a BigInt, 17 Boolean by
// truthiness, 19 text, 20 JSON, 24 ArrayBuffer bytes, 25 vector); unknown
// codes give Null. A value that does not fit its code is never an error of
// its own; but a script conversion that throws (a valueOf, a toString, a
// Symbol as text) fails the whole call with that exception (js::ScriptThrown,
// nothing stored or sent), and so does a binary value over 65535 bytes,
// which no message can carry. Main thread only.

#include <v8.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "zavo/Arguments.h"

namespace RakNet {
class BitStream;
}

namespace qor {

// The refusal of a binary value that no message can carry.
inline constexpr char kBinaryTooLongText[] = "binary value longer than 65535 bytes";

// Fills `cell` (Null on entry) from the value as `code` says; codes without
// a script form leave it unchanged.
void ConvertScriptArgument(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Value> value,
                           std::uint8_t code, zavo::arg_t& cell);

// The script value of a cell; undefined for tags without one. An entity
// reference to an entity that is gone (or has no script object) gives
// undefined, or null with `goneIsNull`. JSON that does not parse gives null.
v8::Local<v8::Value> ArgumentToScriptValue(v8::Isolate* isolate, v8::Local<v8::Context> context,
                                           const zavo::arg_t& cell, bool goneIsNull = false);

// One argument: scalars (entities, 15-18, 25) from the 16-byte slot, texts,
// JSON and binaries from the value.
void WriteSharedBufferArgument(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Value> value,
                               const std::uint8_t* slot, std::uint8_t code, RakNet::BitStream& out);
// One argument converted from the value; a code 25 value is an element
// index into the shared buffer (bytes 4j to 4j + 11), or itself a vector
// when it has no index.
void WriteScriptArgument(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Value> value,
                         std::uint8_t code, RakNet::BitStream& out);
// `count` arguments: argument i is call argument first + i, its code the
// unsigned 32-bit conversion's low byte of call argument first + count + i.
void WriteScriptArguments(RakNet::BitStream& out, const v8::FunctionCallbackInfo<v8::Value>& info,
                          v8::Local<v8::Context> context, int count, int first);

// The arguments of an event call as the bootstrap script left them in the
// shared buffer (hash, count, codes, slots), copied before any script value
// is converted, with a share of the buffer's memory held: a conversion that
// runs script code may rewrite or replace the buffer without effect.
class SharedBufferCall {
 public:
  // False (and nothing taken) when no buffer is installed, the count is
  // below 0 or above 65535, or the layout does not fit the buffer.
  bool Take();
  std::uint64_t Hash() const { return hash_; }
  int Count() const { return count_; }
  std::uint8_t Code(int i) const { return Data()[i]; }
  const std::uint8_t* Slot(int i) const { return Data() + count_ + 16 * static_cast<std::size_t>(i); }

 private:
  const std::uint8_t* Data() const { return bytes_.empty() ? inline_.data() : bytes_.data(); }

  std::uint64_t hash_ = 0;
  int count_ = 0;
  std::shared_ptr<void> hold_;
  // Codes, then slots; calls with few arguments stay in place.
  std::array<std::uint8_t, 8 * 17> inline_{};
  std::vector<std::uint8_t> bytes_;
};
// Every argument of the call: argument i's value is call argument first + i
// (undefined past the end), its code and slot those of the taken call.
void WriteSharedBufferArguments(RakNet::BitStream& out, const v8::FunctionCallbackInfo<v8::Value>& info,
                                v8::Local<v8::Context> context, const SharedBufferCall& call, int first);

// The 64-bit hash a script key names: a String's name hash (up to its first
// NUL), a BigInt modulo 2^64; none for any other value.
std::optional<std::uint64_t> HashScriptKey(v8::Isolate* isolate, v8::Local<v8::Context> context,
                                           v8::Local<v8::Value> key);

}  // namespace qor
