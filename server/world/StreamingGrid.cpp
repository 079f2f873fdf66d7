/*
 * Sorts players and vehicles into square cells by position, so that lookups around a point touch a
 * few cells instead of the whole world. A position is clamped, turned into a starting cell by
 * arithmetic, then corrected by walking neighbour pointers until the cell's bounds hold it. Moving
 * an entity takes it out of its old cell's set and puts it into the new one, and the entity itself
 * stores the cell and slot that the next removal depends on. Sets keep a sparse slot array for
 * stable numbers and a packed array for iteration.
 */
#include "server/world/StreamingGrid.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "server/ConfigKeys.h"
#include "server/ServerConfig.h"
#include "server/world/Entity.h"

namespace qor {

namespace {

constexpr std::uint32_t kPresizedPlayerCapacity = 200;
constexpr std::uint32_t kPresizedVehicleCapacity = 300;
constexpr float kDefaultStreamDistance = 500.0f;
constexpr float kClampInset = 0.0001f;

StreamingGrid* g_grid = nullptr;

template <class T>
std::unique_ptr<T[]> Zeroed(std::size_t count) {
  return std::make_unique<T[]>(count);  // value-initialised: all zero
}

// Values equal to either bound count as inside, so a point on an edge shared by two cells stays in
// whichever cell the walk reaches first.
int Direction(float v, float min, float max) { return v > max ? 1 : (v < min ? -1 : 0); }

}  // namespace

// --- GridCellSet ---

GridCellSet::GridCellSet(GridCell* owner, std::uint32_t capacity)
    : owner_(owner),
      slots_(Zeroed<Entity*>(capacity + 1)),
      indexOfSlot_(Zeroed<std::uint16_t>(capacity + 1)),
      dense_(Zeroed<Entity*>(capacity + 1)),
      capacity_(capacity) {}

// No slot below `lowestFree_` is free, but the hinted slot itself may be taken, because filling it
// directly does not advance the hint. The first insert takes slot 0 and leaves the hint at 0; the
// second finds slot 0 taken, takes 1 and moves the hint to 2.
void GridCellSet::Insert(Entity* entity) {
  std::uint32_t slot = lowestFree_;
  if (slots_[slot] != nullptr) {
    slot = capacity_;
    for (std::uint32_t s = lowestFree_ + 1; s < capacity_; ++s) {
      if (slots_[s] == nullptr) {
        slot = s;
        lowestFree_ = s + 1;
        break;
      }
    }
  }
  // Slot numbers live in the entity's 16-bit slot field, where 0xFFFF means
  // "in no cell"; no registry hands out that many entities of one kind.
  if (slot >= Entity::kNoGridSlot) throw std::length_error("streaming grid cell is full");
  // Growing before the write keeps the spare entry at index `capacity_` null. A full set of 20
  // therefore puts its next member in slot 20 after growing to 120.
  if (slot >= capacity_) Resize(slot + kGrowth);
  slots_[slot] = entity;
  dense_[count_] = entity;
  indexOfSlot_[slot] = static_cast<std::uint16_t>(count_);
  ++count_;
  entity->SetGridPlacement(owner_, static_cast<std::uint16_t>(slot));
}

// Reads the slot from the entity, so it must run before anything overwrites that field. The last
// dense member fills the gap: removing A from A, B, C leaves C, B, which changes the order under a
// running iteration.
void GridCellSet::Remove(Entity* entity) {
  const std::uint32_t slot = entity->GetGridSlot();
  if (slot >= capacity_ || slots_[slot] != entity) return;
  if (slot < lowestFree_) lowestFree_ = slot;
  slots_[slot] = nullptr;
  --count_;
  const std::uint16_t position = indexOfSlot_[slot];
  if (position != count_) {
    Entity* last = dense_[count_];
    dense_[position] = last;
    indexOfSlot_[last->GetGridSlot()] = position;
  }
  dense_[count_] = nullptr;
}

// Never shrinks. Slot numbers survive, but pointers obtained from begin() or end() do not, since
// the arrays are replaced.
void GridCellSet::Resize(std::uint32_t capacity) {
  if (capacity <= capacity_) return;
  auto slots = Zeroed<Entity*>(capacity + 1);
  auto index = Zeroed<std::uint16_t>(capacity + 1);
  auto dense = Zeroed<Entity*>(capacity + 1);
  std::memcpy(slots.get(), slots_.get(), capacity_ * sizeof(Entity*));
  std::memcpy(index.get(), indexOfSlot_.get(), capacity_ * sizeof(std::uint16_t));
  std::memcpy(dense.get(), dense_.get(), capacity_ * sizeof(Entity*));
  slots_ = std::move(slots);
  indexOfSlot_ = std::move(index);
  dense_ = std::move(dense);
  capacity_ = capacity;
}

// --- GridCell ---

GridCell* GridCell::Step(int dx, int dy) const {
  // Index of the neighbour for (dx + 1, dy + 1).
  static constexpr std::size_t kByDirection[3][3] = {
      {kDownLeft, kLeft, kUpLeft},
      {kDown, kSelf, kUp},
      {kDownRight, kRight, kUpRight},
  };
  return neighbours[kByDirection[dx + 1][dy + 1]];
}

// --- StreamingGrid ---

float StreamingGrid::CellSizeFor(float streamDistance) {
  // The negated test also catches NaN, for which every ordered comparison is false.
  if (!(streamDistance >= kMinCellSize)) return kMinCellSize;
  return streamDistance > kMaxCellSize ? kMaxCellSize : streamDistance;
}

StreamingGrid& StreamingGrid::GetInstance() {
  static StreamingGrid grid = [] {
    const ServerConfig* config = GetServerConfig();
    if (config == nullptr) return StreamingGrid(kDefaultStreamDistance, false);
    return StreamingGrid(config->GetStreamDistance(),
                         config->GetBool(config->GetDocument(), config_key::kPresizeStreamingGrid, false));
  }();
  g_grid = &grid;
  return grid;
}

bool StreamingGrid::Exists() { return g_grid != nullptr; }

StreamingGrid::StreamingGrid(float streamDistance, bool presize)
    : cellSize_(CellSizeFor(streamDistance)), halfCellSize_(cellSize_ * 0.5f) {
  BuildCells(presize);
}

void StreamingGrid::BuildCells(bool presize) {
  const float s = cellSize_;
  // The bound is negative: a side of 500 gives 250 - 16000 + 500 = -15250, and positions are held
  // between about -15250 and 15250.
  clampBound_ = (halfCellSize_ - kWorldHalfSize) + s;
  cellsPerAxis_ = static_cast<int>(kWorldSize / s);
  const int n = cellsPerAxis_;
  // Neighbour and owner pointers refer into this array, so it must not be reallocated while
  // entities hold cells.
  cells_ = std::make_unique<GridCell[]>(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));

