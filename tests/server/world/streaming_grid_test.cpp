// Streaming grid geometry (cell counts, lookups, clamping at the world's
// edges, neighbours) and the cell sets' slot bookkeeping.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "server/world/Entity.h"
#include "server/world/StreamingGrid.h"

namespace {

using qor::GridCell;
using qor::GridCellSet;
using qor::StreamingGrid;

// An entity that only takes part in the grid.
class Member : public qor::Entity {
 public:
  // Entity takes the kind before the id; the order is turned round here so that the kind can
  // default to Player.
  explicit Member(std::uint16_t id, qor::entity_t kind = qor::entity_t::Player) : Entity(kind, id) {}
};

// Ids start at 0 in every call, so two batches share ids and the tests tell members apart by
// address. The unique_ptr keeps that address fixed when the vector is moved or grows.
std::vector<std::unique_ptr<Member>> Members(int count, qor::entity_t kind = qor::entity_t::Player) {
  std::vector<std::unique_ptr<Member>> members;
  for (int i = 0; i < count; ++i) members.push_back(std::make_unique<Member>(static_cast<std::uint16_t>(i), kind));
  return members;
}

// Copies the members in iteration order. That is the packed order, which stops matching the slot
// order once a removal has moved a member.
std::vector<qor::Entity*> Dense(const GridCellSet& set) { return {set.begin(), set.end()}; }

// The expected centres follow -16000 + index * size. With 500-unit cells, column 32 is centred at
// 0 and spans -250 to 250; with 300-unit cells, column 53 is centred at -16000 + 15900 = -100. A
// NaN coordinate counts as 0 on its own axis, so (NaN, 1000) still lands in row 34.
TEST(StreamingGridGeometry, CellsAndLookupsForStreamDistances) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float distance;
    float x, y;
    int cellsPerAxis;
    int column, row;
    float centreX, centreY;
  } cases[] = {
      {500, 0, 0, 64, 32, 32, 0, 0},
      {500, -16000, -16000, 64, 1, 1, -15500, -15500},  // clamped to (-15250, -15250)
      {500, 16000, 16000, 64, 62, 62, 15000, 15000},    // clamped to (15250, 15250)
      {500, -inf, inf, 64, 1, 62, -15500, 15000},
      {500, nan, nan, 64, 32, 32, 0, 0},
      {500, nan, 1000, 64, 32, 34, 0, 1000},
      {500, 250, -250, 64, 32, 31, 0, -500},   // shared edges stay in the start cell
      {500, 250.5f, -249.5f, 64, 33, 32, 500, 0},
      {500, 749, 751, 64, 33, 34, 500, 1000},  // start cell off by one, fixed by the walk
      {300, 0, 0, 106, 53, 53, -100, -100},    // 32000 / 300 = 106.67
      {300, 16000, 16000, 106, 105, 105, 15500, 15500},
      {300, -16000, 16000, 106, 1, 105, -15700, 15500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.distance << " (" << c.x << ", " << c.y << ")");
    StreamingGrid grid(c.distance, false);
    ASSERT_EQ(grid.CellsPerAxis(), c.cellsPerAxis);
    GridCell* cell = grid.GetCell(c.x, c.y);
    // Cells are numbered row by row: column 1, row 62 of a 64-cell grid is 1 + 62 * 64 = 3969.
    EXPECT_EQ(grid.IndexOf(cell), static_cast<std::size_t>(c.column + c.row * c.cellsPerAxis));
    EXPECT_EQ(cell->centreX, c.centreX);
    EXPECT_EQ(cell->centreY, c.centreY);
    EXPECT_EQ(cell->maxX - cell->minX, grid.CellSize());
  }
  // The bound is the lower, negative one, and the upper bound is its mirror image. It lies one and
  // a half cells inside the edge at -16000: -16000 + 750 = -15250 for 500-unit cells, and -16000 +
  // 450 = -15550 for 300-unit cells.
  EXPECT_EQ(StreamingGrid(500, false).ClampBound(), -15250.0f);
  EXPECT_EQ(StreamingGrid(300, false).ClampBound(), -15550.0f);
}

