// Entity ids, the live list and memory reuse as creators and plug-ins meet
// them, and the created and destroyed events around them.

#include <stdexcept>

#include "WorldTestSupport.h"
#include "server/world/StreamingGrid.h"

namespace {

using qor::entity_t;
using qor::KindRegistry;
using worldtest::Create;
using worldtest::DestroyAll;
using worldtest::RecordingHandler;
using worldtest::SendPath;
using worldtest::TestKind;

using Marker = TestKind<entity_t::Marker>;
using Checkpoint = TestKind<entity_t::Checkpoint>;
using Object = TestKind<entity_t::Object>;
using Pickup = TestKind<entity_t::Pickup>;
using Blip = TestKind<entity_t::Blip>;
using Label = TestKind<entity_t::TextLabel>;
using Colshape = TestKind<entity_t::Colshape>;

// Every test starts with an empty event record and leaves no queued sends behind. The registries
// are not reset here: they are reached through static getters, so live entities, slot limits and
// recycled memory carry over between tests of one process, and expectations on exact ids depend on
// earlier tests having destroyed entities of the same kind.
class EntityRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SendPath::Get();
    RecordingHandler::Get().Reset();
  }
  void TearDown() override {
    RecordingHandler::Get().Reset();
    SendPath::Get().Flush();
  }

  // Ids come back in the order of the live list, not sorted, so that the tests can see where a
  // release or a creation put an entry.
  static std::vector<std::uint16_t> LiveIds(entity_t kind) {
    std::vector<std::uint16_t> ids;
    for (const qor::Entity* e : KindRegistry::Of(kind).Live()) ids.push_back(e->GetId());
    return ids;
  }
};

TEST_F(EntityRegistryTest, FreshRegistryHandsOutLowestIdsAndReusesReleasedMemory) {
  auto& markers = qor::EntityRegistry<Marker>::Get();
  EXPECT_EQ(markers.Count(), 0);
  EXPECT_EQ(markers.SlotLimit(), 1000);

  Marker* a = Create<Marker>();
  Marker* b = Create<Marker>();
  Marker* c = Create<Marker>();
  EXPECT_EQ(a->GetId(), 0);
  EXPECT_EQ(b->GetId(), 1);
  EXPECT_EQ(c->GetId(), 2);
  EXPECT_EQ(markers.At(1), b);

  // The address is kept for comparison; nothing is read through it once b is destroyed.
  void* memoryOfB = b;
  b->Destroy();
  EXPECT_EQ(markers.At(1), nullptr);
  // The last entry, id 2, has taken the position that id 1 held.
  EXPECT_EQ(LiveIds(entity_t::Marker), (std::vector<std::uint16_t>{0, 2}));

  Marker* d = Create<Marker>();
  EXPECT_EQ(d->GetId(), 1);
  EXPECT_EQ(static_cast<void*>(d), memoryOfB);
  // Id 1 is handed out again but goes to the end of the list, so list order says nothing about id
  // order.
  EXPECT_EQ(LiveIds(entity_t::Marker), (std::vector<std::uint16_t>{0, 2, 1}));
  EXPECT_EQ(markers.Count(), 3);
  DestroyAll(entity_t::Marker);
}

TEST_F(EntityRegistryTest, ReleaseKeepsTheLiveListDenseAndLowersTheSearchStart) {
  Checkpoint* e[4];
  for (auto*& p : e) p = Create<Checkpoint>();
  // Releasing the last position moves nothing.
  e[3]->Destroy();
  EXPECT_EQ(LiveIds(entity_t::Checkpoint), (std::vector<std::uint16_t>{0, 1, 2}));
  // Releasing a middle one moves the last entry into the hole.
  e[0]->Destroy();
  // From {0, 1, 2}, position 0 is freed and id 2 moves there, which gives {2, 1}.
  EXPECT_EQ(LiveIds(entity_t::Checkpoint), (std::vector<std::uint16_t>{2, 1}));
  // Id 3 was freed first, yet the search start drops to 0 with the later release of the lower id.
  // The next two creations therefore get 0 and then 3, as 1 and 2 are still taken.
  EXPECT_EQ(KindRegistry::Of(entity_t::Checkpoint).LowestFreeId(), 0);
  EXPECT_EQ(Create<Checkpoint>()->GetId(), 0);
  EXPECT_EQ(Create<Checkpoint>()->GetId(), 3);
  EXPECT_EQ(LiveIds(entity_t::Checkpoint), (std::vector<std::uint16_t>{2, 1, 0, 3}));
  DestroyAll(entity_t::Checkpoint);
}

