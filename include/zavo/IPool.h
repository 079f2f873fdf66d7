#pragma once
// The entity pools a plug-in reaches through IMultiplayer: one per kind, each
// a view of the server's own registry of that kind (the same entities the
// scripts see), with enumeration, range and dimension queries and creation.
//
// The declaration order is the slot order of the plug-in ABI: the seven
// common operations of IPool, then each kind's creation operations. Never
// reorder, insert or remove an operation. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zavo/Arguments.h"
#include "zavo/Forward.h"
#include "zavo/Types.h"

namespace zavo {

template <class T>
class IPool {
 public:
  // One pointer per id, null for a free id; valid for ids below Length().
  virtual T** Data() const = 0;
  // Null for a free id or one at or above Length().
  virtual T* GetAt(std::uint16_t id) const = 0;
  // The id range in use: 1000 at start, then the highest id taken + 100.
  virtual std::uint16_t Length() const = 0;
  // Live entities.
  virtual std::uint16_t Count() const = 0;
  // Entities strictly closer than `range` to `position` (by their own
  // position), in `dimension` or, for 0xFFFFFFFF, in any dimension.
  virtual std::vector<T*> GetInRange(_vector3<float> position, float range, std::uint32_t dimension) const = 0;
  // Entities whose dimension equals `dimension` exactly (0xFFFFFFFF finds
  // only entities of that dimension).
  virtual std::vector<T*> GetInDimension(std::uint32_t dimension) const = 0;
  // Calls `visit` once per live entity, in creation-list order. An empty
  // function throws std::bad_function_call when there is an entity to visit.
  virtual void ForEach(const std::function<void(T*)>& visit) const = 0;

 protected:
  ~IPool() = default;
};

// Creation operations return the new entity; its created event has already
// been raised. Colours are packed r | g << 8 | b << 16 | a << 24.

class IVehiclePool : public IPool<IVehicle> {
 public:
  virtual IVehicle* New(std::uint32_t model, const _vector3<float>& position, const std::string& numberPlate,
                        std::uint8_t alpha, std::uint8_t locked, float heading, std::uint8_t engineOn,
                        std::uint32_t dimension) = 0;

 protected:
  ~IVehiclePool() = default;
};

class IColshapePool : public IPool<IColshape> {
 public:
  virtual IColshape* NewCircle(float x, float y, std::uint32_t dimension, float radius) = 0;
  virtual IColshape* NewSphere(const _vector3<float>& position, std::uint32_t dimension, float radius) = 0;
  virtual IColshape* NewTube(const _vector3<float>& position, std::uint32_t dimension, float radius,
                             float height) = 0;
  virtual IColshape* NewRectangle(float x, float y, float width, float height, std::uint32_t dimension) = 0;
  // size: width, depth, height.
  virtual IColshape* NewCuboid(const _vector3<float>& position, const _vector3<float>& size,
                               std::uint32_t dimension) = 0;

 protected:
  ~IColshapePool() = default;
};

class ICheckpointPool : public IPool<ICheckpoint> {
 public:
  virtual ICheckpoint* New(std::uint8_t type, const _vector3<float>& position, const _vector3<float>& direction,
                           std::uint32_t color, std::uint8_t visible, float radius, std::uint32_t dimension) = 0;

 protected:
  ~ICheckpointPool() = default;
};

class IMarkerPool : public IPool<IMarker> {
 public:
  virtual IMarker* New(std::uint32_t type, const _vector3<float>& position, const _vector3<float>& rotation,
                       const _vector3<float>& direction, std::uint32_t color, float scale, std::uint8_t visible,
                       std::uint32_t dimension) = 0;

 protected:
  ~IMarkerPool() = default;
};

class IBlipPool : public IPool<IBlip> {
 public:
  virtual IBlip* New(std::uint32_t sprite, const _vector3<float>& position, std::uint8_t color,
                     const std::string& name, std::uint8_t alpha, float scale, float drawDistance,
                     std::uint8_t shortRange, std::int16_t rotation, std::uint32_t dimension) = 0;

 protected:
  ~IBlipPool() = default;
};

// Pickups are made by the map loader and scripts only.
class IPickupPool : public IPool<IPickup> {
 protected:
  ~IPickupPool() = default;
};

class IObjectPool : public IPool<IObject> {
 public:
  virtual IObject* New(std::uint32_t model, const _vector3<float>& position, const _vector3<float>& rotation,
                       std::uint8_t alpha, std::uint32_t dimension) = 0;

 protected:
  ~IObjectPool() = default;
};

class ITextLabelPool : public IPool<ITextLabel> {
 public:
  virtual ITextLabel* New(const _vector3<float>& position, const std::string& text, std::uint8_t font,
                          std::uint32_t color, std::uint8_t lineOfSight, float drawDistance,
                          std::uint32_t dimension) = 0;

 protected:
  ~ITextLabelPool() = default;
};

class IDummyEntityPool : public IPool<IDummyEntity> {
 public:
  virtual IDummyEntity* New(std::uint32_t dummyType, const std::map<std::uint64_t, arg_t>& variables,
                            std::uint32_t dimension) = 0;

 protected:
  ~IDummyEntityPool() = default;
};

class IPedPool : public IPool<IPed> {
 public:
  virtual IPed* New(std::uint32_t model, const _vector3<float>& position, bool controllable, bool flag2, bool flag1,
                    float heading, bool flag3, std::uint32_t dimension) = 0;

 protected:
  ~IPedPool() = default;
};

}  // namespace zavo
