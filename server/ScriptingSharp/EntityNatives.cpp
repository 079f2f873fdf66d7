// Natives of any entity kind by handle, and object creation.

#include "server/PluginManager.h"
#include "server/ScriptingSharp/Natives.h"
#include "zavo/IObject.h"
#include "zavo/IPool.h"

namespace bridge::natives {

namespace {

// Writes three consecutive floats, so the buffer must have room for them. A null buffer is
// ignored.
void CopyVector(const Vector& v, float* out) {
  if (out == nullptr) return;
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

}  // namespace

std::uint32_t GetEntityDimension(Id id, Kind kind) {
  // The typed zero is the result when no entity matches, and it fixes the return type to that of
  // the native. The other getters follow the same pattern with their own fallback.
  return WithEntity("GetEntityDimension", id, kind, std::uint32_t{0},
                    [](qor::Entity& e) { return e.GetDimension(); });
}

void SetEntityDimension(Id id, Kind kind, std::uint32_t dimension) {
  WithEntity("SetEntityDimension", id, kind, [&](qor::Entity& e) { e.SetDimension(dimension); });
}

std::uint32_t GetEntityModel(Id id, Kind kind) {
  return WithEntity("GetEntityModel", id, kind, std::uint32_t{0}, [](qor::Entity& e) { return e.GetModel(); });
}

void SetEntityModel(Id id, Kind kind, std::uint32_t model) {
  WithEntity("SetEntityModel", id, kind, [&](qor::Entity& e) { e.SetModel(model); });
}

std::uint8_t GetEntityTransparency(Id id, Kind kind) {
  return WithEntity("GetEntityTransparency", id, kind, std::uint8_t{0}, [](qor::Entity& e) { return e.GetAlpha(); });
}

void SetEntityTransparency(Id id, Kind kind, Byte alpha) {
  // The alpha arrives as a wider native argument and is reduced to a byte by ToByte before it
  // reaches the entity.
  WithEntity("SetEntityTransparency", id, kind, [&](qor::Entity& e) { e.SetAlpha(ToByte(alpha)); });
}

const Vector* GetEntityPosition(Id id, Kind kind) {
  // Returns the address of the vector the entity refers to, not a copy, so the caller should read
  // it at once, before the entity moves or is destroyed. With no entity the result is the address
  // of a zero vector, not null.
  return WithEntity("GetEntityPosition", id, kind, ZeroVector(),
                    [](qor::Entity& e) { return &e.GetEffectivePosition(); });
}

void GetEntityPositionInternal(Id id, Kind kind, float* out) {
  // Copies the values into the caller's buffer, so they outlast the entity. The buffer is written
  // only when the entity is found; otherwise it keeps its former contents.
  WithEntity("GetEntityPositionInternal", id, kind,
             [&](qor::Entity& e) { CopyVector(e.GetEffectivePosition(), out); });
}

void SetEntityPosition(Id id, Kind kind, float x, float y, float z) {
  WithEntity("SetEntityPosition", id, kind, [&](qor::Entity& e) { e.SetPosition(Vector{x, y, z}); });
}

const Vector* GetEntityRotation(Id id, Kind kind) {
  return WithEntity("GetEntityRotation", id, kind, ZeroVector(), [](qor::Entity& e) { return &e.GetRotation(); });
}

void GetEntityRotationInternal(Id id, Kind kind, float* out) {
  WithEntity("GetEntityRotationInternal", id, kind, [&](qor::Entity& e) { CopyVector(e.GetRotation(), out); });
}

void SetEntityRotation(Id id, Kind kind, float x, float y, float z) {
  WithEntity("SetEntityRotation", id, kind, [&](qor::Entity& e) { e.SetRotation(Vector{x, y, z}); });
}

const Vector* GetEntityVelocity(Id id, Kind kind) {
  return WithEntity("GetEntityVelocity", id, kind, ZeroVector(), [](qor::Entity& e) { return &e.GetVelocity(); });
}

void SetEntityVelocity(Id id, Kind kind) {
  WithEntity("SetEntityVelocity", id, kind, [](qor::Entity&) {});
}

void DeleteEntity(Id id, Kind kind) {
  // Vector pointers handed out earlier for this entity must not be read after this call.
  WithEntity("DeleteEntity", id, kind, [](qor::Entity& e) { e.DestroyEntity(); });
}

bool DoesEntityExist(Id id, Kind kind) {
  // The lookup itself is the answer: the callback runs only for an entity that was found, and the
  // fallback says false.
  return WithEntity("DoesEntityExist", id, kind, false, [](qor::Entity&) { return true; });
}

std::uint16_t CreateObject(std::uint32_t model, Byte alpha, std::uint32_t dimension, float x, float y, float z,
                           float rotationX, float rotationY, float rotationZ) {
  // The explicit return type is needed because the conditional below mixes a 16-bit identifier
  // with an int zero and would otherwise deduce int.
  return Shielded(std::uint16_t{0}, [&]() -> std::uint16_t {
    CheckMainThread("CreateObject");
    // The pool takes position and rotation before alpha and dimension, unlike the native's own
    // parameters.
    zavo::IObject* object = qor::PluginManager::GetInstance()->GetObjectPool().New(
        model, Vector{x, y, z}, Vector{rotationX, rotationY, rotationZ}, ToByte(alpha), dimension);
    // The pool may decline to create the object; the caller then receives 0 as the identifier.
    return object != nullptr ? object->GetId() : 0;
  });
}

}  // namespace bridge::natives
