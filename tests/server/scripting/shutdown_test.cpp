// Script mode's shutdown: the players get the script farewell, the server then
// keeps turning the event loop while the scripts ask for a delay, and only
// then prints its final line. Scripts that are not there, or whose flags
// cannot be read, delay nothing.

#include <sstream>
#include <string>
#include <vector>

#include "server/GameLayer.h"
#include "server/PluginManager.h"
#include "server/RunServer.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/ScriptTestHost.h"
#include "server/scripting/ServerRun.h"

namespace {

class RecordingGame final : public qor::GameLayer {
 public:
  std::vector<std::string> calls;
  void InitializeGameState() override {}
  void ProcessIncomingPackets() override {}
  std::uint16_t CountLivePlayers() override { return 0; }
  void SendPlayerListChanges() override {}
  void PulseJoins() override {}
  void UpdateWorld() override {}
  void FlushOutgoing() override { calls.push_back("flush"); }
  void StartNetwork() override {}
  void BroadcastChat(std::string_view text) override { calls.push_back("chat " + std::string(text)); }
  void ShutdownNetwork() override { calls.push_back("network shutdown"); }
};

std::ostringstream* g_out = nullptr;

class ScriptShutdown : public zavo_test::ScriptTest {
 protected:
  ScriptShutdown() {
    g_out = &out;
    // What the server had printed when a script called `printedSoFar()`.
    v8::Local<v8::Function> printed =
        v8::Function::New(context, [](const v8::FunctionCallbackInfo<v8::Value>& info) {
          info.GetReturnValue().Set(js::NewString(info.GetIsolate(), g_out->str()));
        }).ToLocalChecked();
    context->Global()->Set(context, js::NewString(isolate, "printedSoFar"), printed).Check();
  }

  void Shutdown() { qor::RunShutdownSequence(manager, game, out, js::ScriptShutdownSteps(isolate)); }

  qor::PluginManager manager;
  RecordingGame game;
  std::ostringstream out;
};

TEST_F(ScriptShutdown, FinalLineWaitsForTheScriptTimerThatEndsTheDelay) {
  Run("globalThis.qor = { events: { delayShutdown: true } };"
      "globalThis.seen = 'not run';"
      "setTimeout(() => { seen = JSON.stringify(printedSoFar()); qor.events.delayShutdown = false; }, 5);");
  Shutdown();
  EXPECT_EQ(game.calls,
            (std::vector<std::string>{"chat The server is being terminated.", "flush", "network shutdown"}));
  EXPECT_EQ(Eval("seen"), "\"\"");
  EXPECT_EQ(out.str(), "\033[32m[DONE] \033[0mThe server has been terminated.\n");
}

TEST_F(ScriptShutdown, NothingToWaitForWithoutReadableFlags) {
  for (const char* scripts :
       {"delete globalThis.qor", "globalThis.qor = 5", "globalThis.qor = {}", "globalThis.qor = { events: {} }",
        "globalThis.qor = { events: { delayShutdown: '' } }",
        "globalThis.qor = { get events() { throw new Error('unreadable'); } }",
        "globalThis.qor = { events: { get delayShutdown() { throw new Error('unreadable'); } } }"}) {
    SCOPED_TRACE(scripts);
    // A timer that would end a wait: it must not have run when the shutdown returns.
    Run(std::string(scripts) + "; globalThis.ran = false; globalThis.t = setTimeout(() => { ran = true; }, 1);");
    out.str("");
    Shutdown();
    EXPECT_EQ(out.str(), "\033[32m[DONE] \033[0mThe server has been terminated.\n");
    EXPECT_EQ(Eval("ran"), "false");
    Run("clearTimeout(t);");
  }
}

}  // namespace