TEST(StreamingGridGeometry, UnusableDistancesStillGiveAGridThatHoldsEveryPoint) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float distance;
    float cellSize;
  } cases[] = {
      {0, StreamingGrid::kMinCellSize},      {-500, StreamingGrid::kMinCellSize},
      {nan, StreamingGrid::kMinCellSize},    {1, StreamingGrid::kMinCellSize},
      {32000, StreamingGrid::kMaxCellSize},  {1e30f, StreamingGrid::kMaxCellSize},
      {10666.0f, 10666.0f},                  {8000, 8000},
      {100, 100},
  };
  const float points[] = {-1e9f, -16000, -15999, -1, 0, 1, 5333, 15999, 16000, 1e9f};
  std::set<float> built;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    EXPECT_EQ(StreamingGrid::CellSizeFor(c.distance), c.cellSize);
    // Several distances end at the same cell size, such as 0, -500, NaN and 1 at kMinCellSize. The
    // size is checked for every case first, but the lookups run once per size, as a second
    // identical grid would add nothing.
    if (!built.insert(c.cellSize).second) continue;  // one grid per cell size
    StreamingGrid grid(c.distance, false);
    const int n = grid.CellsPerAxis();
    ASSERT_GE(n, 2);
    for (float x : points) {
      for (float y : points) {
        GridCell* cell = grid.GetCell(x, y);
        // The cast applies to the first factor, so the product is computed in size_t and not in
        // int. Points far outside the world, such as 1e9, must also give an index below n * n.
        ASSERT_LT(grid.IndexOf(cell), static_cast<std::size_t>(n) * n) << x << ", " << y;
      }
    }
  }
}

// Wherever a point lies, its cell's bounds hold the clamped point.
TEST(StreamingGridGeometry, EveryClampedPointLiesInItsCell) {
  // The sweep runs from -16500 to 16500, past the clamp bounds on both sides, with a fine step in
  // x and a coarse one in y to limit the number of lookups. Sizes such as 333.3 and 777.7 make the
  // cell edges fall on values that floats must round.
  for (float distance : {300.0f, 333.3f, 500.0f, 777.7f, 2500.0f}) {
    SCOPED_TRACE(distance);
    StreamingGrid grid(distance, false);
    const float b = grid.ClampBound();
    for (float x = -16500; x <= 16500; x += 97.3f) {
      for (float y = -16500; y <= 16500; y += 1013.7f) {
        const GridCell* cell = grid.GetCell(x, y);
        // The bound b is negative, so the valid range is b to -b. The comparisons below include
        // both edges because a point on a shared edge may belong to either cell.
        const float cx = std::clamp(x, b, -b), cy = std::clamp(y, b, -b);
        ASSERT_TRUE(cell->minX <= cx && cx <= cell->maxX && cell->minY <= cy && cy <= cell->maxY)
            << "(" << x << ", " << y << ") in cell centred at (" << cell->centreX << ", " << cell->centreY << ")";
      }
    }
  }
}

TEST(StreamingGridGeometry, NeighboursInTheirOrderAndNullOutsideTheGrid) {
  StreamingGrid grid(2000, false);  // 16 x 16
  ASSERT_EQ(grid.CellsPerAxis(), 16);
  // These offsets fix the meaning of each neighbour index: 0 is the cell itself, 1 is one row up,
  // 2 is up and to the larger x. Index 2 of cell (5, 7) is therefore cell (6, 8).
  const int dx[9] = {0, 0, 1, -1, -1, 1, 0, 1, -1};
  const int dy[9] = {0, 1, 1, 1, 0, 0, -1, -1, -1};
  GridCell& inner = grid.Cell(5, 7);
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(inner.neighbours[i], &grid.Cell(5 + dx[i], 7 + dy[i]));
  }
  GridCell& corner = grid.Cell(15, 0);  // largest x, smallest y
  // At column 15, row 0, every step to a larger x or a smaller y leaves the grid. That leaves the
  // cell itself and the offsets (0, 1), (-1, 1) and (-1, 0), at indexes 0, 1, 3 and 4.
  const bool inside[9] = {true, true, false, true, true, false, false, false, false};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(corner.neighbours[i] != nullptr, inside[i]) << i;
  EXPECT_EQ(corner.neighbours[GridCell::kSelf], &corner);
}

// Presizing multiplies the starting capacities by ten, from 20 to 200 for players and from 30 to
// 300 for vehicles. Cells of 4000 units give 8 per axis, so row 7 is the last one.
TEST(StreamingGridGeometry, PresizingWidensEverySet) {
  StreamingGrid plain(4000, false), presized(4000, true);
  EXPECT_EQ(plain.Cell(3, 4).players.Capacity(), 20u);
  EXPECT_EQ(plain.Cell(3, 4).vehicles.Capacity(), 30u);
  EXPECT_EQ(presized.Cell(3, 4).players.Capacity(), 200u);
  EXPECT_EQ(presized.Cell(0, 7).vehicles.Capacity(), 300u);
}

TEST(GridCellSetSlots, RemovingTheOnlyMemberFreesItsSlotForTheNext) {
  GridCell cell;
  auto m = Members(3);
  cell.players.Insert(m[0].get());
  cell.players.Insert(m[1].get());
  EXPECT_EQ(m[1]->GetGridCell(), &cell);
  EXPECT_EQ(m[1]->GetGridSlot(), 1);
  // Slot 1 is freed before slot 0, so the lowest free slot has to drop to 0 with the second
  // removal for the next member to get it.
  cell.players.Remove(m[1].get());
  cell.players.Remove(m[0].get());
  EXPECT_EQ(cell.players.Count(), 0u);
  EXPECT_EQ(cell.players.LowestFree(), 0u);
  cell.players.Insert(m[2].get());
  EXPECT_EQ(m[2]->GetGridSlot(), 0);
  EXPECT_EQ(Dense(cell.players), std::vector<qor::Entity*>{m[2].get()});
}