TEST_F(EntityRegistryTest, SlotLimitGrowsByHundredPastEachBound) {
  auto& objects = qor::EntityRegistry<Object>::Get();
  // Ids 0 to 999 fill the first 1000 slots exactly, so the limit must not move yet. This needs a
  // registry without live objects.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Create<Object>()->GetId(), i);
  EXPECT_EQ(objects.SlotLimit(), 1000);
  EXPECT_EQ(objects.At(1000), nullptr);

  // Id 1000 is the first that doesn't fit, so the limit rises by 100 to 1100. Ids up to 1099 use
  // that room and id 1100 causes the next step, to 1200.
  EXPECT_EQ(Create<Object>()->GetId(), 1000);
  EXPECT_EQ(objects.SlotLimit(), 1100);
  for (int i = 1001; i < 1100; ++i) ASSERT_EQ(Create<Object>()->GetId(), i);
  EXPECT_EQ(objects.SlotLimit(), 1100);
  EXPECT_EQ(Create<Object>()->GetId(), 1100);
  EXPECT_EQ(objects.SlotLimit(), 1200);
  // Ids 0 to 1100 are live, which makes 1101 objects under a limit of 1200.
  EXPECT_EQ(objects.Count(), 1101);
  DestroyAll(entity_t::Object);
  EXPECT_EQ(objects.SlotLimit(), 1200);  // never shrinks
}

TEST_F(EntityRegistryTest, MemoryIsReusedOldestFirst) {
  Pickup* a = Create<Pickup>();
  Pickup* b = Create<Pickup>();
  Create<Pickup>();
  void* memA = a;
  void* memB = b;
  // The order of these two calls is what is tested: a is released first, so its memory must come
  // back first. A stack of free blocks would return memB first.
  a->Destroy();
  b->Destroy();
  EXPECT_EQ(static_cast<void*>(Create<Pickup>()), memA);
  EXPECT_EQ(static_cast<void*>(Create<Pickup>()), memB);
  DestroyAll(entity_t::Pickup);
}

TEST_F(EntityRegistryTest, LookupsOutsideTheRangeAndReleasesOfFreeIdsChangeNothing) {
  Blip* a = Create<Blip>();
  auto& blips = qor::EntityRegistry<Blip>::Get();
  // Read after the creation, because creating an entity may itself take a recycled block.
  const std::size_t recycled = KindRegistry::Of(entity_t::Blip).RecycledCount();
  blips.Release(5);      // free id
  blips.Release(60000);  // beyond the slot limit
  EXPECT_EQ(blips.Count(), 1);
  EXPECT_EQ(KindRegistry::Of(entity_t::Blip).RecycledCount(), recycled);
  EXPECT_EQ(blips.At(a->GetId()), a);
  EXPECT_EQ(blips.At(60000), nullptr);
  a->Destroy();
}

TEST_F(EntityRegistryTest, CreationBeyondTheIdSpaceIsRefusedNotWrapped) {
  auto& labels = qor::EntityRegistry<Label>::Get();
  // The limit grows 1000, 1100, ... 65500; id 65500 would need 65600.
  for (std::uint32_t i = 0; i < 65500; ++i) ASSERT_EQ(Create<Label>()->GetId(), i);
  // 645 steps of 100 on top of the first 1000 give 65500, and the next step would pass the range
  // of a 16-bit id.
  EXPECT_EQ(labels.SlotLimit(), 65500);
  const int destructed = Label::destructorRuns;

  // The refusal must come as an exception that leaves both the count and the limit as they were.
  EXPECT_THROW(Create<Label>(), std::length_error);
  EXPECT_EQ(labels.Count(), 65500);
  EXPECT_EQ(labels.SlotLimit(), 65500);
  EXPECT_EQ(Label::destructorRuns, destructed + 0);  // nothing half-built was registered

  // One freed id makes room again.
  labels.At(500)->Destroy();
  // Id 500 lies below the limit, so this creation needs no growth and succeeds although the limit
  // can't rise.
  EXPECT_EQ(Create<Label>()->GetId(), 500);

  // A player slot beyond the space is refused as well.
  auto* player = static_cast<worldtest::TestPlayer*>(::operator new(sizeof(worldtest::TestPlayer)));
  // A player is given its id by the caller. The constructor throws, so no object exists in the
  // block and it is released as raw memory, without a destructor call.
  EXPECT_THROW(::new (player) worldtest::TestPlayer(KindRegistry::kMaxRaisingId + 1), std::length_error);
  ::operator delete(player);
  EXPECT_EQ(KindRegistry::Of(entity_t::Player).SlotLimit(), 1000);
}

