#pragma once
// Everything within one stream distance of a point lies in the 3 x 3 grid
// cells around the point's cell: these walk the players or the vehicles of
// those cells (creating the grid on first use), cell by cell in neighbour
// order and each cell's members in dense order. Main thread only.

#include "server/world/StreamingGrid.h"

namespace qor {

template <class Visit>
void ForEachInNearbyCells(float x, float y, GridCellSet GridCell::*set, Visit&& visit) {
  GridCell* centre = StreamingGrid::GetInstance().GetCell(x, y);
  for (GridCell* cell : centre->neighbours) {
    if (cell == nullptr) continue;
    for (Entity* member : cell->*set) visit(member);
  }
}

// `visit` gets each player as its entity base.
template <class Visit>
void ForEachPlayerInNearbyCells(float x, float y, Visit&& visit) {
  ForEachInNearbyCells(x, y, &GridCell::players, visit);
}

// `visit` gets each vehicle as its entity base.
template <class Visit>
void ForEachVehicleInNearbyCells(float x, float y, Visit&& visit) {
  ForEachInNearbyCells(x, y, &GridCell::vehicles, visit);
}

}  // namespace qor
