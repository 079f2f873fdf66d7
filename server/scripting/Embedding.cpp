#include "server/scripting/Embedding.h"

#include <node.h>
#include <uv.h>
#include <v8.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>

#include "server/scripting/BlockingConsole.h"
#include "server/scripting/ReportException.h"

namespace js {

namespace {

// Ends the isolate: the platform reports through a callback once its workers
// are done with it, and that report arrives on the loop.
void DisposeIsolate(v8::Isolate* isolate, node::MultiIsolatePlatform* platform, uv_loop_t* loop) {
  bool finished = false;
  platform->AddIsolateFinishedCallback(
      isolate, [](void* done) { *static_cast<bool*>(done) = true; }, &finished);
  platform->UnregisterIsolate(isolate);
  isolate->Dispose();
  while (!finished) uv_run(loop, UV_RUN_ONCE);
}

// The runtime's isolate, made as the runtime makes its own, with the error
// reporter watching first: the engine hands an uncaught exception to its
// message listeners in the order they were added, and only a listener ahead
// of the runtime's own (which passes the bare value on to the scripts' error
// listeners) can keep where it was thrown for the report those ask for. A
// rejection nobody handles has its site kept before the runtime sees it.
v8::Isolate* NewWatchedIsolate(const std::shared_ptr<node::ArrayBufferAllocator>& allocator, uv_loop_t* loop,
                              node::MultiIsolatePlatform* platform) {
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator_shared = allocator;
  // Heap limits from the machine's memory, as the runtime sets them.
  const std::uint64_t constrained = uv_get_constrained_memory();
  const std::uint64_t total =
      constrained > 0 ? std::min<std::uint64_t>(uv_get_total_memory(), constrained) : uv_get_total_memory();
  if (total > 0) params.constraints.ConfigureDefaults(total, 0);
  // Where the runtime's own objects keep their native pointer, as it tells
  // the engine (fast calls read it).
  params.embedder_wrapper_type_index = std::numeric_limits<int>::max();
  params.embedder_wrapper_object_index = 1;
  v8::Isolate* isolate = v8::Isolate::Allocate();
  platform->RegisterIsolate(isolate, loop);
  v8::Isolate::Initialize(isolate, params);
  isolate->AddMessageListenerWithErrorLevel(KeepUncaughtMessage, v8::Isolate::kMessageError);
  node::IsolateSettings settings;
  settings.promise_reject_callback = KeepRejectionSite;
  node::SetIsolateUpForNode(isolate, settings);
  return isolate;
}

}  // namespace

int StartRuntime(const std::vector<std::string>& args, const RuntimeCallback& callback) {
  const BlockingConsole console;  // the runtime may make standard output non-blocking
  std::unique_ptr<node::InitializationResult> init = node::InitializeOncePerProcess(args);
  // The runtime leaves reporting its option errors to whoever embeds it.
  const std::string program = args.empty() ? std::string() : args.front();
  for (const std::string& error : init->errors()) std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
  if (init->early_return()) return init->exit_code();

  node::MultiIsolatePlatform* platform = init->platform();
  uv_loop_t* loop = uv_default_loop();
  // Shared: backing stores that outlive the isolate (a share kept by the
  // server) still find their allocator.
  std::shared_ptr<node::ArrayBufferAllocator> allocator = node::ArrayBufferAllocator::Create();
  v8::Isolate* isolate = NewWatchedIsolate(allocator, loop, platform);

  int exitCode = 1;
  {
    v8::Locker locker(isolate);
    v8::Isolate::Scope isolateScope(isolate);
    node::IsolateData* isolateData = node::CreateIsolateData(isolate, loop, platform, allocator.get());
    {
      v8::HandleScope handles(isolate);
      v8::Local<v8::Context> context = node::NewContext(isolate);
      v8::Context::Scope contextScope(context);
      node::Environment* environment = node::CreateEnvironment(isolateData, context, init->args(), init->exec_args());
      if (environment != nullptr) {
        // No start callback: the runtime runs its entry module as usual. An ES
        // module loads asynchronously, during the callback's first loop turns.
        node::LoadEnvironment(environment, node::StartExecutionCallback{});
        callback(isolate, platform, environment);
        exitCode = node::EmitProcessExit(environment).FromMaybe(1);
        node::FreeEnvironment(environment);
      }
    }
    node::FreeIsolateData(isolateData);
  }
  DisposeIsolate(isolate, platform, loop);
  node::TearDownOncePerProcess();
  return exitCode;
}

}  // namespace js