TEST_F(EntityRegistryTest, FailedConstructionLeavesTheIdFreeAndRaisesNothing) {
  Colshape* a = Create<Colshape>();
  Colshape* b = Create<Colshape>();
  void* memB = b;
  b->Destroy();
  RecordingHandler::Get().Reset();
  // The later check asks for a serial above this value, not for an exact one.
  const std::uint64_t serialBefore = qor::Entity::NextUniqueId();

  // The callable passed last throws while the entity is being constructed.
  EXPECT_THROW(Create<Colshape>(zavo::_vector3<float>{}, 0, [] { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_TRUE(RecordingHandler::Get().events.empty());
  // The one live entity is a; the failed creation added nothing.
  EXPECT_EQ(qor::EntityRegistry<Colshape>::Get().Count(), 1);

  // The id and the recycled memory are still the next creation's.
  Colshape* c = Create<Colshape>();
  EXPECT_EQ(c->GetId(), 1);
  EXPECT_EQ(static_cast<void*>(c), memB);
  EXPECT_GT(c->GetUniqueId(), serialBefore);
  a->Destroy();
  c->Destroy();
}

TEST_F(EntityRegistryTest, SerialsAreNeverReusedWithIdsOrMemory) {
  using Dummy = TestKind<entity_t::DummyEntity>;
  Dummy* a = Create<Dummy>();
  const std::uint64_t first = a->GetUniqueId();
  a->Destroy();
  Dummy* b = Create<Dummy>();
  // Both pointers are compared as addresses only. The memory and id 0 are the same, but the serial
  // has gone up by one, so a serial tells two entities apart where id and address can't.
  EXPECT_EQ(static_cast<void*>(b), static_cast<void*>(a));
  EXPECT_EQ(b->GetId(), 0);
  EXPECT_EQ(b->GetUniqueId(), first + 1);
  b->Destroy();
}

TEST_F(EntityRegistryTest, EventsSeeTheEntityWholeAndRegistered) {
  RecordingHandler& handler = RecordingHandler::Get();
  auto& pickups = qor::EntityRegistry<Pickup>::Get();
  // The starting values of these locals differ from the values expected below, so a destroyed
  // handler that doesn't run makes the test fail.
  int destructorsAtEvent = -1;
  std::uint16_t countAtEvent = 0;
  bool foundAtEvent = false;
  std::vector<std::uint16_t> streamersAtEvent;
  // At the created event, looking up the id already gives the entity.
  handler.onCreated = [&](zavo::IEntity* e) { EXPECT_EQ(pickups.At(e->GetId()), e); };
  handler.onDestroyed = [&](zavo::IEntity* e) {
    destructorsAtEvent = Pickup::destructorRuns;
    countAtEvent = pickups.Count();
    foundAtEvent = pickups.At(e->GetId()) == e;
    // The kind's own members and operations are still there.
    auto* pickup = static_cast<Pickup*>(static_cast<qor::Entity*>(e));
    streamersAtEvent = pickup->streamers;
    EXPECT_EQ(e->GetPosition(), (zavo::_vector3<float>{1, 2, 3}));
    EXPECT_EQ(pickup->GetTypeName(), "pickup");
  };

  Pickup* p = Create<Pickup>(zavo::_vector3<float>{1, 2, 3}, 7u);
  p->streamers = {4, 5};
  const int destructorsBefore = Pickup::destructorRuns;
  const std::uint16_t id = p->GetId();
  p->Destroy();

  // The destructor count at the event equals the one before Destroy, so the handler ran ahead of
  // the destructor; the later check finds exactly one run more.
  EXPECT_EQ(destructorsAtEvent, destructorsBefore);
  EXPECT_EQ(countAtEvent, 1);
  EXPECT_TRUE(foundAtEvent);
  EXPECT_EQ(streamersAtEvent, (std::vector<std::uint16_t>{4, 5}));
  EXPECT_EQ(Pickup::destructorRuns, destructorsBefore + 1);
  EXPECT_EQ(pickups.At(id), nullptr);
  EXPECT_EQ(pickups.Count(), 0);
  const std::string name = "pickup " + std::to_string(id);
  EXPECT_EQ(handler.events, (std::vector<std::string>{"created " + name, "destroyed " + name}));
}

TEST_F(EntityRegistryTest, AThrowingDestroyedHandlerIsPrintedAndTheReleaseCompletes) {
  RecordingHandler::Get().onDestroyed = [](zavo::IEntity*) { throw std::runtime_error("handler failed"); };
  Marker* m = Create<Marker>();
  const std::uint16_t id = m->GetId();
  std::string printed;
  {
    worldtest::CaptureStdout out;
    m->Destroy();
    printed = out.Text();
  }
  // A handler's exception must not escape Destroy: its text is printed, and the id and count are
  // freed all the same.
  EXPECT_NE(printed.find("handler failed"), std::string::npos);
  EXPECT_EQ(qor::EntityRegistry<Marker>::Get().At(id), nullptr);
  EXPECT_EQ(qor::EntityRegistry<Marker>::Get().Count(), 0);
}

TEST_F(EntityRegistryTest, PlayersAreOnlyMarkedByDestroyAndLeaveByRelease) {
  auto* mem = ::operator new(sizeof(worldtest::TestPlayer));
  auto* player = ::new (mem) worldtest::TestPlayer(7);
  auto& players = qor::EntityRegistry<worldtest::TestPlayer>::Get();
  EXPECT_EQ(players.At(7), player);
  // Clears what creating the player queued, so that the check after Destroy sees just what Destroy
  // sends.
  SendPath::Get().Flush();

  player->Destroy();
  EXPECT_TRUE(player->IsDestroyed());
  // Destroy sets the mark but leaves the player registered and sends nothing. Release is what
  // empties the slot and raises the destroyed event.
  EXPECT_EQ(players.At(7), player);
  EXPECT_TRUE(SendPath::Get().FlushSends().empty());

  RecordingHandler::Get().Reset();
  players.Release(7);
  EXPECT_EQ(players.At(7), nullptr);
  EXPECT_EQ(RecordingHandler::Get().events, (std::vector<std::string>{"destroyed player 7"}));
  // Takes the block back out of the recycled memory before it is deleted, otherwise a later
  // creation could be built in freed memory.
  EXPECT_EQ(players.TakeRecycled(), mem);
  ::operator delete(mem);
}

TEST_F(EntityRegistryTest, EntityCellsResolveByKindAndId) {
  Marker* m = Create<Marker>();
  zavo::arg_t cell;
  cell.SetEntity(static_cast<std::uint8_t>(entity_t::Marker), m->GetId());
  EXPECT_EQ(qor::GetEntity(cell), m);

  struct Case {
    std::uint8_t kind;
    std::uint16_t id;
  };
  // Kind 6 is the marker: 999 is a free id and 1000 is past the slot limit. Kinds 11 and 255 don't
  // exist, and kind 1, the vehicle, has no live entity here.
  for (const Case& c : {Case{6, 999}, Case{6, 1000}, Case{11, 0}, Case{255, 0}, Case{1, 0}}) {
    cell.SetEntity(c.kind, c.id);
    EXPECT_EQ(qor::GetEntity(cell), nullptr) << int(c.kind) << " " << c.id;
  }
  // The number is the same as the marker's id, but an integer cell is not taken for an entity.
  cell.SetInt32(m->GetId());
  EXPECT_EQ(qor::GetEntity(cell), nullptr);
  m->Destroy();
  cell.SetEntity(static_cast<std::uint8_t>(entity_t::Marker), 0);
  EXPECT_EQ(qor::GetEntity(cell), nullptr);
}

TEST_F(EntityRegistryTest, ReleasedEntitiesLeaveTheirGridCell) {
  qor::StreamingGrid grid(500.0f, false);
  using Vehicle = TestKind<entity_t::Vehicle>;
  Vehicle* a = Create<Vehicle>();
  Vehicle* b = Create<Vehicle>();
  grid.MoveVehicle(*a, 10, 10);
  grid.MoveVehicle(*b, 20, 20);
  // The cell is fetched while the vehicle is alive, because the later checks look at the cell
  // after the vehicle has gone.
  qor::GridCell* cell = a->GetGridCell();
  ASSERT_NE(cell, nullptr);
  ASSERT_EQ(cell->vehicles.Count(), 2u);
  a->Destroy();
  EXPECT_EQ(cell->vehicles.Count(), 1u);
  EXPECT_EQ(*cell->vehicles.begin(), b);
  b->Destroy();
  EXPECT_EQ(cell->vehicles.Count(), 0u);
}

}  // namespace
