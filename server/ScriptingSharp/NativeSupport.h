#pragma once
// What the natives share: the plain argument types of the calls, the entity
// lookups, the fallbacks a native answers for a missing entity, and the
// shield that keeps every C++ exception on this side of the boundary.
//
// Integer arguments narrower than 32 bits arrive in a 32-bit slot and only
// their low bits count (an identifier passed as 70000 is 4464); a boolean
// argument is a 32-bit integer, true when non-zero. The natives therefore take
// 32-bit parameters and narrow them themselves.

#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>

#include "server/ScriptingSharp/ThreadGuard.h"
#include "server/world/Entity.h"
#include "server/world/EntityRegistry.h"
#include "zavo/Arguments.h"
#include "zavo/Types.h"

namespace bridge {

using Id = std::uint32_t;    // u16 entity or player identifier in a 32-bit slot
using Kind = std::uint32_t;  // u8 entity kind code in a 32-bit slot
using Byte = std::uint32_t;  // u8 value in a 32-bit slot
using Word = std::uint32_t;  // u16 value (ammunition, drawable) in a 32-bit slot
using Bool = std::int32_t;   // true when non-zero
using Vector = zavo::_vector3<float>;

constexpr std::uint16_t ToId(Id id) noexcept { return static_cast<std::uint16_t>(id); }
constexpr std::uint8_t ToByte(Byte value) noexcept { return static_cast<std::uint8_t>(value); }
constexpr std::uint16_t ToWord(Word value) noexcept { return static_cast<std::uint16_t>(value); }
constexpr bool ToBool(Bool value) noexcept { return value != 0; }

// The entity of a handle: null for a kind above 10, an identifier at or above
// the kind's slot limit, or a free identifier. Inline: most natives start
// with it.
inline qor::Entity* FindEntity(Id id, Kind kind) noexcept {
  qor::KindRegistry* registry = qor::KindRegistry::Find(ToByte(kind));
  return registry != nullptr ? registry->At(ToId(id)) : nullptr;
}
inline zavo::IEntity* GetEntity(std::uint16_t id, std::uint8_t kind) noexcept { return FindEntity(id, kind); }

// An entity of one kind by identifier, with the same rule.
template <class T>
T* Find(Id id) noexcept {
  return qor::EntityRegistry<T>::Get().At(ToId(id));
}

// What a native hands out for a missing entity: an empty text, a zero vector,
// a null cell. Process-wide, never written.
const char* EmptyText() noexcept;
const Vector* ZeroVector() noexcept;
const zavo::arg_t* NullCell() noexcept;

// One whole line on standard output, flushed: natives print from any thread.
void PrintLine(std::string line) noexcept;
// Prints an exception the way the main loop prints a failed step's: its text
// and a newline on standard output.
void PrintNativeException(const char* what) noexcept;

// Runs a native's body: whatever it throws is printed and the native answers
// `zero` instead. Natives that consume the main list empty it through their
// ConsumeMainList, which unwinds with the exception.
template <class R, class Body>
R Shielded(R zero, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    PrintNativeException(e.what());
  } catch (...) {
    PrintNativeException("unknown exception");
  }
  return zero;
}

template <class Body>
void Shielded(Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    PrintNativeException(e.what());
  } catch (...) {
    PrintNativeException("unknown exception");
  }
}

// The body of a native of one entity: guard, lookup, then `body` with the
// entity when it exists. The forms with `zero` answer it for a missing entity
// (and when the body throws).
template <class Body>
void WithEntity(const char* name, Id id, Kind kind, Body&& body) noexcept {
  Shielded([&] {
    CheckMainThread(name);
    if (qor::Entity* entity = FindEntity(id, kind)) body(*entity);
  });
}

template <class R, class Body>
R WithEntity(const char* name, Id id, Kind kind, R zero, Body&& body) noexcept {
  return Shielded(zero, [&]() -> R {
    CheckMainThread(name);
    qor::Entity* entity = FindEntity(id, kind);
    return entity != nullptr ? body(*entity) : zero;
  });
}

template <class T, class Body>
void WithKind(const char* name, Id id, Body&& body) noexcept {
  Shielded([&] {
    CheckMainThread(name);
    if (T* entity = Find<T>(id)) body(*entity);
  });
}

template <class T, class R, class Body>
R WithKind(const char* name, Id id, R zero, Body&& body) noexcept {
  return Shielded(zero, [&]() -> R {
    CheckMainThread(name);
    T* entity = Find<T>(id);
    return entity != nullptr ? body(*entity) : zero;
  });
}

}  // namespace bridge
