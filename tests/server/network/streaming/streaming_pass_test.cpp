// Streaming as clients meet it: which players and vehicles each ready
// player's client is told to draw (message 19, read back with the protocol
// test client's decoder), what the stream rows hold for the sync relays, the
// limits, full and incremental updates, vehicle prediction, and the player
// update's chunks on a real worker pool.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include "server/network/PlayerUpdate.h"
#include "server/network/StreamingPass.h"
#include "server/network/SyncDivider.h"
#include "server/network/ThreadPool.h"
#include "tests/server/world/VehicleTestSupport.h"
#include "tools/bot/Messages.h"

namespace {

using kindtest::Players;
using kindtest::V;
using qor::Player;
using qor::Vehicle;
using zavo_bot::StreamUpdate;

// Also the value the stream record's controller field carries for a vehicle nobody controls, so
// the tests compare both GetControllerId() and the decoded record with it.
constexpr std::uint16_t kNoController = 0xFFFF;

// The pass compares squared distances, so the range is squared here: the default 500 becomes
// 250000. With an interval of 1000, the 21 intervals between full updates come to 21000 on the
// clock the tests pass in as `now`.
qor::StreamingSettings Settings(float distance = 500.0f, bool prediction = false) {
  qor::StreamingSettings s;
  s.squaredDistance = distance * distance;
  s.interval = 1000;
  s.prediction = prediction;
  return s;
}

// predictionSeconds is set on the player update itself, while the prediction flag inside the
// streaming settings stays false. Worker use and chunk count keep their defaults unless a test
// sets them.
qor::PlayerUpdateSettings UpdateSettings(bool grid, float prediction = 0.0f) {
  qor::PlayerUpdateSettings s;
  s.streaming = Settings();
  s.grid = grid;
  s.predictionSeconds = prediction;
  return s;
}

// The order of ids within an update is not something these tests hold the server to, so lists are
// sorted before they are compared. It works on a copy; the caller's list keeps its order.
std::vector<std::uint16_t> Sorted(std::vector<std::uint16_t> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::uint16_t> VehicleIds(const StreamUpdate& u) {
  std::vector<std::uint16_t> ids;
  for (const zavo_bot::StreamedVehicle& v : u.vehiclesIn) ids.push_back(v.id);
  return ids;
}

// The usual order in a test is: set up the world, call Sends() to throw away what the setup
// queued, run a pass, then call Updates() once. Both drain the same queue, so a second Updates()
// without another pass in between finds nothing.
class StreamingTest : public vehicletest::VehicleTest {
 protected:
  // What the flush at the end of this main-loop iteration sends.
  static std::vector<nettest::Sent> Sends() { return worldtest::SendPath::Get().FlushSends(); }
  // The stream updates one flush sends, per receiving player id, in order.
  static std::map<std::uint16_t, std::vector<StreamUpdate>> Updates() {
    // A player who was sent no message 19 gets no key at all, which is why tests ask for count(id)
    // == 0 or an empty map when nothing should be told.
    std::map<std::uint16_t, std::vector<StreamUpdate>> updates;
    for (const nettest::Sent& s : Sends()) {
      if (MessageIdOf(s) != 19) continue;
      // Each update must go to one client by address, not as a broadcast or with a target list,
      // because its contents depend on who receives it.
      EXPECT_FALSE(s.broadcast);
      EXPECT_TRUE(s.targets.empty());
      EXPECT_EQ(s.priority, HIGH_PRIORITY);
      EXPECT_EQ(s.reliability, RELIABLE);
      EXPECT_EQ(s.channel, 0);
      const std::optional<zavo_bot::Message> m = zavo_bot::DecodeMessage(s.bytes);
      EXPECT_TRUE(m && !m->malformed) << s.bytes.size();
      // EXPECT_TRUE records a failure but lets the loop go on, so this check keeps the code below
      // from reading the body of a message that did not decode.
      if (!m || m->malformed) continue;
      // The test clients' ports are 40000 plus the player id, so a packet sent to port 40003 is
      // filed under player 3.
      updates[static_cast<std::uint16_t>(s.address.GetPort() - 40000)].push_back(
          std::get<StreamUpdate>(m->body));
    }
    return updates;
  }
  // The one update `id` got.
  static StreamUpdate Only(const std::map<std::uint16_t, std::vector<StreamUpdate>>& updates, std::uint16_t id) {
    // Fails both when the player got nothing and when he got several messages. It then hands back
    // an empty or the first update, so the caller's own checks can still run without touching a
    // missing entry.
    const auto at = updates.find(id);
    EXPECT_TRUE(at != updates.end() && at->second.size() == 1) << "player " << id;
    return at != updates.end() && !at->second.empty() ? at->second.front() : StreamUpdate{};
  }

  static void Ready(const Players& players, std::uint16_t n) {
    for (std::uint16_t i = 0; i < n; ++i) players[i]->SetReady();
  }
  static void Place(Player* p, const V& at) { p->SetPosition(at); }

  // Calls the pass directly on all live players, without the grid and without a PlayerUpdate
  // around it, so no vehicle is moved by prediction here.
  static void FullPass(std::uint64_t now, const qor::StreamingSettings& s = Settings()) {
    qor::RunFullStreamingPass(qor::EntityRegistry<Player>::Get().Live(), now, s);
  }
  // Each call builds a new PlayerUpdate, so whatever one pass must remember for the next, such as
  // who is streamed and when the next full update is due, has to live outside that object. No pool
  // is given.
  static void GridPass(std::uint64_t now, const qor::StreamingSettings& s = Settings()) {
    // Through the update, which files everything into the grid first.
    qor::PlayerUpdateSettings settings = UpdateSettings(true);
    settings.streaming = s;
    qor::PlayerUpdate(settings, nullptr).Run(now);
  }
  static void Pass(bool grid, std::uint64_t now) { grid ? GridPass(now) : FullPass(now); }

  // This is a reference into the shared stream tables, not a copy: read it after the pass whose
  // result is wanted. The player must have a row, since the pointer is not checked.
  static qor::StreamRow& Row(const Player* p) { return *p->GetStreamRow(); }
  // The tables are global and outlive the players and vehicles of one run. Tests that repeat a
  // scenario call this first, so that ids left from the previous run do not count as already
  // streamed. The player lists and flags are left alone.
  static void ClearRowVehicles() {
    qor::StreamTables& tables = *qor::GetStreamTables();
    for (std::uint16_t id = 0; id < tables.RowCount(); ++id) tables.Row(id)->vehicles.clear();
  }
};

// The parameter is true for the grid pass and false for the full pass. Each TEST_P runs once with
// either, which holds both to the same visible results.
class BothPasses : public StreamingTest, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Streaming, BothPasses, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Grid" : "Full"; });

TEST_P(BothPasses, PlayersJustInsideTheDistanceStreamEachOtherWhateverTheirHeights) {
  Players players(4);
  Ready(players, 4);
  // The limit itself is out. Player 1 is at 499 * 499 = 249001, below 250000; player 3 is at 90000
  // + 160000 = 250000, just as far as player 2. Those two are also more than 500 from each other
  // and from player 1, so they see nobody.
  Place(players[0], {0, 0, 0});
  Place(players[1], {499, 0, 3000});   // in range: the height does not count
  Place(players[2], {0, -500, 0});     // exactly the distance: out
  Place(players[3], {-300, 400, -50});  // 500 as well
  Sends();
  Pass(GetParam(), 1);
  const auto updates = Updates();
  EXPECT_EQ(Only(updates, 0).playersIn, std::vector<std::uint16_t>{1});
  EXPECT_EQ(Only(updates, 1).playersIn, std::vector<std::uint16_t>{0});
  EXPECT_EQ(updates.count(2), 0u) << "nobody near: nothing to tell";
  EXPECT_EQ(updates.count(3), 0u);
  EXPECT_EQ(Only(updates, 1).playersOut, std::vector<std::uint16_t>{});
  EXPECT_TRUE(players[0]->IsIdStreamed(1));
  EXPECT_FALSE(players[0]->IsIdStreamed(2));
  EXPECT_EQ(Row(players[0]).players, std::vector<std::uint16_t>{1});
  // What the relays read: the squared distance and its divider.
  EXPECT_EQ(Row(players[0]).squaredDistance[1], 499.0f * 499.0f);
  // 249001 falls in the band from 160000 up to, but not including, 250000, which has divider 30.
  EXPECT_EQ(Row(players[0]).syncDivider[1], 30);
}

TEST_P(BothPasses, NothingChangedSendsNothingUntilTheNextFullUpdate) {
  Players players(3);
  Ready(players, 3);
  Place(players[0], {0, 0, 0});
  Place(players[1], {100, 0, 0});
  Place(players[2], {2000, 0, 0});
  Sends();
  Pass(GetParam(), 1);  // first pass: full; next full once 21 intervals have passed
  EXPECT_EQ(Only(Updates(), 0).playersIn, std::vector<std::uint16_t>{1});
  // The first pass ran at 1, so 21001 is exactly 21 * 1000 later. That is not yet more than 21
  // intervals, and the pass stays incremental.
  Pass(GetParam(), 21001);
  EXPECT_TRUE(Updates().empty()) << "an incremental update without changes";

  // From here he is 200 from player 0 and about 224 from player 1, so all three see each other.
  // The clock stays at 21001 to keep this pass incremental as well.
  Place(players[2], {0, 200, 0});  // comes near: only he is new
  Sends();
  Pass(GetParam(), 21001);
  auto updates = Updates();
  EXPECT_EQ(Only(updates, 0).playersIn, std::vector<std::uint16_t>{2});
  EXPECT_EQ(Only(updates, 1).playersIn, std::vector<std::uint16_t>{2});
  EXPECT_EQ(Sorted(Only(updates, 2).playersIn), (std::vector<std::uint16_t>{0, 1}));

  Pass(GetParam(), 21002);  // more than 21 intervals after the first: full lists
  updates = Updates();
  EXPECT_EQ(Sorted(Only(updates, 0).playersIn), (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(Sorted(Only(updates, 2).playersIn), (std::vector<std::uint16_t>{0, 1}));

  // The other two had their full update at 21002 and nothing has changed for them since, so the
  // one entry in the map shows that the force applies to this player alone.
  players[1]->ForceStreamingUpdate();  // his next pass is a full one
  Pass(GetParam(), 21003);
  updates = Updates();
  EXPECT_EQ(updates.size(), 1u);
  EXPECT_EQ(Sorted(Only(updates, 1).playersIn), (std::vector<std::uint16_t>{0, 2}));
}

TEST_P(BothPasses, LeavingTheRangeOrTheDimensionStreamsOut) {
  Players players(3);
  Ready(players, 3);
  Place(players[1], {100, 0, 0});
  Place(players[2], {0, 100, 0});
  Pass(GetParam(), 1);
  // Drops the stream-in messages of the first pass, so that Updates() below sees the second pass
  // alone.
  Sends();
  Place(players[1], {600, 0, 0});
  // Player 2 stays 100 units from player 0, so it is the dimension alone that takes him out of
  // that player's stream.
  players[2]->SetDimension(4);
  Sends();
  Pass(GetParam(), 2);
  const auto updates = Updates();
  EXPECT_EQ(Sorted(Only(updates, 0).playersOut), (std::vector<std::uint16_t>{1, 2}));
  EXPECT_TRUE(Only(updates, 0).playersIn.empty());
  EXPECT_EQ(Sorted(Only(updates, 1).playersOut), (std::vector<std::uint16_t>{0, 2}));
  EXPECT_EQ(Sorted(Only(updates, 2).playersOut), (std::vector<std::uint16_t>{0, 1}));
  EXPECT_TRUE(Row(players[0]).players.empty());
  EXPECT_FALSE(players[0]->IsIdStreamed(1));
}

TEST_P(BothPasses, ThePlayerLimitKeepsTheNearestAndNegativeMeansNone) {
  Players players(6);
  Ready(players, 6);
  for (std::uint16_t i = 1; i < 6; ++i) Place(players[i], {50.0f * i, 0, 0});  // 1 nearest, 5 farthest
  Sends();
  // Runs a pass and returns what player 0 was told. The updates of the other players are drained
  // and dropped with it.
  const auto in = [&](std::uint64_t now) {
    Pass(GetParam(), now);
    return Sorted(Only(Updates(), 0).playersIn);
  };
  // The setter takes an unsigned value, so -1 is stored as 4294967295 and must be read as a
  // negative number again when the limit is applied.
  players[0]->SetMaxStreamedPlayers(static_cast<std::uint32_t>(-1));
  EXPECT_EQ(in(1), (std::vector<std::uint16_t>{1, 2, 3, 4, 5})) << "negative: no limit";

  players[0]->SetMaxStreamedPlayers(5);  // as many candidates as the limit: none dropped
  players[0]->ForceStreamingUpdate();
  EXPECT_EQ(in(2), (std::vector<std::uint16_t>{1, 2, 3, 4, 5}));

  // Players 1 and 2, at 50 and 100 units, stay. Because the update is forced to be full, the two
  // who stay are listed in playersIn again next to the three in playersOut; an incremental one
  // would leave them out.
  players[0]->SetMaxStreamedPlayers(2);
  players[0]->ForceStreamingUpdate();
  Pass(GetParam(), 3);
  StreamUpdate u = Only(Updates(), 0);
  EXPECT_EQ(Sorted(u.playersOut), (std::vector<std::uint16_t>{3, 4, 5}));
  EXPECT_EQ(Sorted(u.playersIn), (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(Sorted(Row(players[0]).players), (std::vector<std::uint16_t>{1, 2}));

  // Zero means nobody, unlike a negative limit. The lowered limit also takes effect in an
  // incremental pass, without a forced update.
  players[0]->SetMaxStreamedPlayers(0);
  Pass(GetParam(), 4);
  u = Only(Updates(), 0);
  EXPECT_EQ(Sorted(u.playersOut), (std::vector<std::uint16_t>{1, 2}));
  EXPECT_TRUE(u.playersIn.empty());
  EXPECT_TRUE(Row(players[0]).players.empty());
}

TEST_P(BothPasses, APlayerWhoIsNotReadyTakesNoPart) {
  Players players(3);
  players[0]->SetReady();
  players[1]->SetReady();
  Place(players[1], {10, 0, 0});
  Place(players[2], {20, 0, 0});  // not ready
  Sends();
  Pass(GetParam(), 1);
  const auto updates = Updates();
  EXPECT_EQ(updates.count(2), 0u) << "he gets no update";
  // What the full pass tells player 0 about the player who is not ready is not checked here; it
  // takes its candidates from the live players and not from the grid.
  if (GetParam()) {
    // Not filed into the grid: nobody finds him there.
    EXPECT_EQ(Only(updates, 0).playersIn, std::vector<std::uint16_t>{1});
  }
}

TEST_P(BothPasses, VehiclesStreamInWithTheirRecordAndOutWithTheirControl) {
  Players players(2);
  Ready(players, 2);
  // Far from both vehicles and from player 0, so player 0's updates carry vehicle changes only.
  Place(players[1], {5000, 0, 0});
  Vehicle* near = NewVehicle({100, 0, 0});
  Vehicle* far = NewVehicle({900, 0, 0});
  Sends();
  Pass(GetParam(), 1);
  StreamUpdate u = Only(Updates(), 0);
  // ASSERT rather than EXPECT, because the next lines index the first record.
  ASSERT_EQ(VehicleIds(u), std::vector<std::uint16_t>{near->GetId()});
  EXPECT_EQ(u.vehiclesIn[0].position, (std::array<float, 3>{100, 0, 0}));
  EXPECT_EQ(u.vehiclesIn[0].controller, kNoController);
  EXPECT_TRUE(near->IsStreamed(players[0]));
  EXPECT_FALSE(far->IsStreamed(players[0]));
  (void)far;

  // The controller is set before the vehicle leaves the range, so the check below can tell that
  // the stream-out cleared it.
  near->SetController(players[0], 1);
  near->SetPosition({700, 0, 0});
  Sends();
  Pass(GetParam(), 2);
  u = Only(Updates(), 0);
  EXPECT_EQ(u.vehiclesOut, std::vector<std::uint16_t>{near->GetId()});
  EXPECT_FALSE(near->IsStreamed(players[0]));
  EXPECT_EQ(near->GetControllerId(), kNoController) << "control ends with the stream";
  // The row's vehicle list is checked for the grid pass alone.
  if (GetParam()) {
    EXPECT_TRUE(Row(players[0]).vehicles.empty());
  }
}

TEST_P(BothPasses, LongSectionsContinueInFurtherMessagesAndEveryStreamedIdIsTold) {
  Players players(1);
  Ready(players, 1);
  // Raised above 300 so that the limit does not cut the list and the split into messages is what
  // gets tested.
  players[0]->SetMaxStreamedVehicles(1000);
  std::vector<std::uint16_t> ids;
  // The vehicles stand in a block of 20 by 15 units, all well in range. The ids are kept in
  // creation order and compared with sorted lists below, so the test relies on ids being handed
  // out in ascending order.
  for (int i = 0; i < 300; ++i) ids.push_back(NewVehicle({static_cast<float>(i % 20), static_cast<float>(i / 20), 0})->GetId());
  Sends();
  Pass(GetParam(), 1);
  auto updates = Updates();
  // One section of a message takes at most 255 entries, so 300 vehicles need two messages: 255 and
  // 45. Indexing the map makes an empty list if no update came, and the ASSERT then stops the test
  // before the list is read.
  ASSERT_EQ(updates[0].size(), 2u);
  EXPECT_EQ(updates[0][0].vehiclesIn.size(), 255u);
  EXPECT_EQ(updates[0][1].vehiclesIn.size(), 45u);
  std::vector<std::uint16_t> told = VehicleIds(updates[0][0]);
  for (std::uint16_t id : VehicleIds(updates[0][1])) told.push_back(id);
  EXPECT_EQ(Sorted(told), ids);

  players[0]->SetMaxStreamedVehicles(0);  // every one of them goes
  Pass(GetParam(), 2);
  updates = Updates();
  ASSERT_EQ(updates[0].size(), 2u);
  std::vector<std::uint16_t> out = updates[0][0].vehiclesOut;
  EXPECT_EQ(out.size(), 255u);
  for (std::uint16_t id : updates[0][1].vehiclesOut) out.push_back(id);
  EXPECT_EQ(Sorted(out), ids);
  for (std::uint16_t id : ids) EXPECT_FALSE(qor::EntityRegistry<Vehicle>::Get().At(id)->IsStreamed(players[0]));
}

TEST_F(StreamingTest, TheFullPassLeavesTheVehicleThePlayerSitsIn) {
  Players players(1);
  Ready(players, 1);
  // At 10 units the car would normally be streamed in. The player's seat in it is what makes the
  // pass skip it.
  Vehicle* car = NewVehicle({10, 0, 0});
  players[0]->SetVehicleSeat(car, 0, Player::kSeated);
  car->SetStreamedBy(players[0]->GetId(), false);
  Sends();
  FullPass(1);
  EXPECT_TRUE(Updates().empty()) << "neither streamed in nor out";
  EXPECT_FALSE(car->IsStreamed(players[0]));
  // The same check from the other side: with the flag already set, the pass must neither announce
  // the car nor clear the flag.
  car->SetStreamedBy(players[0]->GetId(), true);
  FullPass(2);
  EXPECT_TRUE(Updates().empty());
  EXPECT_TRUE(car->IsStreamed(players[0]));
}

TEST_F(StreamingTest, GridAndFullPassAgreeOnWhoIsStreamed) {
  // Spread over several cells, with some at cell edges and across the
  // range boundary.
  const std::vector<V> spots = {{0, 0, 0},     {499, 0, 0},    {-250, 260, 0}, {740, 10, 0}, {1001, -3, 0},
                                {240, 240, 0}, {-499, -1, 0},  {1400, 900, 0}, {760, 480, 0}, {-10, -740, 0},
                                {260, -251, 0}, {990, 500, 0}};
  // The players live only inside one call, so both passes start from new ones. Ids are compared
  // between the two runs, so the second run must also get the same player and vehicle ids as the
  // first.
  const auto run = [&](bool grid) {
    ClearRowVehicles();
    Players players(static_cast<std::uint16_t>(spots.size()));
    Ready(players, static_cast<std::uint16_t>(spots.size()));
    for (std::size_t i = 0; i < spots.size(); ++i) Place(players[i], spots[i]);
    // Every second spot gets a vehicle 30 units off in x and y, six in all; the first one stands
    // at (30, -30).
    for (std::size_t i = 0; i < spots.size(); i += 2) NewVehicle({spots[i].x + 30, spots[i].y - 30, 0});
    Sends();
    Pass(grid, 1);
    std::map<std::uint16_t, std::pair<std::vector<std::uint16_t>, std::vector<std::uint16_t>>> seen;
    for (const auto& [id, list] : Updates()) {
      EXPECT_EQ(list.size(), 1u);
      seen[id] = {Sorted(list[0].playersIn), Sorted(VehicleIds(list[0]))};
    }
    // Removes this run's vehicles after its updates have been read; otherwise the second run would
    // stream them along with its own.
    worldtest::DestroyAll(qor::entity_t::Vehicle);
    return seen;
  };
  const auto grid = run(true);
  const auto full = run(false);
  EXPECT_EQ(grid, full);
  // Equal results would prove little if both were empty, so at least eight of the twelve players
  // must have been told something.
  EXPECT_GE(grid.size(), 8u);
}

TEST_F(StreamingTest, OutgoingSyncDisabledEntersTheRowButIsNeverAnnounced) {
  Players players(2);
  Ready(players, 2);
  Place(players[1], {30, 0, 0});
  players[1]->SetOutgoingSyncDisabled(true);
  Sends();
  // The switch works one way: player 1 is kept from player 0's client but is still told about
  // player 0. The row lists him all the same, with divider 0, since 30 * 30 = 900 lies in the
  // nearest band.
  GridPass(1);
  const auto updates = Updates();
  EXPECT_EQ(updates.count(0), 0u);
  EXPECT_EQ(Row(players[0]).players, std::vector<std::uint16_t>{1});
  EXPECT_EQ(Row(players[0]).syncDivider[1], 0);
  EXPECT_EQ(Only(updates, 1).playersIn, std::vector<std::uint16_t>{0});
}

TEST_F(StreamingTest, PredictionStreamsOnTheMovedPositionAndKeepsEitherInRange) {
  Players players(1);
  Ready(players, 1);
  Vehicle* coming = NewVehicle({520, 0, 0});
  // 520 - 20 * 1.5 = 490, so the predicted position is inside 500 while the real one is not.
  coming->SetVelocity({-20, 0, 0});  // 30 units nearer in 1.5 s
  Sends();
  // One update object serves both runs. The second, at 1001, is well before the next full update,
  // so a vehicle that stays streamed causes no message.
  qor::PlayerUpdate update(UpdateSettings(true, 1.5f), nullptr);
  update.Run(1);
  StreamUpdate u = Only(Updates(), 0);
  ASSERT_EQ(VehicleIds(u), std::vector<std::uint16_t>{coming->GetId()});
  EXPECT_EQ(u.vehiclesIn[0].position, (std::array<float, 3>{520, 0, 0})) << "the record carries the real position";
  EXPECT_EQ(coming->GetPosition().x, 520.0f) << "put back after the run";

  coming->SetVelocity({20, 0, 0});  // now driving away: predicted 550, real 520
  coming->SetPosition({495, 0, 0});  // real in range, predicted 525 out of range: kept
  Sends();
  update.Run(1001);
  EXPECT_TRUE(Updates().empty());
  EXPECT_TRUE(coming->IsStreamed(players[0]));
}

TEST_F(StreamingTest, PredictionNeedsMoreThanOneMillisecond) {
  for (const auto& [seconds, streamed] : std::vector<std::pair<float, bool>>{{0.001f, false}, {0.002f, true}}) {
    ClearRowVehicles();
    Players players(1);
    Ready(players, 1);
    Vehicle* fast = NewVehicle({600, 0, 0});
    // With 0.002 seconds of prediction the car is moved 200 units, to 400, and streams in.
    fast->SetVelocity({-100000, 0, 0});  // 100 units in 1 ms
    Sends();
    qor::PlayerUpdate(UpdateSettings(true, seconds), nullptr).Run(1);
    EXPECT_EQ(fast->IsStreamed(players[0]), streamed) << seconds;
    Sends();
    worldtest::DestroyAll(qor::entity_t::Vehicle);
  }
}

TEST_F(StreamingTest, ChunksOnAWorkerPoolSendWhatTheMainThreadWould) {
  const auto run = [&](bool parallel) {
    ClearRowVehicles();
    Players players(10);
    Ready(players, 10);
    // The line is 9 * 40 = 360 units long, so every player is in range of the nine others and each
    // one's update depends on players handled in other chunks.
    for (std::uint16_t i = 0; i < 10; ++i) Place(players[i], {40.0f * i, 0, 0});
    NewVehicle({50, 5, 0});
    Sends();
    thread::Pool pool;
    pool.start(3);
    qor::PlayerUpdateSettings settings = UpdateSettings(true, 1.5f);
    settings.parallel = parallel;
    // Ten players in four chunks give 3, 3, 3 and 1, one chunk more than the pool's three workers.
    settings.chunks = 4;
    // The sends are read right after this statement, so the chunks must have finished and their
    // messages must be queued by the time it ends.
    qor::PlayerUpdate(settings, &pool).Run(1);
    std::map<std::uint16_t, std::vector<std::uint16_t>> seen;
    for (const auto& [id, list] : Updates()) {
      EXPECT_EQ(list.size(), 1u);
      std::vector<std::uint16_t> all = Sorted(list[0].playersIn);
      // Vehicle ids are shifted by 1000 so that they cannot be mistaken for one of the ten player
      // ids in the same list.
      for (std::uint16_t v : VehicleIds(list[0])) all.push_back(1000 + v);
      seen[id] = all;
    }
    worldtest::DestroyAll(qor::entity_t::Vehicle);
    return seen;
  };
  const auto parallel = run(true);
  // Checks that everyone was served before the two runs are compared, since a loss common to both
  // would go unnoticed.
  EXPECT_EQ(parallel.size(), 10u);
  EXPECT_EQ(parallel, run(false));
}

// The chunk size is rounded up: 10 players in 4 chunks make 3 each, with 1 left for the last.
// Ranges are half open. Fewer players than chunks give fewer calls, so 3 in 8 makes three, and no
// players means no call, so the callback does not meet an empty range.
TEST(PlayerUpdateChunks, SplitIntoEqualChunksWithASmallerLastOne) {
  struct Case {
    std::size_t players;
    int chunks;
    std::vector<std::pair<std::size_t, std::size_t>> expected;
  };
  const std::vector<Case> cases = {
      {10, 4, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
      {0, 4, {}},
      {4, 4, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
      {3, 8, {{0, 1}, {1, 2}, {2, 3}}},
      {5, 0, {{0, 5}}},  // below 1 counts as 1
      {5, -3, {{0, 5}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::size_t, std::size_t>> got;
    qor::ForEachChunk(c.players, c.chunks, [&](std::size_t first, std::size_t end) { got.emplace_back(first, end); });
    EXPECT_EQ(got, c.expected) << c.players << " in " << c.chunks;
  }
}

TEST_F(StreamingTest, VehiclesGoBackToTheirRealPositionsWhenARunThrows) {
  Vehicle* car = NewVehicle({1, 2, 3});
  car->SetVelocity({10, 10, 10});
  // The constructor moves the car (1 + 10 * 1.5 = 16) and the destructor puts it back. Because the
  // exception is caught, the stack is unwound and the destructor runs before the checks below.
  EXPECT_THROW(
      {
        qor::VehiclePrediction prediction(1.5f);
        EXPECT_EQ(car->GetPosition().x, 16.0f);
        throw std::runtime_error("pass failed");
      },
      std::runtime_error);
  EXPECT_EQ(car->GetPosition().x, 1.0f);
  EXPECT_EQ(car->GetPosition().z, 3.0f);
}

// Each band includes its lower bound: 8099.9 still gives 0, while 8100, which is 90 squared, gives
// 1. A NaN compares false with every number but must still end in the last band, 75, like
// infinity.
TEST(SyncDividers, FollowTheSquaredDistanceTable) {
  const std::vector<std::pair<float, int>> cases = {
      {0.0f, 0},        {8099.9f, 0},     {8100.0f, 1},    {22499.0f, 1},    {22500.0f, 2},
      {48400.0f, 15},   {62500.0f, 20},   {90000.0f, 25},  {160000.0f, 30},  {249999.0f, 30},
      {250000.0f, 35},  {562500.0f, 40},  {1e6f, 45},      {2250000.0f, 50}, {3999999.0f, 50},
      {4000000.0f, 75}, {std::numeric_limits<float>::quiet_NaN(), 75},        {std::numeric_limits<float>::infinity(), 75},
  };
  for (const auto& [squared, divider] : cases) EXPECT_EQ(qor::GetSyncDivider(squared), divider) << squared;
}

// The lower bound is exclusive and the upper one inclusive: 100 does not use the grid, 100.5 and
// 500 do. The function takes the squared distance, so these bounds are 10000 and 250000 for it.
TEST(StreamingGridCondition, AboveOneHundredUpToFiveHundredWithTheSwitchOn) {
  const std::vector<std::pair<float, bool>> cases = {
      {100.0f, false}, {100.5f, true}, {250.0f, true}, {500.0f, true}, {501.0f, false}, {0.0f, false}};
  for (const auto& [distance, grid] : cases) {
    EXPECT_EQ(qor::StreamingGridApplies(true, distance * distance), grid) << distance;
    // With the switch off the answer is false at each of these distances, including those where
    // the grid would otherwise apply.
    EXPECT_FALSE(qor::StreamingGridApplies(false, distance * distance)) << distance;
  }
}

}  // namespace
