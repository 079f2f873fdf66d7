// A native plug-in sees created and destroyed entities whole, through the
// interface it was compiled against.

#include <dlfcn.h>

#include "WorldTestSupport.h"
#include "zavo/Plugin.h"

namespace {

using qor::entity_t;
using Marker = worldtest::TestKind<entity_t::Marker>;

TEST(EntityPlugin, CreatedAndDestroyedEntitiesReachAPlugInWhole) {
  worldtest::SendPath::Get();
  // All symbols are resolved at load, so a missing one fails here and not in the middle of a
  // callback. The library's symbols stay out of the global scope and are fetched with dlsym.
  void* library = dlopen(ENTITY_PLUGIN_FIXTURE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto init = reinterpret_cast<zavo::InitializePluginFn>(dlsym(library, "InitializePlugin"));
  auto log = reinterpret_cast<const char* (*)()>(dlsym(library, "EntityFixtureLog"));
  ASSERT_TRUE(init != nullptr && log != nullptr);
  // Registers the plug-in's handler, so this has to happen before the marker is created or the
  // first log line would be missing.
  ASSERT_NE(init(qor::PluginManager::GetInstance()), 0u);

  Marker* marker = qor::CreateEntity<Marker>(zavo::_vector3<float>{1.5f, -2, 3}, 77u);
  // Read while the marker is alive, because it is needed after Destroy.
  const std::uint64_t serial = marker->GetUniqueId();
  marker->SetDimension(4);
  marker->SetRotation({10, 20, 30});
  marker->SetAlpha(9);
  zavo::arg_t nine;
  nine.SetInt32(9);
  // Key 42 is the one the plug-in looks up in both events.
  marker->SetVariable(42, nine);
  marker->Destroy();
  worldtest::SendPath::Get().Flush();

  const std::string s = std::to_string(serial);
  // The created line holds the starting values, as the setters ran later; the destroyed line holds
  // what they stored. The log is copied into a string because its memory belongs to the library
  // closed below.
  EXPECT_EQ(std::string(log()),
            "created kind=6 id=0 serial=" + s +
                " dim=0 pos=1.5,-2,3 rot=0,0,0 model=77 alpha=255 ext=1 var=0/-1\n"
                "destroyed kind=6 id=0 serial=" + s +
                " dim=4 pos=1.5,-2,3 rot=10,20,30 model=77 alpha=9 ext=1 var=1/9\n");
  dlclose(library);
}

}  // namespace
