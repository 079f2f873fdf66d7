#include "server/scripting/ServerRun.h"

#include <node.h>
#include <unistd.h>
#include <uv.h>
#include <v8.h>

#include <cstdlib>
#include <exception>
#include <iostream>

#include "server/GameLayer.h"
#include "server/PluginLoader.h"
#include "server/PluginManager.h"
#include "server/RunServer.h"
#include "server/Server.h"
#include "server/scripting/Bootstrap.h"
#include "server/scripting/EventHandler.h"
#include "server/scripting/HeapLimit.h"
#include "server/scripting/Modules.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/ReportException.h"
#include "server/scripting/Runtime.h"
#include "server/scripting/RuntimeLoopWork.h"
#include "server/scripting/SharedBuffer.h"

namespace js {

namespace {

using v8::Local;

constexpr char kFarewell[] = "The server is being terminated.";
constexpr int kReportedFrames = 16;

void SetGlobalFunction(v8::Isolate* isolate, Local<v8::Context> context, const char* name,
                       v8::FunctionCallback native) {
  Local<v8::Function> function = v8::FunctionTemplate::New(isolate, native)->GetFunction(context).ToLocalChecked();
  context->Global()->Set(context, NewString(isolate, name), function).Check();
}

// qor.events, when the scripts have made it. A read that throws counts as absent.
Local<v8::Object> ScriptEvents(v8::Isolate* isolate, Local<v8::Context> context) {
  v8::TryCatch caught(isolate);
  Local<v8::Value> qor;
  if (!context->Global()->Get(context, NewString(isolate, "qor")).ToLocal(&qor) || !qor->IsObject()) return {};
  Local<v8::Value> events;
  if (!qor.As<v8::Object>()->Get(context, NewString(isolate, "events")).ToLocal(&events) || !events->IsObject())
    return {};
  return events.As<v8::Object>();
}

// A member of qor.events as a truth value (absent, or a read that throws: false).
bool EventsFlag(v8::Isolate* isolate, Local<v8::Context> context, Local<v8::Object> events, const char* name) {
  v8::TryCatch caught(isolate);
  Local<v8::Value> value;
  if (!events->Get(context, NewString(isolate, name)).ToLocal(&value)) return false;
  return value->BooleanValue(isolate);
}

bool ScriptsInitialized(v8::Isolate* isolate, Local<v8::Context> context) {
  v8::HandleScope scope(isolate);
  Local<v8::Object> events = ScriptEvents(isolate, context);
  if (events.IsEmpty()) return false;
  return EventsFlag(isolate, context, events, "initialized") &&
         !EventsFlag(isolate, context, events, "delayInitialization");
}

bool ShutdownDelayed(v8::Isolate* isolate, Local<v8::Context> context) {
  v8::HandleScope scope(isolate);
  Local<v8::Object> events = ScriptEvents(isolate, context);
  return !events.IsEmpty() && EventsFlag(isolate, context, events, "delayShutdown");
}

// Turns the loop until `done`. A loop left without any handle or request can
// never change what the scripts report; it is then retried after a short
// sleep instead of in a tight spin.
template <class Done>
void TurnLoopUntil(Done&& done) {
  uv_loop_t* loop = uv_default_loop();
  bool active = uv_run(loop, UV_RUN_ONCE) != 0;
  while (!done()) {
    if (!active) usleep(1000);
    active = uv_run(loop, UV_RUN_ONCE) != 0;
  }
}

}  // namespace

qor::ShutdownSteps ScriptShutdownSteps(v8::Isolate* isolate) {
  qor::ShutdownSteps steps;
  steps.farewell = kFarewell;
  steps.afterServerShutdown = [isolate] {
    v8::HandleScope scope(isolate);
    Local<v8::Context> context = isolate->GetCurrentContext();
    // A package's process.exit during the shutdown ends the delay too.
    const auto exitCalled = [] {
      const Runtime* runtime = Runtime::GetInstance();
      return runtime != nullptr && runtime->exitDuringShutdown;
    };
    if (ShutdownDelayed(isolate, context))
      TurnLoopUntil([&] { return !ShutdownDelayed(isolate, context) || exitCalled(); });
  };
  steps.afterClearHandlers = [isolate] {
    ClearEventStore();
    ReleaseScriptObjects(isolate);
  };
  return steps;
}

void ShutDownWithoutScripts(int status) {
  std::cout << std::flush;
  qor::BeginShutdown();
  if (Runtime* runtime = Runtime::GetInstance()) {
    runtime->Manager().RemoveEventHandler(&EventHandler::GetInstance());
    qor::ShutdownSteps steps;
    steps.farewell = kFarewell;
    qor::RunShutdownSequence(runtime->Manager(), runtime->Game(), std::cout, steps);
  }
  std::cout << std::flush;
  // Not exit(): the static destructors and the runtime's exit handlers would
  // touch the exhausted heap.
  _exit(status);
}

void StartServices() {
  qor::PluginManager& manager = Runtime::GetInstance()->Manager();
  qor::LoadPlugins(&manager);
  qor::Server::GetInstance()->StartServices();
  Runtime::GetInstance()->Game().StartNetwork();
}

void RunServer(v8::Isolate* isolate, node::MultiIsolatePlatform* platform) {
  v8::HandleScope runScope(isolate);
  Local<v8::Context> context = isolate->GetCurrentContext();
  SetGlobalFunction(isolate, context, "__setupQOR", SetupModules);
  SetGlobalFunction(isolate, context, "__setupAB", qor::SetupArrayBuffer);
  SetGlobalFunction(isolate, context, "x", RunBootstrap);
  SetGlobalFunction(isolate, context, "__reportError", ReportScriptError);
  // Errors keep the stack they were made on, so that a report can name the
  // package line behind a call of the server's own scripts.
  isolate->SetCaptureStackTraceForUncaughtExceptions(true, kReportedFrames);

  const HeapLimitGuard heapLimit(isolate);

  LoadBootstrap();  // ends the process when there is no bootstrap script

  try {
    // Scripts stopped for filling the heap never report that they are ready.
    TurnLoopUntil([&] { return ScriptsInitialized(isolate, context) || heapLimit.Reached(); });
  } catch (const std::exception& e) {
    std::cout << "FATAL ERROR: " << e.what() << std::endl;
  }

  // Whatever the server's own calls into the scripts throw from here on ends
  // here, unreported.
  v8::HandleScope serverScope(isolate);
  v8::TryCatch serverCalls(isolate);

  Runtime& runtime = *Runtime::GetInstance();
  qor::PluginManager& manager = runtime.Manager();
  qor::GameLayer& game = runtime.Game();

  StartServices();
  qor::LoopOptions options;
  options.beforeTick = [platform, isolate] { platform->DrainTasks(isolate); };
  options.worldStepEveryIteration = false;
  options.runtimeTicks = &EventHandler::GetInstance();
  options.runtimeWork = [](std::uint64_t now) { return RuntimeLoopWork(uv_default_loop(), now); };
  {
    const LoopHold hold(uv_default_loop());
    qor::RunMainLoop(manager, game, std::move(options));
  }

  qor::RunShutdownSequence(manager, game, std::cout, ScriptShutdownSteps(isolate));
  std::exit(runtime.exitStatus);
}

}  // namespace js
