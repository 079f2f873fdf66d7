#include "server/EntityPools.h"

#include "server/Pool.h"
#include "server/world/Colshape.h"
#include "server/world/DummyEntity.h"
#include "server/world/EntityCreation.h"
#include "server/world/Object.h"
#include "server/world/Pickup.h"
#include "server/world/TextLabel.h"

namespace qor {

namespace {

class ColshapePool final : public Pool<zavo::IColshape, zavo::IColshapePool, Colshape> {
 public:
  zavo::IColshape* NewCircle(float x, float y, std::uint32_t dimension, float radius) override {
    return Colshape::ConstructCircle(dimension, x, y, radius);
  }
  zavo::IColshape* NewSphere(const _vector3<float>& position, std::uint32_t dimension, float radius) override {
    return Colshape::ConstructSphere(dimension, position.x, position.y, position.z, radius);
  }
  zavo::IColshape* NewTube(const _vector3<float>& position, std::uint32_t dimension, float radius,
                           float height) override {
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

zavo::IColshapePool& GetColshapePool() {
  static ColshapePool pool;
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

zavo::IDummyEntityPool& GetDummyEntityPool() {
  static DummyEntityPool pool;
  return pool;
}

}  // namespace qor
