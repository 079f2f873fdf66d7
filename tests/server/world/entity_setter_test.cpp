// The base setters as clients receive them: exact message bytes, delivery,
// the cached create record, and the plain accessors.

#include <cmath>

#include "WorldTestSupport.h"

namespace {

using qor::entity_t;
using worldtest::Bytes;
using worldtest::Create;
using worldtest::Expect;
using worldtest::SendPath;
using worldtest::TestKind;
using worldtest::TestPlayer;
using V = zavo::_vector3<float>;

template <entity_t K>
using Kind = TestKind<K>;

// Sends are flushed on both sides of a test, so a message queued by one test can't be counted in
// the next.
class EntitySetterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SendPath::Get().Flush();
    worldtest::RecordingHandler::Get().Reset();
  }
  void TearDown() override { SendPath::Get().Flush(); }

  // The one message an operation sent.
  static nettest::Sent Only(const std::function<void()>& op) {
    // Drops whatever is already queued, such as messages from creating entities, so that the
    // result holds just what op sent. If nothing was sent, the count check fails and an empty
    // record is returned instead of reading past the end of the list.
    SendPath::Get().Flush();
    op();
    auto sent = SendPath::Get().FlushSends();
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? nettest::Sent{} : sent[0];
  }
};

// One row of the setter table: the call, the message it must produce and how it must be sent. The
// expected bytes come from a function that is called after the setter has run.
struct SetterCase {
  const char* name;
  std::function<void(qor::Entity&)> op;
  std::function<Bytes(const qor::Entity&)> bytes;
  int priority;
  int reliability;
};

TEST_F(EntitySetterTest, EverySetterSendsItsMessageToAllPlayers) {
  auto* object = Create<Kind<entity_t::Object>>(V{1, 2, 3}, 55u);
  // Takes id 1, so that the entity under test gets id 2.
  Create<Kind<entity_t::Object>>();
  auto* second = Create<Kind<entity_t::Object>>();  // id 2: the id bytes are visible
  (void)object;

  // The bytes {2, 2, 0} are the kind, object, followed by id 2 with its low byte first. The
  // dimension message puts its value ahead of them, while the other four put theirs after.
  const SetterCase cases[] = {
      {"dimension", [](qor::Entity& e) { e.SetDimension(0xA1B2C3D4); },
       [](const qor::Entity&) -> Bytes { return Expect(52).Put<std::uint32_t>(0xA1B2C3D4).Raw({2, 2, 0}); },
       HIGH_PRIORITY, RELIABLE_ORDERED},
      {"position", [](qor::Entity& e) { e.SetPosition(V{1.5f, -2.0f, 100.25f}); },
       [](const qor::Entity&) -> Bytes { return Expect(34).Raw({2, 2, 0}).Put(1.5f).Put(-2.0f).Put(100.25f); },
       MEDIUM_PRIORITY, RELIABLE},
      {"rotation", [](qor::Entity& e) { e.SetRotation(V{10, 20, 30}); },
       [](const qor::Entity&) -> Bytes { return Expect(44).Raw({2, 2, 0}).Put(10.0f).Put(20.0f).Put(30.0f); },
       MEDIUM_PRIORITY, RELIABLE},
      {"model", [](qor::Entity& e) { e.SetModel(0x12345678); },
       [](const qor::Entity&) -> Bytes { return Expect(18).Raw({2, 2, 0}).Put<std::uint32_t>(0x12345678); },
       MEDIUM_PRIORITY, RELIABLE_ORDERED},
      {"alpha", [](qor::Entity& e) { e.SetAlpha(128); },
       [](const qor::Entity&) -> Bytes { return Expect(45).Raw({2, 2, 0, 128}); }, MEDIUM_PRIORITY, RELIABLE},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    const nettest::Sent s = Only([&] { c.op(*second); });
    EXPECT_EQ(s.bytes, c.bytes(*second));
    EXPECT_EQ(s.priority, c.priority);
    EXPECT_EQ(s.reliability, c.reliability);
    EXPECT_EQ(s.channel, 0);
    EXPECT_TRUE(worldtest::IsToAll(s));
  }
  // The getters are read after all five setters have run, which also shows that no setter
  // disturbed another's field.
  EXPECT_EQ(second->GetDimension(), 0xA1B2C3D4u);
  EXPECT_EQ(second->GetPosition(), (V{1.5f, -2.0f, 100.25f}));
  EXPECT_EQ(second->GetRotation(), (V{10, 20, 30}));
  EXPECT_EQ(second->GetModel(), 0x12345678u);
  EXPECT_EQ(second->GetAlpha(), 128);
  worldtest::DestroyAll(entity_t::Object);
}

