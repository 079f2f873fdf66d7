#pragma once
// What every entity of the world offers a plug-in: identity, placement, model,
// opacity, an opaque value of the plug-in's own, and the shared variables that
// every client sees. Each kind's interface (IPlayer, IVehicle ...) appends its
// own operations after these 21.
//
// The declaration order is the slot order of the plug-in ABI: never reorder,
// insert or remove an operation. Every operation runs on the main thread.

#include <cstdint>
#include <utility>
#include <vector>

#include "zavo/Arguments.h"
#include "zavo/Types.h"

namespace qor {

// The kind code sent as the kind byte of every entity message and stored in
// byte 0 of an entity argument cell.
enum class entity_t : std::uint8_t {
  Player = 0,
  Vehicle = 1,
  Object = 2,
  Pickup = 3,
  Blip = 4,
  Checkpoint = 5,
  Marker = 6,
  Colshape = 7,
  TextLabel = 8,
  DummyEntity = 9,
  Ped = 10,
};

inline constexpr std::uint8_t kEntityKindCount = 11;

}  // namespace qor

namespace zavo {

// (key, value) pairs for SetVariables; keys are the XXH64 (seed 0) of the names.
using VariablePairs = std::vector<std::pair<std::uint64_t, arg_t>>;

class IEntity {
 public:
  virtual std::uint16_t GetId() const = 0;
  virtual qor::entity_t GetType() const = 0;
  // A serial unique over the whole run: tells an entity apart from an earlier
  // one that had the same id.
  virtual std::uint64_t GetUniqueId() const = 0;
  virtual void Destroy() = 0;
  virtual std::uint32_t GetDimension() const = 0;
  virtual void SetDimension(std::uint32_t dimension) = 0;
  virtual const _vector3<float>& GetPosition() const = 0;
  virtual void SetPosition(const _vector3<float>& position) = 0;
  // Degrees.
  virtual const _vector3<float>& GetRotation() const = 0;
  virtual void SetRotation(const _vector3<float>& rotation) = 0;
  virtual std::uint32_t GetModel() const = 0;
  virtual void SetModel(std::uint32_t model) = 0;
  virtual const _vector3<float>& GetVelocity() const = 0;
  virtual std::uint8_t GetAlpha() const = 0;
  virtual void SetAlpha(std::uint8_t alpha) = 0;
  virtual void* GetExternalValue() const = 0;
  // With overwrite false a value already set is kept and false is returned.
  virtual bool SetExternalValue(void* value, bool overwrite) = 0;
  // A Null cell when the key is not set.
  virtual const arg_t& GetVariable(std::uint64_t key) const = 0;
  virtual void SetVariable(std::uint64_t key, const arg_t& value) = 0;
  // All pairs in one message to every client.
  virtual void SetVariables(const VariablePairs& values) = 0;
  virtual bool HasVariable(std::uint64_t key) const = 0;

 protected:
  ~IEntity() = default;
};

}  // namespace zavo
