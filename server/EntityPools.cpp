/*
 * Creates world entities for plug-ins: one pool class per kind maps the argument list of a zavo
 * interface onto the list its creation call expects. The New overrides pass their arguments to
 * CreateEntity, while colshapes go through one static Construct function per shape. The classes
 * are local to this source, so callers reach a pool just through the interface reference its
 * getter returns.
 */
#include "server/EntityPools.h"

#include "server/Pool.h"
#include "server/world/Blip.h"
#include "server/world/Checkpoint.h"
#include "server/world/Colshape.h"
#include "server/world/DummyEntity.h"
#include "server/world/EntityCreation.h"
#include "server/world/Marker.h"
#include "server/world/Object.h"
#include "server/world/Ped.h"
#include "server/world/Pickup.h"
#include "server/world/TextLabel.h"
#include "server/world/Vehicle.h"

namespace qor {

namespace {

class VehiclePool final : public Pool<zavo::IVehicle, zavo::IVehiclePool, Vehicle> {
 public:
  zavo::IVehicle* New(std::uint32_t model, const _vector3<float>& position, const std::string& numberPlate,
                      std::uint8_t alpha, std::uint8_t locked, float heading, std::uint8_t engineOn,
                      std::uint32_t dimension) override {
    // The heading becomes the z part of the rotation: 90 arrives as (0, 0, 90), so x and y start
    // at zero. The three zeros after engineOn have no counterpart in the interface and are the
    // same for every vehicle made here. alpha, locked and engineOn share one type, so swapping
    // them would still compile.
    return CreateEntity<Vehicle>(model, position, _vector3<float>(0.0f, 0.0f, heading), numberPlate, alpha, locked,
                                 engineOn, std::uint8_t{0}, 0u, 0u, dimension);
  }
};

class ColshapePool final : public Pool<zavo::IColshape, zavo::IColshapePool, Colshape> {
 public:
  zavo::IColshape* NewCircle(float x, float y, std::uint32_t dimension, float radius) override {
    // The dimension leads in each Construct call, though the interface puts it after the position
    // or last.
    return Colshape::ConstructCircle(dimension, x, y, radius);
  }
  zavo::IColshape* NewSphere(const _vector3<float>& position, std::uint32_t dimension, float radius) override {
    return Colshape::ConstructSphere(dimension, position.x, position.y, position.z, radius);
  }
  zavo::IColshape* NewTube(const _vector3<float>& position, std::uint32_t dimension, float radius,
                           float height) override {
    // Height goes before radius, the reverse of the interface: radius 5 and height 2 are passed as
    // 2, 5. Both are floats, so the compiler cannot notice a swap.
    return Colshape::ConstructTube(dimension, position.x, position.y, position.z, height, radius);
  }
  zavo::IColshape* NewRectangle(float x, float y, float width, float height, std::uint32_t dimension) override {
    return Colshape::ConstructRectangle(dimension, x, y, width, height);
  }
  zavo::IColshape* NewCuboid(const _vector3<float>& position, const _vector3<float>& size,
                             std::uint32_t dimension) override {
    return Colshape::ConstructCuboid(dimension, position.x, position.y, position.z, size.x, size.y, size.z);
  }
};

class CheckpointPool final : public Pool<zavo::ICheckpoint, zavo::ICheckpointPool, Checkpoint> {
 public:
  zavo::ICheckpoint* New(std::uint8_t type, const _vector3<float>& position, const _vector3<float>& direction,
                         std::uint32_t color, std::uint8_t visible, float radius, std::uint32_t dimension) override {
    // Here visible comes before radius, while markers take scale before visible; the two lists are
    // not interchangeable.
    return CreateEntity<Checkpoint>(type, position, direction, color, visible, radius, dimension);
  }
};

class MarkerPool final : public Pool<zavo::IMarker, zavo::IMarkerPool, Marker> {
 public:
  zavo::IMarker* New(std::uint32_t type, const _vector3<float>& position, const _vector3<float>& rotation,
                     const _vector3<float>& direction, std::uint32_t color, float scale, std::uint8_t visible,
                     std::uint32_t dimension) override {
    // Position, rotation and direction have the same type, so nothing but their order tells them
    // apart.
    return CreateEntity<Marker>(type, position, rotation, direction, color, scale, visible, dimension);
  }
};

class BlipPool final : public Pool<zavo::IBlip, zavo::IBlipPool, Blip> {
 public:
  zavo::IBlip* New(std::uint32_t sprite, const _vector3<float>& position, std::uint8_t color, const std::string& name,
                   std::uint8_t alpha, float scale, float drawDistance, std::uint8_t shortRange, std::int16_t rotation,
                   std::uint32_t dimension) override {
    // The name moves ahead of the color. That leaves color and alpha side by side as single bytes,
    // where a swap would go unnoticed.
    return CreateEntity<Blip>(sprite, position, name, color, alpha, scale, drawDistance, shortRange, rotation,
                              dimension);
  }
};

class PedPool final : public Pool<zavo::IPed, zavo::IPedPool, Ped> {
 public:
  zavo::IPed* New(std::uint32_t model, const _vector3<float>& position, bool controllable, bool flag2, bool flag1,
                  float heading, bool flag3, std::uint32_t dimension) override {
    // flag2 precedes flag1 in the interface and keeps that place here; sorting them by number
    // would silently exchange two bools.
    return CreateEntity<Ped>(model, position, controllable, flag2, flag1, heading, flag3, dimension);
  }
};

// Adds no override of its own, so Pool has to leave nothing abstract for this kind, or the static
// object in GetPickupPool would not compile.
class PickupPool final : public Pool<zavo::IPickup, zavo::IPickupPool, Pickup> {};

class ObjectPool final : public Pool<zavo::IObject, zavo::IObjectPool, Object> {
 public:
  zavo::IObject* New(std::uint32_t model, const _vector3<float>& position, const _vector3<float>& rotation,
                     std::uint8_t alpha, std::uint32_t dimension) override {
    return CreateEntity<Object>(model, position, rotation, alpha, dimension);
  }
};

class TextLabelPool final : public Pool<zavo::ITextLabel, zavo::ITextLabelPool, TextLabel> {
 public:
  zavo::ITextLabel* New(const _vector3<float>& position, const std::string& text, std::uint8_t font,
                        std::uint32_t color, std::uint8_t lineOfSight, float drawDistance,
                        std::uint32_t dimension) override {
    // Color and font change places relative to the interface. Both are integers, so the wrong
    // order could convert implicitly instead of failing to build.
    return CreateEntity<TextLabel>(position, text, color, font, lineOfSight, drawDistance, dimension);
  }
};

class DummyEntityPool final : public Pool<zavo::IDummyEntity, zavo::IDummyEntityPool, DummyEntity> {
 public:
  zavo::IDummyEntity* New(std::uint32_t dummyType, const std::map<std::uint64_t, zavo::arg_t>& variables,
                          std::uint32_t dimension) override {
    return CreateEntity<DummyEntity>(dummyType, variables, dimension);
  }
};

}  // namespace

// The local static is constructed on the first call, and the language makes that safe even when
// threads race to it. Later calls return the same object, which callers must not delete.
zavo::IVehiclePool& GetVehiclePool() {
  static VehiclePool pool;
  return pool;
}

zavo::IColshapePool& GetColshapePool() {
  static ColshapePool pool;
  return pool;
}

zavo::ICheckpointPool& GetCheckpointPool() {
  static CheckpointPool pool;
  return pool;
}

zavo::IMarkerPool& GetMarkerPool() {
  static MarkerPool pool;
  return pool;
}

zavo::IBlipPool& GetBlipPool() {
  static BlipPool pool;
  return pool;
}

zavo::IPedPool& GetPedPool() {
  static PedPool pool;
  return pool;
}

zavo::IPickupPool& GetPickupPool() {
  static PickupPool pool;
  return pool;
}

zavo::IObjectPool& GetObjectPool() {
  static ObjectPool pool;
  return pool;
}

zavo::ITextLabelPool& GetTextLabelPool() {
  static TextLabelPool pool;
  return pool;
}

// Local statics are destroyed at exit in the reverse order of their construction, which follows
// the first calls of the getters and not their order here.
zavo::IDummyEntityPool& GetDummyEntityPool() {
  static DummyEntityPool pool;
  return pool;
}

}  // namespace qor
