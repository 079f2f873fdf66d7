#pragma once
// The base class of every entity interface (zavo::IPlayer, zavo::IVehicle
// ...). Plug-ins see it only as part of the interfaces' layout; the server
// implements it (server/world/Entity.h).
//
// The common base of the eleven entity kinds. It keeps identity (kind, id,
// creation serial), placement, model and opacity, the controlling player, the
// shared variables, a plug-in's opaque value and the links to the streaming
// grid and to the entity's script object.
//
// Setters store first and then queue exactly one game message; nothing is
// sent before the main loop's flush. Everything runs on the main thread except
// SetControllerFromWorker.
//
// Life of an entity: a kind constructor builds the base through one of the
// protected constructors (which take the id and a fresh serial), fills its
// own fields, queues its create message and enters itself in its kind's
// registry; the creator then raises the created event (EntityCreation.h).
// DestroyEntity queues the destroy message and releases the entity from its
// registry, which raises the destroyed event while the entity is still whole
// and registered, runs the destructors in place and keeps the memory for the
// next entity of that kind.

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "zavo/IEntity.h"

namespace RakNet {
class BitStream;
}

namespace qor {

using zavo::_vector3;

class GridCell;

// What the script host keeps in an entity for the entity's script object. The
// host derives its own handle from it; an entity that goes while the handle is
// still set disposes it.
class ScriptObjectHandle {
 public:
  virtual ~ScriptObjectHandle() = default;
};

class Entity : public zavo::IEntity {
 public:
  static constexpr std::uint16_t kNoController = 0xFFFF;
  static constexpr std::uint16_t kNoGridSlot = 0xFFFF;

  Entity(const Entity&) = delete;
  Entity& operator=(const Entity&) = delete;

  // --- zavo::IEntity ---
  std::uint16_t GetId() const override { return id_; }
  entity_t GetType() const override { return kind_; }
  std::uint64_t GetUniqueId() const override { return uniqueId_; }
  void Destroy() override;
  std::uint32_t GetDimension() const override { return dimension_; }
  void SetDimension(std::uint32_t dimension) override;
  const _vector3<float>& GetPosition() const override { return position_; }
  void SetPosition(const _vector3<float>& position) override;
  const _vector3<float>& GetRotation() const override { return rotation_; }
  void SetRotation(const _vector3<float>& rotation) override;
  std::uint32_t GetModel() const override { return model_; }
  void SetModel(std::uint32_t model) override;
  const _vector3<float>& GetVelocity() const override { return velocity_; }
  std::uint8_t GetAlpha() const override { return alpha_; }
  void SetAlpha(std::uint8_t alpha) override;
  void* GetExternalValue() const override { return externalValue_; }
  bool SetExternalValue(void* value, bool overwrite) override;
  const zavo::arg_t& GetVariable(std::uint64_t key) const override;
  void SetVariable(std::uint64_t key, const zavo::arg_t& value) override;
  void SetVariables(const zavo::VariablePairs& values) override;
  bool HasVariable(std::uint64_t key) const override;

  // --- lifecycle ---
  // The body of Destroy, also called by the script and C# destroy paths. A
  // second call only prints a warning; a player is only marked (players leave
  // by disconnecting).
  void DestroyEntity();
  bool IsDestroyed() const { return destroyed_; }
  // Adds one to the process-wide creation serial and returns it (first 1).
  static std::uint64_t NextUniqueId();
  // The streaming and create-record state of a fresh entity; run by the
  // constructors.
  void ResetSyncState();

  // --- controller: the player whose client simulates the entity ---
  std::uint16_t GetController() const { return controller_; }
  std::uint8_t GetControllerFlag() const { return controllerFlag_; }
  // Main thread.
  void SetController(std::uint16_t playerId, std::uint8_t flag);
  // The streaming workers' form: locked allocations only.
  void SetControllerFromWorker(std::uint16_t playerId, std::uint8_t flag);

