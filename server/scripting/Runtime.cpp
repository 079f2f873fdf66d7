/*
 * Brings up the embedded JavaScript runtime and runs the whole server from inside its start
 * callback. The constructor publishes the instance, makes sure of the packages folder, then builds
 * the argument list and passes StartRuntime a callback. That callback prepares signals, process
 * exit, the isolate and the instance's pointers before RunServer, which relies on that order. The
 * isolate has its own global, so CurrentIsolate needs no Runtime instance.
 */
#include "server/scripting/Runtime.h"

#include <node.h>

#include <filesystem>
#include <iostream>

#include "server/CommandLine.h"
#include "server/ConfigKeys.h"
#include "server/ServerConfig.h"
#include "server/RunServer.h"
#include "server/common/Console.h"
#include "server/scripting/Embedding.h"
#include "server/scripting/ServerRun.h"

namespace js {

namespace {

Runtime* g_runtime = nullptr;
v8::Isolate* g_isolate = nullptr;

constexpr char kEntryModule[] = "bin/loader.mjs";

}  // namespace

v8::Isolate* CurrentIsolate() { return g_isolate; }
void SetCurrentIsolate(v8::Isolate* isolate) { g_isolate = isolate; }

std::vector<std::string> SplitBySpace(const std::string& text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t begin = text.find_first_not_of(' ', at);
    // Only spaces are left, so trailing spaces add no word. For "--a  --b " the words span 0 to 3
    // and 5 to 8, and the search from 8 ends here.
    if (begin == std::string::npos) break;
    std::size_t end = text.find(' ', begin);
    if (end == std::string::npos) end = text.size();
    words.emplace_back(text, begin, end - begin);
    at = end;
  }
  return words;
}

std::vector<std::string> BuildRuntimeArguments(const std::string& program, const std::string& flags,
                                               std::ostream& out) {
  std::vector<std::string> args{program};
  if (!flags.empty()) {
    out << qor::InfoPrefix() << "NodeJS commandline flags: " << qor::HighlightColor() << flags << qor::ResetColor()
        << '\n'
        << std::flush;
    for (std::string& word : SplitBySpace(flags)) args.push_back(std::move(word));
  }
  args.emplace_back(kEntryModule);
  // The scripts see it as process.argv[2].
  args.emplace_back();
  return args;
}

Runtime* Runtime::GetInstance() { return g_runtime; }

Runtime& Runtime::Start(qor::PluginManager& manager, qor::GameLayer& game) {
  if (g_runtime == nullptr) new Runtime(manager, game);  // publishes itself; lives until the process ends
  return *g_runtime;
}

Runtime::Runtime(qor::PluginManager& manager, qor::GameLayer& game) : manager_(manager), game_(game) {
  // RunServer runs inside this constructor, before Start has returned, so code reached from there
  // can find the instance only if it is published first.
  g_runtime = this;

  const std::filesystem::path packages = std::filesystem::current_path() / "packages";
  if (!std::filesystem::exists(packages)) std::filesystem::create_directory(packages);

  const qor::ServerConfig& config = *qor::GetServerConfig();
  // With Node.js off the instance still exists, but platform and environment stay null and no
  // isolate is set.
  if (!config.IsNodeJsEnabled()) return;

  const std::string flags = config.GetString(config.GetDocument(), qor::config_key::kNodeCommandlineFlags, "");
  const std::vector<std::string> args = BuildRuntimeArguments(qor::g_programPath, flags, std::cout);
  StartRuntime(args, [this](v8::Isolate* isolate, node::MultiIsolatePlatform* runtimePlatform,
                            node::Environment* runtimeEnvironment) {
    // The runtime's start replaced the server's SIGINT and SIGTERM handlers.
    qor::InstallSignalHandlers();
    // The runtime would end the process on the spot, with no serverShutdown
    // and no save; the server shuts down in order instead.
    node::SetProcessExitHandler(runtimeEnvironment, [this](node::Environment*, int code) {
      // Capturing this is sound because the instance is never deleted.
      exitStatus = code;
      std::cout << std::flush;
      if (!qor::BeginShutdown()) exitDuringShutdown = true;
    });
    SetCurrentIsolate(isolate);
    platform = runtimePlatform;
    environment = runtimeEnvironment;
    RunServer(isolate, runtimePlatform);
  });
}

}  // namespace js
