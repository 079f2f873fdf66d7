// The JavaScript event handler's tick: each one turns the runtime's event loop
// once without waiting, so script timers fire between main-loop iterations and
// a tick with nothing ready returns at once.

#include "server/scripting/EventHandler.h"

#include "server/PluginManager.h"
#include "server/scripting/ScriptTestHost.h"

namespace {

class EventHandlerTick : public zavo_test::ScriptTest {};

TEST_F(EventHandlerTick, TicksThroughThePluginManagerRunScriptTimers) {
  qor::PluginManager manager;
  manager.AddEventHandler(&js::EventHandler::GetInstance());
  Run("globalThis.fired = 0; globalThis.timer = setInterval(() => { ++fired; }, 1);");
  // Bounded: a loop that is never turned would never fire the timer.
  for (int i = 0; i < 100000 && Eval("fired") == "0"; ++i) manager.OnTick();
  for (int i = 0; i < 100000 && Eval("fired") == "1"; ++i) manager.OnTick();
  EXPECT_EQ(Eval("fired >= 2"), "true");
  Run("clearInterval(timer);");
}

TEST_F(EventHandlerTick, ATickNeverWaits) {
  // A far timer keeps the loop alive; a waiting turn would block for an hour.
  Run("globalThis.far = setTimeout(() => {}, 3600 * 1000);");
  for (int i = 0; i < 3; ++i) js::EventHandler::GetInstance().OnTick();
  Run("clearTimeout(far);");
  SUCCEED();
}

}  // namespace