TEST_F(EntitySetterTest, VehicleRotationTravelsInRadiansAndReadsBackInDegrees) {
  auto* vehicle = Create<Kind<entity_t::Vehicle>>();
  const nettest::Sent s = Only([&] { vehicle->SetRotation(V{90, 180, -45}); });
  // The getter gives back the degrees exactly as set; the conversion to radians affects the
  // message alone.
  EXPECT_EQ(vehicle->GetRotation(), (V{90, 180, -45}));

  Bytes bytes = s.bytes;
  RakNet::BitStreamView view(bytes.data(), static_cast<unsigned>(bytes.size()));
  // The id starts at 0xFFFF, so a read that didn't happen can't pass for a low id.
  std::uint8_t marker = 0, kind = 0;
  std::uint16_t message = 0, id = 0xFFFF;
  float x = 0, y = 0, z = 0;
  ASSERT_TRUE(view.Read(marker) && view.Read(message) && view.Read(kind) && view.Read(id));
  ASSERT_TRUE(view.Read(x) && view.Read(y) && view.Read(z));
  // Nothing may follow the three floats.
  EXPECT_EQ(view.GetNumberOfUnreadBits(), 0u);
  EXPECT_EQ(message, 44);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(id, vehicle->GetId());
  // 90 degrees become pi/2, 180 become pi and -45 become -pi/4, compared with float tolerance
  // because the conversion rounds.
  EXPECT_FLOAT_EQ(x, static_cast<float>(M_PI / 2));
  EXPECT_FLOAT_EQ(y, static_cast<float>(M_PI));
  EXPECT_FLOAT_EQ(z, static_cast<float>(-M_PI / 4));
  EXPECT_TRUE(worldtest::IsToAll(s));
  vehicle->Destroy();
}

TEST_F(EntitySetterTest, PlayerRotationCarriesOnlyTheHeadingToThatPlayer) {
  void* mem = ::operator new(sizeof(TestPlayer));
  auto* player = ::new (mem) TestPlayer(3);
  const nettest::Sent s = Only([&] { player->SetRotation(V{1, 2, 270.5f}); });
  // After the kind byte 0 comes just the z angle: no id and neither of the other two angles,
  // unlike the messages of other kinds.
  EXPECT_EQ(s.bytes, Bytes(Expect(44).Raw({0}).Put(270.5f)));
  EXPECT_EQ(s.targets, (std::vector<std::uint16_t>{3}));
  EXPECT_FALSE(s.broadcast);
  EXPECT_EQ(s.priority, MEDIUM_PRIORITY);
  EXPECT_EQ(s.reliability, RELIABLE);
  // The entity itself keeps all three angles, even though one is sent.
  EXPECT_EQ(player->GetRotation(), (V{1, 2, 270.5f}));
  // The player has to leave the registry before its memory is taken back and deleted.
  qor::EntityRegistry<TestPlayer>::Get().Release(3);
  ::operator delete(qor::EntityRegistry<TestPlayer>::Get().TakeRecycled());
}

