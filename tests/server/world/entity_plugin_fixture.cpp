// A plug-in built from the public headers alone: it reads every entity it is
// told about through zavo::IEntity, so the slot order of the interface is
// exercised across a real library boundary.

#include <cstdio>
#include <string>

#include "zavo/IEntity.h"
#include "zavo/Plugin.h"

namespace {

std::string g_log;

class EntityReader final : public zavo::IEventHandler, public zavo::IEntityHandler {
 public:
  zavo::IEntityHandler* GetEntityHandler() override { return this; }

  void OnEntityCreated(zavo::IEntity* e) override {
    // The plug-in's own value: first set sticks unless overwritten.
    e->SetExternalValue(&g_log, false);
    Line("created", e);
  }
  void OnEntityDestroyed(zavo::IEntity* e) override { Line("destroyed", e); }

 private:
  static void Line(const char* what, zavo::IEntity* e) {
    const auto& p = e->GetPosition();
    const auto& r = e->GetRotation();
    const zavo::arg_t& v = e->GetVariable(42);
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s kind=%u id=%u serial=%llu dim=%u pos=%g,%g,%g rot=%g,%g,%g model=%u alpha=%u ext=%d var=%d/%d\n",
                  what, static_cast<unsigned>(e->GetType()), e->GetId(),
                  static_cast<unsigned long long>(e->GetUniqueId()), e->GetDimension(), p.x, p.y, p.z, r.x, r.y, r.z,
                  e->GetModel(), e->GetAlpha(), e->GetExternalValue() == &g_log ? 1 : 0, e->HasVariable(42) ? 1 : 0,
                  v.Type() == zavo::arg_type::Int32 ? v.AsInt32() : -1);
    g_log += line;
  }
};

EntityReader g_reader;

}  // namespace

ZAVO_PLUGIN_EXPORT std::int32_t GetPluginVersion() { return zavo::kPluginVersion; }

ZAVO_PLUGIN_EXPORT std::uintptr_t InitializePlugin(zavo::IMultiplayer* mp) {
  mp->AddEventHandler(&g_reader);
  return 1;
}

ZAVO_PLUGIN_EXPORT const char* EntityFixtureLog() { return g_log.c_str(); }