// A member has a fixed slot and a position in the packed list, and a removal changes just the
// position of the last member. Taking m1 out of m0, m1, m2, m3 moves m3 to position 1, while it
// stays in slot 3; taking m3 out then moves m2 there.
TEST(GridCellSetSlots, RemovalMovesTheLastMemberIntoTheHole) {
  GridCell cell;
  auto m = Members(4);
  for (auto& e : m) cell.vehicles.Insert(e.get());
  cell.vehicles.Remove(m[1].get());
  EXPECT_EQ(Dense(cell.vehicles), (std::vector<qor::Entity*>{m[0].get(), m[3].get(), m[2].get()}));
  // The moved member is found at its new position when it leaves in turn.
  cell.vehicles.Remove(m[3].get());
  EXPECT_EQ(Dense(cell.vehicles), (std::vector<qor::Entity*>{m[0].get(), m[2].get()}));
  EXPECT_EQ(cell.vehicles.At(3), nullptr);
  EXPECT_EQ(cell.vehicles.At(2), m[2].get());
  // Slots 1 and 3 are free again; the next two members take them in order.
  auto more = Members(2);
  cell.vehicles.Insert(more[0].get());
  cell.vehicles.Insert(more[1].get());
  EXPECT_EQ(more[0]->GetGridSlot(), 1);
  EXPECT_EQ(more[1]->GetGridSlot(), 3);
}

// The 21st member exceeds the starting capacity of 20, which grows to 120. Slots must survive the
// growth because entities remember them, and the std::set shows that the packed list holds no
// duplicates.
TEST(GridCellSetSlots, FullSetGrowsByAHundredAndKeepsItsMembers) {
  GridCell cell;
  auto m = Members(21);
  for (auto& e : m) cell.players.Insert(e.get());
  EXPECT_EQ(cell.players.Capacity(), 120u);
  EXPECT_EQ(cell.players.Count(), 21u);
  EXPECT_EQ(m[20]->GetGridSlot(), 20);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(cell.players.At(static_cast<std::uint32_t>(i)), m[i].get());
  const auto dense = Dense(cell.players);
  EXPECT_EQ(std::set<qor::Entity*>(dense.begin(), dense.end()).size(), 21u);
}

TEST(GridCellSetSlots, AMemberOfAnotherSetOrSlotIsNotRemoved) {
  GridCell a, b;
  auto m = Members(2);
  a.players.Insert(m[0].get());
  b.players.Insert(m[1].get());  // also slot 0
  // Both members have slot 0 in their own set. A removal that went by the slot number alone would
  // throw m0 out of a.
  a.players.Remove(m[1].get());
  EXPECT_EQ(Dense(a.players), std::vector<qor::Entity*>{m[0].get()});
}

TEST(StreamingGridMoves, EntitiesChangeCellsAndLeaveThem) {
  StreamingGrid grid(500, false);
  Member player(7, qor::entity_t::Player), vehicle(3, qor::entity_t::Vehicle);
  grid.MovePlayer(player, 0, 0);
  grid.MoveVehicle(vehicle, 0, 0);
  GridCell* centre = grid.GetCell(0, 0);
  EXPECT_EQ(Dense(centre->players), std::vector<qor::Entity*>{&player});
  EXPECT_EQ(Dense(centre->vehicles), std::vector<qor::Entity*>{&vehicle});

  // The cell around the origin reaches to 250 on both axes, so (100, 100) is still inside it,
  // while x = 1000 lies in column 34.
  grid.MovePlayer(player, 100, 100);  // same cell: nothing changes
  EXPECT_EQ(player.GetGridCell(), centre);
  grid.MovePlayer(player, 1000, 0);
  EXPECT_EQ(centre->players.Count(), 0u);
  EXPECT_EQ(Dense(grid.GetCell(1000, 0)->players), std::vector<qor::Entity*>{&player});

  // Leaving works without the grid, as the entity knows its cell. It must clear both sides: the
  // set's entry, and the entity's own cell and slot.
  qor::LeaveGridCell(player);
  qor::LeaveGridCell(vehicle);
  EXPECT_EQ(grid.GetCell(1000, 0)->players.Count(), 0u);
  EXPECT_EQ(centre->vehicles.Count(), 0u);
  EXPECT_EQ(player.GetGridCell(), nullptr);
  EXPECT_EQ(vehicle.GetGridSlot(), qor::Entity::kNoGridSlot);
}

}  // namespace