  auto at = [&](int c, int r) -> GridCell* {
    if (c < 0 || r < 0 || c >= n || r >= n) return nullptr;
    return &Cell(c, r);
  };
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      GridCell& cell = Cell(c, r);
      cell.centreX = -kWorldHalfSize + static_cast<float>(c) * s;
      cell.centreY = -kWorldHalfSize + static_cast<float>(r) * s;
      cell.minX = cell.centreX - halfCellSize_;
      cell.minY = cell.centreY - halfCellSize_;
      cell.maxX = cell.centreX + halfCellSize_;
      cell.maxY = cell.centreY + halfCellSize_;
      // The order must match the Neighbour enum, which Step uses for indexing.
      cell.neighbours = {at(c, r),         at(c, r + 1),     at(c + 1, r + 1), at(c - 1, r + 1), at(c - 1, r),
                         at(c + 1, r),     at(c, r - 1),     at(c + 1, r - 1), at(c - 1, r - 1)};
      if (presize) {
        cell.players.Resize(kPresizedPlayerCapacity);
        cell.vehicles.Resize(kPresizedVehicleCapacity);
      }
    }
  }
}

GridCell* StreamingGrid::GetCell(float x, float y) {
  if (std::isnan(x)) x = 0.0f;
  if (std::isnan(y)) y = 0.0f;
  const float b = clampBound_;
  auto clamp = [b](float v) {
    if (b > v) return b + kClampInset;
    if (v > -b) return -b - kClampInset;
    return v;
  };
  x = clamp(x);
  y = clamp(y);
  // The clamp keeps both indices inside the grid; the bounds make that hold
  // whatever the rounding.
  const int last = cellsPerAxis_ - 1;
  // Cells are centred on multiples of the side, while floor splits at the centres, so the result
  // can be one cell low. With a side of 500, x = 300 gives floor(32.6) = 32, whose bounds are -250
  // to 250; the walk then steps right to 33.
  auto index = [&](float v) {
    const int i = static_cast<int>(std::floor((v + kWorldHalfSize) / cellSize_));
    return i < 0 ? 0 : (i > last ? last : i);
  };
  return GetCellFrom(&Cell(index(x), index(y)), x, y);
}

GridCell* StreamingGrid::GetCellFrom(GridCell* cell, float x, float y) {
  // Rounded bounds of neighbouring cells may leave a sliver between them; a
  // point there would send the walk back and forth, so it ends at the first
  // step back.
  const GridCell* previous = nullptr;
  for (;;) {
    const int dx = Direction(x, cell->minX, cell->maxX);
    const int dy = Direction(y, cell->minY, cell->maxY);
    if (dx == 0 && dy == 0) return cell;
    GridCell* next = cell->Step(dx, dy);
    if (next == nullptr || next == previous) return cell;
    previous = cell;
    cell = next;
  }
}

void StreamingGrid::Move(Entity& entity, GridCellSet GridCell::*set, float x, float y) {
  GridCell* target = GetCell(x, y);
  GridCell* current = entity.GetGridCell();
  if (target == current) return;
  // Removal comes first because Insert overwrites the slot number that Remove looks up.
  if (current != nullptr) (current->*set).Remove(&entity);
  (target->*set).Insert(&entity);
}

void LeaveGridCell(Entity& entity) {
  if (GridCell* cell = entity.GetGridCell()) {
    GridCellSet& set = entity.GetType() == entity_t::Player ? cell->players : cell->vehicles;
    set.Remove(&entity);
  }
  entity.SetGridPlacement(nullptr, Entity::kNoGridSlot);
}

}  // namespace qor