  // --- names and records ---
  std::string_view GetTypeName() const { return TypeName(kind_); }
  static std::string_view TypeName(entity_t kind);
  // {u16 id, u32 dimension, u32 model, u8 alpha}.
  void WriteBaseFields(RakNet::BitStream& out) const;
  // The variables block: u32 count, the keys, then the values in wire form.
  void WriteVariables(RakNet::BitStream& out) const;

  // The cached create record of the kinds that keep one: rebuilt by the kind
  // when the valid flag is clear.
  bool IsCreateRecordValid() const { return createRecordValid_; }
  void InvalidateCreateRecord() { createRecordValid_ = false; }
  void MarkCreateRecordValid() { createRecordValid_ = true; }
  RakNet::BitStream& CreateRecord() { return *createRecord_; }

  // --- shared variables ---
  // Typed forms for the C# natives: the message carries the named type
  // whatever the cell holds; the cell is stored as given.
  void SetVariableInt32(std::uint64_t key, const zavo::arg_t& value);
  void SetVariableInt64(std::uint64_t key, const zavo::arg_t& value);
  void SetVariableFloat(std::uint64_t key, const zavo::arg_t& value);
  void SetVariableVector(std::uint64_t key, const zavo::arg_t& value);
  void SetVariableBool(std::uint64_t key, const zavo::arg_t& value);
  void SetVariableEntity(std::uint64_t key, const zavo::arg_t& value);
  // Stores every entry in ascending key order; sends nothing.
  void StoreVariables(const std::map<std::uint64_t, zavo::arg_t>& values);
  const std::vector<std::uint64_t>& VariableKeys() const { return variableKeys_; }
  const std::vector<zavo::arg_t>& VariableValues() const { return variableValues_; }

  // --- placement kept by the streaming and sync layers ---
  // The position streaming distances use: the own position, or the position
  // of the vehicle a player or ped sits in.
  const _vector3<float>& GetEffectivePosition() const { return *effectivePosition_; }
  // Null points it back at the own position.
  void SetEffectivePosition(const _vector3<float>* position) {
    effectivePosition_ = position != nullptr ? position : &position_;
  }
  void SetVelocity(const _vector3<float>& velocity) { velocity_ = velocity; }
  GridCell* GetGridCell() const { return gridCell_; }
  std::uint16_t GetGridSlot() const { return gridSlot_; }
  void SetGridPlacement(GridCell* cell, std::uint16_t slot) {
    gridCell_ = cell;
    gridSlot_ = slot;
  }

  // The entity's script object, set and normally cleared by the script host.
  std::unique_ptr<ScriptObjectHandle> scriptObject;

 protected:
  // Kinds 1 to 10: takes the lowest free id of the kind's registry (refused
  // with std::length_error when the kind's id space is used up).
  explicit Entity(entity_t kind);
  // Players, whose id is their connection slot.
  Entity(entity_t kind, std::uint16_t id);
  // Frees the create record, leaves the grid cell, frees the variables and
  // disposes a script object handle that is still set. Raises no event: the
  // registry raises the destroyed event before any destructor runs.
  ~Entity();

  // Storing one pair: replaces the value of a known key or appends.
  void StoreVariable(std::uint64_t key, const zavo::arg_t& value);

  std::uint16_t controller_ = kNoController;
  std::uint8_t controllerFlag_ = 0;
  entity_t kind_;
  std::uint64_t uniqueId_ = 0;
  bool createRecordValid_ = false;
  RakNet::BitStream* createRecord_ = nullptr;
  std::uint16_t gridSlot_ = kNoGridSlot;
  GridCell* gridCell_ = nullptr;
  std::uint16_t id_ = 0;
  std::uint32_t dimension_ = 0;
  std::uint32_t model_ = 0;
  std::uint8_t alpha_ = 255;
  const _vector3<float>* effectivePosition_ = &position_;
  _vector3<float> position_;
  _vector3<float> rotation_;
  _vector3<float> velocity_;
  bool destroyed_ = false;
  void* externalValue_ = nullptr;
  std::vector<std::uint64_t> variableKeys_;
  std::vector<zavo::arg_t> variableValues_;

 private:
  void ApplyController(std::uint16_t playerId, std::uint8_t flag, bool fromWorker);
};

}  // namespace qor
