#pragma once
// The streaming grid: the plane of the world (x and y from -16000 to 16000)
// cut into square cells whose side is the stream distance. Each cell lists the
// players and the vehicles inside it and knows its eight neighbours, so that
// everything within one stream distance of a point lies in the 3 x 3 cells
// around the point's cell. Main thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qor {

class Entity;
class GridCell;

// The members of one cell of one kind: O(1) insert and remove, dense
// iteration. A member remembers its cell and its slot number.
class GridCellSet {
 public:
  static constexpr std::uint16_t kPlayerCapacity = 20;
  static constexpr std::uint16_t kVehicleCapacity = 30;
  // A full set grows by this many slots.
  static constexpr std::uint32_t kGrowth = 100;

  GridCellSet(GridCell* owner, std::uint32_t capacity);
  GridCellSet(const GridCellSet&) = delete;
  GridCellSet& operator=(const GridCellSet&) = delete;

  // Puts `entity` into the lowest free slot (growing the set when it is full)
  // and records this cell and the slot in the entity.
  void Insert(Entity* entity);
  // Takes the entity out of its slot when it holds that slot here. The
  // entity's cell and slot fields are left to the caller.
  void Remove(Entity* entity);
  // Grows to `capacity` slots, keeping every member where it is.
  void Resize(std::uint32_t capacity);

  std::uint32_t Count() const { return count_; }
  std::uint32_t Capacity() const { return capacity_; }
  std::uint32_t LowestFree() const { return lowestFree_; }
  Entity* At(std::uint32_t slot) const { return slot < capacity_ ? slots_[slot] : nullptr; }

  // Members in dense order.
  Entity* const* begin() const { return dense_.get(); }
  Entity* const* end() const { return dense_.get() + count_; }

 private:
  GridCell* owner_;
  // One spare entry past the capacity, so that a lowest-free hint equal to
  // the capacity can be looked up.
  std::unique_ptr<Entity*[]> slots_;
  std::unique_ptr<std::uint16_t[]> indexOfSlot_;
  std::unique_ptr<Entity*[]> dense_;
  std::uint32_t lowestFree_ = 0;
  std::uint32_t capacity_;
  std::uint32_t count_ = 0;
};

class GridCell {
 public:
  // The neighbour pointers in this order; a neighbour outside the grid is null.
  enum Neighbour : std::size_t { kSelf, kUp, kUpRight, kUpLeft, kLeft, kRight, kDown, kDownRight, kDownLeft };

  GridCell() : players(this, GridCellSet::kPlayerCapacity), vehicles(this, GridCellSet::kVehicleCapacity) {}
  GridCell(const GridCell&) = delete;
  GridCell& operator=(const GridCell&) = delete;

  GridCellSet players;
  GridCellSet vehicles;
  float centreX = 0.0f;
  float centreY = 0.0f;
  float minX = 0.0f;
  float minY = 0.0f;
  float maxX = 0.0f;
  float maxY = 0.0f;
  // x is the column, y the row ("up" is +y).
  std::array<GridCell*, 9> neighbours{};

  // The neighbour one step in direction (dx, dy), each -1, 0 or +1.
  GridCell* Step(int dx, int dy) const;
};

class StreamingGrid {
 public:
  static constexpr float kWorldHalfSize = 16000.0f;
  static constexpr float kWorldSize = 32000.0f;
  // Cells are never smaller than this, so the grid stays a few thousand
  // cells; larger cells only widen what a 3 x 3 neighbourhood holds.
  static constexpr float kMinCellSize = 100.0f;
  // Beyond this a clamped position would fall outside every cell.
  static constexpr float kMaxCellSize = kWorldSize / 3.0f;

  // The side of the cells for a stream distance: the distance, kept within
  // the sizes above (anything not a number or below the minimum gives the
  // minimum).
  static float CellSizeFor(float streamDistance);

  // The process-wide grid, built on first use from `stream-distance` and the
  // grid pre-sizing switch.
  static StreamingGrid& GetInstance();
  // True once GetInstance has built the grid.
  static bool Exists();

  // A grid for `streamDistance`; with `presize` every player set starts with
  // 200 slots and every vehicle set with 300.
  StreamingGrid(float streamDistance, bool presize);
  StreamingGrid(const StreamingGrid&) = delete;
  StreamingGrid& operator=(const StreamingGrid&) = delete;

  // The cell whose bounds (inclusive) hold (x, y) after clamping into the
  // world; a coordinate that is not a number counts as 0.
  GridCell* GetCell(float x, float y);
  // The same walk as GetCell, started at `start` instead of the computed cell.
  static GridCell* GetCellFrom(GridCell* start, float x, float y);

  // Moves a player or a vehicle into the cell of (x, y) when it is not there.
  void MovePlayer(Entity& player, float x, float y) { Move(player, &GridCell::players, x, y); }
  void MoveVehicle(Entity& vehicle, float x, float y) { Move(vehicle, &GridCell::vehicles, x, y); }

  float CellSize() const { return cellSize_; }
  int CellsPerAxis() const { return cellsPerAxis_; }
  float ClampBound() const { return clampBound_; }
  GridCell& Cell(int column, int row) { return cells_[static_cast<std::size_t>(column + row * cellsPerAxis_)]; }
  std::size_t IndexOf(const GridCell* cell) const { return static_cast<std::size_t>(cell - cells_.get()); }

 private:
  void BuildCells(bool presize);
  void Move(Entity& entity, GridCellSet GridCell::*set, float x, float y);

  float cellSize_;
  float halfCellSize_;
  int cellsPerAxis_ = 0;
  float clampBound_ = 0.0f;
  std::unique_ptr<GridCell[]> cells_;
};

// Takes a player (kind 0) out of its cell's player set, any other kind out of
// its cell's vehicle set, and clears the entity's cell and slot.
void LeaveGridCell(Entity& entity);

}  // namespace qor
