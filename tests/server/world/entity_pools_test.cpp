// The plug-in pools as a plug-in uses them: enumeration, range and dimension
// queries, creation with id and memory reuse, and the pool getters of the
// plug-in manager.

#include <functional>
#include <set>

#include "KindTestSupport.h"
#include "server/EntityPools.h"
#include "server/PluginManager.h"
#include "zavo/IBlip.h"
#include "zavo/ICheckpoint.h"
#include "zavo/IColshape.h"
#include "zavo/IMarker.h"
#include "zavo/IPed.h"
#include "zavo/IVehicle.h"
#include "zavo/IObject.h"
#include "zavo/ITextLabel.h"
#include "zavo/IDummyEntity.h"

namespace {

using kindtest::V;
using qor::entity_t;

// The fixture takes in all the kinds whose pools are used, so each test can count on first ids and
// on pools that hold only its own entities.
class EntityPoolsTest : public kindtest::KindTest {
 protected:
  EntityPoolsTest()
      : KindTest({entity_t::Object, entity_t::Colshape, entity_t::TextLabel, entity_t::DummyEntity,
                  entity_t::Pickup, entity_t::Checkpoint, entity_t::Marker, entity_t::Blip, entity_t::Ped,
                  entity_t::Vehicle}) {}

  static zavo::IObject* NewObject(const V& position, std::uint32_t dimension = 0) {
    return qor::GetObjectPool().New(1, position, V{}, 255, dimension);
  }
  // A set, so that comparisons ignore the order of the results; order has its own check.
  static std::set<std::uint16_t> Ids(const std::vector<zavo::IObject*>& objects) {
    std::set<std::uint16_t> ids;
    for (auto* o : objects) ids.insert(o->GetId());
    return ids;
  }
};

TEST_F(EntityPoolsTest, GetInRangeIsStrictAndHonoursTheAnyDimensionValue) {
  zavo::IObjectPool& pool = qor::GetObjectPool();
  // Exactly 10 from the origin, the distance the strict comparison must leave out at range 10 and
  // let in at 10.001.
  zavo::IObject* atRange = NewObject(V{10, 0, 0});
  zavo::IObject* inside = NewObject(V{0, 9.99f, 0});
  zavo::IObject* otherDimension = NewObject(V{0, 0, 1}, 5);
  // Its own dimension is 0xFFFFFFFF. That value widens a query, not an entity, so a search in
  // dimension 0 or 5 does not find it.
  zavo::IObject* anyDimension = NewObject(V{1, 0, 0}, 0xFFFFFFFF);
  zavo::IObject* far = NewObject(V{100, 0, 0});
  (void)atRange;
  (void)far;

  struct Case {
    float range;
    std::uint32_t dimension;
    std::set<std::uint16_t> expected;
  };
  const Case cases[] = {
      {10, 0, {inside->GetId()}},
      {10, 5, {otherDimension->GetId()}},
      {10, 0xFFFFFFFF, {inside->GetId(), otherDimension->GetId(), anyDimension->GetId()}},
      {0, 0xFFFFFFFF, {}},
      {10.001f, 0, {inside->GetId(), atRange->GetId()}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ids(pool.GetInRange(V{0, 0, 0}, c.range, c.dimension)), c.expected)
        << "range " << c.range << " dimension " << c.dimension;
  }
  // Results follow the creation order.
  const auto all = pool.GetInRange(V{}, 1000, 0xFFFFFFFF);
  // Range 1000 also takes in the object at distance 100, so all five are returned.
  ASSERT_EQ(all.size(), 5u);
  // Nothing was destroyed in this test, so ascending ids are the same as creation order.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1]->GetId(), all[i]->GetId());
}

TEST_F(EntityPoolsTest, GetInDimensionComparesExactly) {
  zavo::IObjectPool& pool = qor::GetObjectPool();
  NewObject(V{}, 0);
  zavo::IObject* five = NewObject(V{}, 5);
  // Unlike GetInRange, this query gives 0xFFFFFFFF no special meaning. It finds nothing until an
  // entity holds exactly that dimension.
  EXPECT_TRUE(pool.GetInDimension(0xFFFFFFFF).empty());
  EXPECT_EQ(Ids(pool.GetInDimension(5)), std::set<std::uint16_t>{five->GetId()});
  zavo::IObject* all = NewObject(V{}, 0xFFFFFFFF);
  EXPECT_EQ(Ids(pool.GetInDimension(0xFFFFFFFF)), std::set<std::uint16_t>{all->GetId()});
}

TEST_F(EntityPoolsTest, DestroyedIdsReadAsFreeAndCreationReusesIdAndMemory) {
  zavo::IObjectPool& pool = qor::GetObjectPool();
  // Length is the number of id slots and not of live objects. Valid ids run from 0 to 999, and
  // asking for 1000 gives null.
  EXPECT_EQ(pool.Length(), 1000);
  EXPECT_EQ(pool.GetAt(1000), nullptr);
  zavo::IObject* first = NewObject(V{});
  zavo::IObject* second = NewObject(V{});
  zavo::IObject* third = NewObject(V{});
  ASSERT_EQ(first->GetId(), 0);
  ASSERT_EQ(second->GetId(), 1);
  ASSERT_EQ(third->GetId(), 2);
  // Data is indexed by id, so a destroyed id leaves a null slot in the middle and callers have to
  // check for it.
  EXPECT_EQ(pool.Data()[2], third);
  EXPECT_EQ(pool.GetAt(0), first);

  second->Destroy();
  EXPECT_EQ(pool.GetAt(1), nullptr);
  EXPECT_EQ(pool.Data()[1], nullptr);
  EXPECT_EQ(pool.Count(), 2);

  // Released memory (kept oldest first across the tests) serves the next one.
  const std::size_t kept = qor::KindRegistry::Of(entity_t::Object).RecycledCount();
  ASSERT_GT(kept, 0u);
  zavo::IObject* again = NewObject(V{});
  // The freed id 1 is taken again before the unused 3, so an id kept past its entity's destruction
  // may name another one.
  EXPECT_EQ(again->GetId(), 1);
  // One block fewer is waiting, which shows that the memory came from the released ones.
  EXPECT_EQ(qor::KindRegistry::Of(entity_t::Object).RecycledCount(), kept - 1);
  EXPECT_EQ(pool.Count(), 3);
}

TEST_F(EntityPoolsTest, CreationRaisesTheCreatedEventBeforeReturning) {
  worldtest::RecordingHandler& handler = worldtest::RecordingHandler::Get();
  handler.Reset();
  zavo::IColshape* shape = qor::GetColshapePool().NewSphere(V{1, 2, 3}, 0, 4);
  // The event is already recorded when the pool returns, so handlers see the entity before the
  // creating code does.
  EXPECT_EQ(handler.events, std::vector<std::string>{"created colshape " + std::to_string(shape->GetId())});
  // The handler is shared between tests, so its events are cleared for the next one.
  handler.Reset();
}

TEST_F(EntityPoolsTest, ColshapeCreationPassesTheShapeArguments) {
  zavo::IColshapePool& pool = qor::GetColshapePool();
  // The pool takes radius 2 and then height 10, the reverse of ConstructTube. The two points below
  // would give the opposite answers if the values were passed through unswapped.
  zavo::IColshape* tube = pool.NewTube(V{0, 0, 0}, 0, 2, 10);
  EXPECT_TRUE(tube->IsPointWithin(V{1, 0, 9}));
  EXPECT_FALSE(tube->IsPointWithin(V{3, 0, 9}));
  EXPECT_EQ(tube->GetShapeType(), 1);

  // 4 along x and 2 along y give half sizes 2 and 1. The points 1.5, 0.5 and 0.5, 1.5 tell the two
  // apart, so a swap would fail.
  zavo::IColshape* rectangle = pool.NewRectangle(0, 0, 4, 2, 7);
  EXPECT_EQ(rectangle->GetDimension(), 7u);
  EXPECT_TRUE(rectangle->IsPointWithin(V{1.5f, 0.5f, 100}));
  EXPECT_FALSE(rectangle->IsPointWithin(V{0.5f, 1.5f, 0}));

  // Half sizes are 2, 1 and 3, so z 2.5 is still inside.
  zavo::IColshape* cuboid = pool.NewCuboid(V{0, 0, 0}, V{4, 2, 6}, 0);
  EXPECT_TRUE(cuboid->IsPointWithin(V{1.5f, 0.5f, 2.5f}));
  EXPECT_FALSE(cuboid->IsPointWithin(V{0.5f, 1.5f, 0}));

  // The dimension 3 comes before the radius 2. The point at distance 3 would not tell a strict
  // radius of 3 apart, but the dimension check does.
  zavo::IColshape* circle = pool.NewCircle(10, 10, 3, 2);
  EXPECT_EQ(circle->GetDimension(), 3u);
  EXPECT_TRUE(circle->IsPointWithin(V{11, 10, -50}));
  EXPECT_FALSE(circle->IsPointWithin(V{13, 10, 0}));
}

TEST_F(EntityPoolsTest, OtherKindsCreateThroughTheirPools) {
  zavo::ITextLabel* label = qor::GetTextLabelPool().New(V{1, 2, 3}, "hello", 4, 0x11223344, 1, 50, 9);
  EXPECT_EQ(label->GetDimension(), 9u);
  EXPECT_EQ(label->GetPosition(), (V{1, 2, 3}));
  EXPECT_EQ(qor::GetTextLabelPool().GetAt(label->GetId()), label);

  zavo::arg_t value;
  value.SetInt32(42);
  // The variables are passed at creation, so they are there from the start without a SetVariable
  // call.
  zavo::IDummyEntity* dummy = qor::GetDummyEntityPool().New(3, {{7, value}}, 2);
  EXPECT_EQ(dummy->GetDummyType(), 3u);
  EXPECT_EQ(dummy->GetDimension(), 2u);
  EXPECT_TRUE(dummy->HasVariable(7));
  EXPECT_EQ(qor::GetPickupPool().Count(), 0);

  zavo::ICheckpoint* checkpoint = qor::GetCheckpointPool().New(2, V{1, 1, 1}, V{0, 0, 1}, 0x04030201, 1, 3.5f, 6);
  EXPECT_EQ(checkpoint->GetColor(), (zavo::rgba_t{1, 2, 3, 4}));
  EXPECT_EQ(checkpoint->GetRadius(), 3.5f);
  EXPECT_EQ(checkpoint->GetDimension(), 6u);

  // Scale 2 precedes visibility 1. The colour 0xFF000080 has 0x80 in its lowest byte, which is
  // red, and 0xFF in the highest, alpha.
  zavo::IMarker* marker = qor::GetMarkerPool().New(1, V{1, 2, 3}, V{0, 0, 90}, V{0, 1, 0}, 0xFF000080, 2, 1, 4);
  EXPECT_EQ(marker->GetScale(), 2.0f);
  EXPECT_EQ(marker->GetDirection(), (V{0, 1, 0}));
  EXPECT_EQ(marker->GetColor(), (zavo::rgba_t{0x80, 0, 0, 0xFF}));

  zavo::IBlip* blip = qor::GetBlipPool().New(1, V{5, 5, 0}, 3, "home", 200, 1.5f, 100, 1, -45, 2);
  EXPECT_EQ(blip->GetColor(), 3);
  EXPECT_EQ(blip->GetRotationAngle(), -45);
  EXPECT_TRUE(blip->GetShortRange());
  EXPECT_EQ(blip->GetDrawDistance(), 100.0f);

  zavo::IPed* ped = qor::GetPedPool().New(0x1234, V{7, 8, 9}, true, false, false, 90, false, 1);
  EXPECT_EQ(ped->GetModel(), 0x1234u);
  EXPECT_EQ(ped->GetDimension(), 1u);
  // Ped creation gives dimension 1 last, and the pool's dimension query finds the ped by it.
  EXPECT_EQ(qor::GetPedPool().GetInDimension(1).size(), 1u);
}

TEST_F(EntityPoolsTest, VehiclesAreCreatedWithTheirHeadingPlateAndState) {
  zavo::IVehiclePool& pool = qor::GetVehiclePool();
  zavo::IVehicle* vehicle = pool.New(0xB779A091, V{1, 2, 3}, "ZAVO 1", 200, 1, 90, 1, 4);
  EXPECT_EQ(vehicle->GetModel(), 0xB779A091u);
  EXPECT_EQ(vehicle->GetPosition(), (V{1, 2, 3}));
  // The single heading of 90 becomes the rotation about z; the other two axes are zero.
  EXPECT_EQ(vehicle->GetRotation(), (V{0, 0, 90}));
  EXPECT_EQ(vehicle->GetNumberPlate(), "ZAVO 1");
  EXPECT_EQ(vehicle->GetAlpha(), 200);
  EXPECT_TRUE(vehicle->GetLocked());
  EXPECT_TRUE(vehicle->GetEngine());
  EXPECT_EQ(vehicle->GetDimension(), 4u);
  EXPECT_EQ(pool.GetAt(vehicle->GetId()), vehicle);
  // The query point is 1 away from the vehicle, within range 2, and the dimension matches its 4.
  EXPECT_EQ(pool.GetInRange(V{1, 2, 4}, 2, 4).size(), 1u);
  EXPECT_EQ(&qor::PluginManager::GetInstance()->GetVehiclePool(), &pool);
}

TEST_F(EntityPoolsTest, ForEachVisitsTheLiveEntitiesOnce) {
  zavo::IObjectPool& pool = qor::GetObjectPool();
  pool.ForEach(std::function<void(zavo::IObject*)>());  // empty pool: nothing happens
  zavo::IObject* a = NewObject(V{});
  zavo::IObject* b = NewObject(V{});
  zavo::IObject* c = NewObject(V{});
  // The callback is not checked beforehand: an empty one goes unnoticed in an empty pool and
  // throws at the first entity.
  EXPECT_THROW(pool.ForEach(std::function<void(zavo::IObject*)>()), std::bad_function_call);

  // The walk covers the entities live when it starts: one destroyed before
  // its turn is skipped, one created during the walk is not visited.
  std::vector<zavo::IObject*> visited;
  pool.ForEach([&](zavo::IObject* o) {
    visited.push_back(o);
    if (o == a) {
      // Done during the visit of a, so b is still waiting in the walk when it disappears.
      b->Destroy();
      // Creation can reuse the id just freed, so the new object may sit in b's slot. The walk must
      // not mistake it for b.
      NewObject(V{});
    }
  });
  EXPECT_EQ(visited, (std::vector<zavo::IObject*>{a, c}));
}

TEST_F(EntityPoolsTest, PluginManagerHandsOutTheProcessWidePools) {
  // The addresses are compared, because a plug-in must reach the very pools the server uses and
  // not equal copies.
  zavo::IMultiplayer& mp = *qor::PluginManager::GetInstance();
  EXPECT_EQ(&mp.GetObjectPool(), &qor::GetObjectPool());
  EXPECT_EQ(&mp.GetColshapePool(), &qor::GetColshapePool());
  EXPECT_EQ(&mp.GetPickupPool(), &qor::GetPickupPool());
  EXPECT_EQ(&mp.GetTextLabelPool(), &qor::GetTextLabelPool());
  EXPECT_EQ(&mp.GetDummyEntityPool(), &qor::GetDummyEntityPool());
  EXPECT_EQ(&mp.GetPlayerPool(), &qor::GetPlayerPool());
  EXPECT_EQ(&mp.GetCheckpointPool(), &qor::GetCheckpointPool());
  EXPECT_EQ(&mp.GetMarkerPool(), &qor::GetMarkerPool());
  EXPECT_EQ(&mp.GetBlipPool(), &qor::GetBlipPool());
  EXPECT_EQ(&mp.GetPedPool(), &qor::GetPedPool());
}

}  // namespace
