/*
 * Turns squared distances into sync dividers and decides once per process whether streaming
 * searches its grid. Working with squares saves the square root.
 */
#include "server/network/SyncDivider.h"

#include <array>
#include <utility>

#include "server/ConfigKeys.h"
#include "server/ServerConfig.h"

namespace qor {

namespace {

constexpr float kGridMinSquaredDistance = 10000.0f;   // 100 units
constexpr float kGridMaxSquaredDistance = 250000.0f;  // 500 units
constexpr float kDefaultSquaredStreamDistance = 250000.0f;

// (squared distance below, divider), in increasing distance.
constexpr std::array<std::pair<float, int>, 11> kDividers = {{
    {8100.0f, 0},      // 90
    {22500.0f, 1},     // 150
    {48400.0f, 2},     // 220
    {62500.0f, 15},    // 250
    {90000.0f, 20},    // 300
    {160000.0f, 25},   // 400
    {250000.0f, 30},   // 500
    {562500.0f, 35},   // 750
    {1000000.0f, 40},  // 1000
    {2250000.0f, 45},  // 1500
    {4000000.0f, 50},  // 2000
}};
constexpr int kFarthestDivider = 75;

}  // namespace

int GetSyncDivider(float squaredDistance) {
  // The first threshold above the distance wins, so the table must stay in increasing order. At
  // 260 units the square is 67600, the first larger threshold is 90000 and the divider is 20.
  // Exactly 8100 is not below the first entry and gives 1.
  for (const auto& [below, divider] : kDividers)
    if (squaredDistance < below) return divider;
  return kFarthestDivider;
}

bool StreamingGridApplies(bool gridSwitch, float squaredStreamDistance) {
  return gridSwitch && squaredStreamDistance > kGridMinSquaredDistance &&
         squaredStreamDistance <= kGridMaxSquaredDistance;
}

bool IsStreamingGridEnabled() {
  static const bool enabled = [] {
    const ServerConfig* config = GetServerConfig();
    // Without a configuration the default of 250000 lies on the inclusive upper bound, so the grid
    // is on.
    if (config == nullptr) return StreamingGridApplies(true, kDefaultSquaredStreamDistance);
    return StreamingGridApplies(config->GetBool(config->GetDocument(), config_key::kStreamingGrid, true),
                                config->GetStreamDistanceSquared());
  }();
  return enabled;
}

}  // namespace qor