// Which setters make the cached create record stale, by kind.
TEST_F(EntitySetterTest, CreateRecordStaysValidOnlyWhereTheSetterLeavesItAlone) {
  // The entities stand in order of their kind numbers, 1 for the vehicle up to 10 for the ped.
  // Stale kinds are collected in this order and compared with ascending lists, so a new entry must
  // keep it.
  std::vector<qor::Entity*> entities{
      Create<Kind<entity_t::Vehicle>>(),    Create<Kind<entity_t::Object>>(),     Create<Kind<entity_t::Pickup>>(),
      Create<Kind<entity_t::Blip>>(),       Create<Kind<entity_t::Checkpoint>>(), Create<Kind<entity_t::Marker>>(),
      Create<Kind<entity_t::Colshape>>(),   Create<Kind<entity_t::TextLabel>>(),  Create<Kind<entity_t::DummyEntity>>(),
      Create<Kind<entity_t::Ped>>()};
  struct Case {
    const char* name;
    std::function<void(qor::Entity&)> op;
    std::vector<int> staleKinds;
  };
  // A kind missing from a row keeps its record valid. Position leaves vehicle, colshape, dummy and
  // ped (1, 7, 9, 10) alone, rotation leaves just the vehicle, and the controller touches none.
  const Case cases[] = {
      {"position", [](qor::Entity& e) { e.SetPosition(V{4, 5, 6}); }, {2, 3, 4, 5, 6, 8}},
      {"rotation", [](qor::Entity& e) { e.SetRotation(V{4, 5, 6}); }, {2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"dimension", [](qor::Entity& e) { e.SetDimension(9); }, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"model", [](qor::Entity& e) { e.SetModel(9); }, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"alpha", [](qor::Entity& e) { e.SetAlpha(9); }, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"variable", [](qor::Entity& e) { e.SetVariable(1, zavo::arg_t()); }, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"controller", [](qor::Entity& e) { e.SetController(1, 1); }, {}},
  };
  for (const Case& c : cases) {
    std::vector<int> stale;
    for (qor::Entity* e : entities) {
      // Each setter starts from a valid record, otherwise the mark left by the row before would
      // count as its effect.
      e->MarkCreateRecordValid();
      c.op(*e);
      if (!e->IsCreateRecordValid()) stale.push_back(static_cast<int>(e->GetType()));
    }
    EXPECT_EQ(stale, c.staleKinds) << c.name;
  }
  for (qor::Entity* e : entities) e->Destroy();
}

TEST_F(EntitySetterTest, DestroyingTwiceWarnsOnceAndSendsOneMessage) {
  auto* marker = Create<Kind<entity_t::Marker>>();
  const std::uint16_t id = marker->GetId();
  // Removes the creation message, so that the single send expected below can be the destroy
  // message.
  SendPath::Get().Flush();
  std::string printed;
  {
    worldtest::CaptureStdout out;
    marker->Destroy();
    EXPECT_EQ(out.Text(), "");
    // The memory stays readable and marked until the next marker reuses it.
    EXPECT_TRUE(marker->IsDestroyed());
    // The second call finds the mark and stops at a warning; it sends nothing.
    marker->DestroyEntity();
    printed = out.Text();
  }
  EXPECT_NE(printed.find("already been destroyed"), std::string::npos);
  // One line break means the warning was printed once.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
  const auto sent = SendPath::Get().FlushSends();
  ASSERT_EQ(sent.size(), 1u);
  // The destroy message holds the kind, 6 for a marker, and the id.
  EXPECT_EQ(sent[0].bytes, Bytes(Expect(49).Raw({6}).Put(id)));
  EXPECT_EQ(sent[0].priority, HIGH_PRIORITY);
  EXPECT_EQ(sent[0].reliability, RELIABLE_ORDERED);
  EXPECT_TRUE(worldtest::IsToAll(sent[0]));
}

TEST_F(EntitySetterTest, SettersJoinAnOpenBatch) {
  auto* pickup = Create<Kind<entity_t::Pickup>>();
  SendPath::Get().Flush();
  // From here the setters' messages are gathered and leave as one send, in the order of the calls.
  server::StartBatch();
  pickup->SetAlpha(1);
  pickup->SetModel(2);
  const auto sent = SendPath::Get().FlushSends();
  ASSERT_EQ(sent.size(), 1u);
  const std::uint16_t id = pickup->GetId();
  Bytes alpha = Expect(45).Raw({3}).Put(id).Raw({1});
  Bytes model = Expect(18).Raw({3}).Put(id).Put<std::uint32_t>(2);
  // After the leading byte, each message is preceded by its length in bits as two bytes, low byte
  // first. Alpha takes 7 bytes, so 56 and 0; model takes 10, so 80 and 0. Both lengths fit in the
  // low byte, which is why the high one is written as a plain 0.
  Bytes expected{0x87, static_cast<std::uint8_t>(alpha.size() * 8), 0};
  expected.insert(expected.end(), alpha.begin(), alpha.end());
  expected.push_back(static_cast<std::uint8_t>(model.size() * 8));
  expected.push_back(0);
  expected.insert(expected.end(), model.begin(), model.end());
  EXPECT_EQ(sent[0].bytes, expected);
  pickup->Destroy();
}

TEST_F(EntitySetterTest, ExternalValueIsOverwrittenOnlyWhenAsked) {
  auto* blip = Create<Kind<entity_t::Blip>>();
  int a = 0, b = 0;
  EXPECT_EQ(blip->GetExternalValue(), nullptr);
  EXPECT_TRUE(blip->SetExternalValue(&a, false));  // nothing set yet: stored whatever the flag
  // A value is already set and the flag is false, so the call reports failure and keeps the first
  // pointer.
  EXPECT_FALSE(blip->SetExternalValue(&b, false));
  EXPECT_EQ(blip->GetExternalValue(), &a);
  EXPECT_TRUE(blip->SetExternalValue(&b, true));
  EXPECT_EQ(blip->GetExternalValue(), &b);
  blip->Destroy();
  // A new entity in the same memory starts without one.
  auto* next = Create<Kind<entity_t::Blip>>();
  // The pointer to b must not survive in the reused memory.
  EXPECT_EQ(next->GetExternalValue(), nullptr);
  next->Destroy();
}

TEST_F(EntitySetterTest, FreshEntityDefaultsAndBaseFields) {
  auto* ped = Create<Kind<entity_t::Ped>>(V{1, 2, 3}, 0xCAFEu);
  EXPECT_EQ(ped->GetType(), entity_t::Ped);
  EXPECT_EQ(ped->GetAlpha(), 255);
  EXPECT_EQ(ped->GetDimension(), 0u);
  EXPECT_EQ(ped->GetVelocity(), (V{}));
  // The controller and the grid slot start at 0xFFFF, not at zero.
  EXPECT_EQ(ped->GetController(), 0xFFFF);
  EXPECT_EQ(ped->GetControllerFlag(), 0);
  EXPECT_EQ(ped->GetGridSlot(), 0xFFFF);
  EXPECT_EQ(ped->GetGridCell(), nullptr);
  // The addresses are compared: the effective position is the position member itself, not an equal
  // copy.
  EXPECT_EQ(&ped->GetEffectivePosition(), &ped->GetPosition());
  // A new entity has no create record yet: it is marked invalid and its stream is empty.
  EXPECT_FALSE(ped->IsCreateRecordValid());
  EXPECT_EQ(ped->CreateRecord().GetNumberOfBitsUsed(), 0u);

  ped->SetDimension(7);
  RakNet::BitStream out;
  out.Write1();  // the base fields follow any bit position
  ped->WriteBaseFields(out);
  // The base fields take 88 bits: 16 for the id, 32 each for dimension and model, and 8 for alpha.
  // The 1 is the bit written before them.
  EXPECT_EQ(out.GetNumberOfBitsUsed(), 1u + 88u);
  Bytes bytes(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
  RakNet::BitStreamView view(bytes.data(), static_cast<unsigned>(bytes.size()));
  bool bit = false;
  std::uint16_t id = 0;
  std::uint32_t dimension = 0, model = 0;
  std::uint8_t alpha = 0;
  // The leading bit has to be read first, then the fields in the order they were written. The 89
  // bits fill 12 bytes, so 7 padding bits remain unread.
  ASSERT_TRUE(view.Read(bit) && view.Read(id) && view.Read(dimension) && view.Read(model) && view.Read(alpha));
  EXPECT_EQ(id, ped->GetId());
  EXPECT_EQ(dimension, 7u);
  EXPECT_EQ(model, 0xCAFEu);
  EXPECT_EQ(alpha, 255);
  ped->Destroy();
}

TEST_F(EntitySetterTest, TypeNames) {
  const char* names[] = {"player",   "vehicle",   "object", "pickup", "blip", "checkpoint",
                         "marker",   "colshape",  "textlabel", "dummy", "ped"};
  // The position in the array is the kind's number, so this also pins the values that travel as
  // kind bytes in the messages.
  for (int k = 0; k < 11; ++k) EXPECT_EQ(qor::Entity::TypeName(static_cast<entity_t>(k)), names[k]);
  // 11 is the first number after the last kind, and 255 is the highest a byte can hold.
  EXPECT_EQ(qor::Entity::TypeName(static_cast<entity_t>(11)), "unk");
  EXPECT_EQ(qor::Entity::TypeName(static_cast<entity_t>(255)), "unk");
}

}  // namespace
