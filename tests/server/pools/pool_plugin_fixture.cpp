// A plug-in built without the server libraries: it creates, finds and
// enumerates entities through the pools and calls players in groups, so the
// slot order of the pool interfaces is exercised across a real library
// boundary.

#include <cstdio>
#include <string>
#include <vector>

#include "zavo/IColshape.h"
#include "zavo/IMultiplayer.h"
#include "zavo/IObject.h"
#include "zavo/IPlayer.h"
#include "zavo/IPlayerPool.h"
#include "zavo/IPool.h"
#include "zavo/IVehicle.h"
#include "zavo/Plugin.h"

namespace {

// Keeps the server interface received at initialisation and later drives its pools, writing each
// result into one text log. InitializePlugin must therefore run before PoolFixtureRun, which uses
// the pointer unchecked. The returned text lives in g_log, so a caller must copy it before the
// next run clears it.
zavo::IMultiplayer* g_mp = nullptr;
std::string g_log;

// Output beyond 255 characters is cut, including the closing newline, so each call should stay one
// short line.
void Log(const char* format, auto... values) {
  char line[256];
  std::snprintf(line, sizeof line, format, values...);
  g_log += line;
}

}  // namespace

ZAVO_PLUGIN_EXPORT std::int32_t GetPluginVersion() { return zavo::kPluginVersion; }

ZAVO_PLUGIN_EXPORT std::uintptr_t InitializePlugin(zavo::IMultiplayer* mp) {
  g_mp = mp;
  return 1;
}

// Runs the pool operations and returns what the plug-in saw.
ZAVO_PLUGIN_EXPORT const char* PoolFixtureRun() {
  g_log.clear();
  zavo::IObjectPool& objects = g_mp->GetObjectPool();
  zavo::IObject* a = objects.New(11, {0, 0, 0}, {0, 0, 0}, 255, 0);
  zavo::IObject* b = objects.New(12, {5, 0, 0}, {0, 0, 0}, 255, 0);
  zavo::IObject* c = objects.New(13, {5, 0, 0}, {0, 0, 0}, 255, 1);
  Log("objects count=%u length=%u at=%d data=%d\n", objects.Count(), objects.Length(),
      objects.GetAt(b->GetId()) == b ? 1 : 0, objects.Data()[c->GetId()] == c ? 1 : 0);
  // Objects b and c lie exactly 5 units from the centre. With no other objects present, radius 6
  // finds a and b in dimension 0 and all three in any; radius 5 probes the boundary itself.
  Log("range dim0=%zu any=%zu short=%zu\n", objects.GetInRange({0, 0, 0}, 6, 0).size(),
      objects.GetInRange({0, 0, 0}, 6, 0xFFFFFFFF).size(), objects.GetInRange({0, 0, 0}, 5, 0xFFFFFFFF).size());
  unsigned models = 0;
  // The sum does not depend on visiting order: 11 + 12 + 13 gives 36 if each object is visited
  // once.
  objects.ForEach([&](zavo::IObject* o) { models += o->GetModel(); });
  Log("dimension1=%zu models=%u\n", objects.GetInDimension(1).size(), models);
  a->Destroy();
  b->Destroy();
  c->Destroy();

  zavo::IColshape* tube = g_mp->GetColshapePool().NewTube({0, 0, 0}, 0, 2, 10);
  // Both points have height 9, so only their distance from the axis differs: 1 against 3.
  Log("tube in=%d out=%d\n", tube->IsPointWithin({1, 0, 9}) ? 1 : 0, tube->IsPointWithin({3, 0, 9}) ? 1 : 0);
  tube->Destroy();

  zavo::IVehicle* vehicle = g_mp->GetVehiclePool().New(7, {1, 2, 3}, "PLUG", 255, 0, 45, 1, 0);
  Log("vehicle plate=%s heading=%g\n", vehicle->GetNumberPlate().c_str(), vehicle->GetRotation().z);
  vehicle->Destroy();

  zavo::IPlayerPool& players = g_mp->GetPlayerPool();
  Log("players count=%u\n", players.Count());
  zavo::arg_t argument;
  argument.SetInt32(3);
  players.Broadcast("from plug-in");
  // The group calls add nothing to the log; their effect shows only on the players' side.
  players.CallFor(players.GetInRange({0, 0, 0}, 1000, 0xFFFFFFFF), "pluginEvent", false, &argument, 1);
  players.InvokeInDimension(0, 0xABCD, nullptr, 0);
  return g_log.c_str();
}
