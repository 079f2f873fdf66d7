// Script mode's shutdown lets go of the script classes: every entity that
// still has a script object leaves through its kind's registry (its
// destructor runs, the plug-ins hear of it), every object is untied, and a
// second release finds nothing.

#include "server/scripting/EntityClasses.h"
#include "server/scripting/ScriptClasses.h"
#include "server/scripting/ScriptClassesTestSupport.h"
#include "server/scripting/ServerRun.h"

namespace {

using classestest::ScriptClassesTest;

using ScriptClassesShutdown = ScriptClassesTest;

TEST_F(ScriptClassesShutdown, EveryRegistryIsEmptyAfterTheClassesAreReleased) {
  Expose("o", NewObject());
  Expose("k", NewPickup());
  Expose("d", NewDummy());
  Expose("v", NewVehicle());
  Expose("p", playertest::Join(2));
  playertest::Join(3);
  NewObject();
  worldtest::RecordingHandler::Get().Reset();
  js::ReleaseScriptObjects(isolate);
  for (int kind = 0; kind <= 10; ++kind)
    EXPECT_EQ(qor::KindRegistry::Of(static_cast<qor::entity_t>(kind)).Count(), 0) << kind;
  EXPECT_EQ(worldtest::RecordingHandler::Get().events.size(), 7u);
  for (const char* name : {"o", "k", "d", "v", "p"})
    EXPECT_EQ(Eval(std::string(name) + ".__id"), "threw Error: Expired multiplayer object has been used") << name;
  for (std::size_t id = 0; id < js::kScriptClassCount; ++id)
    EXPECT_EQ(js::CachedClass(static_cast<js::ScriptClass>(id)), nullptr) << id;
  EXPECT_EQ(js::GetEntityClasses(), nullptr);
  js::ReleaseScriptObjects(isolate);  // nothing installed: nothing happens
}

}  // namespace
