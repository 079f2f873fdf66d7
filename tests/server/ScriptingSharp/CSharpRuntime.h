#pragma once
// The managed runtime of an in-process test: started once per process (a
// process holds one runtime) in a scratch server directory holding the test
// bootstrapper in dotnet/runtime and the test resource in dotnet/resources,
// with the C# event handler registered after a native stand-in handler, the
// way the server registers it after its plug-ins. The bootstrapper's test
// hooks are bound here as well.

#include <cstdint>
#include <filesystem>
#include <string>

#include "server/PluginManager.h"
#include "server/ScratchDir.h"
#include "server/ScriptingSharp/Bridge.h"
#include "server/ScriptingSharp/Delegates.h"
#include "server/ScriptingSharp/RuntimeBootstrap.h"
#include "server/ScriptingSharp/deps/coreclr.h"
#include "StartCSharp.h"

namespace bridgetest {

class CSharpRuntime {
 public:
  // Starts the runtime on first use; `before` is registered ahead of the C#
  // handler then (later calls ignore it).
  static CSharpRuntime& Get(zavo::IEventHandler* before = nullptr) {
    static CSharpRuntime* runtime = new CSharpRuntime(before);  // lives as long as the runtime
    return *runtime;
  }

  // What the host recorded during the start (InitializeAPI, the resource).
  const std::string& StartLog() const { return startLog_; }

  // A static method of Bootstrapper.TestHooks.
  template <class Fn>
  Fn Hook(const char* method) const {
    void* entry = nullptr;
    clrhost::create_delegate(host_, domain_, "Bootstrapper", "Bootstrapper.TestHooks", method, &entry);
    return reinterpret_cast<Fn>(entry);
  }

  // The lines the host recorded since the last call, joined by newlines.
  std::string TakeLog() const {
    if (takeLog_ == nullptr) return {};
    std::string buffer(1 << 16, '\0');
    buffer.resize(takeLog_(reinterpret_cast<std::uint8_t*>(buffer.data()), static_cast<std::int32_t>(buffer.size())));
    return buffer;
  }

  void SetAnswers(std::int32_t connection, std::uint8_t localEvent) const {
    if (setAnswers_ != nullptr) setAnswers_(connection, localEvent);
  }
  void SetOutput(bool echo, bool record) const {
    if (setOutput_ != nullptr) setOutput_(echo ? 1 : 0, record ? 1 : 0);
  }

 private:
  explicit CSharpRuntime(zavo::IEventHandler* before) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_.Path() / "dotnet" / "runtime");
    fs::create_directories(dir_.Path() / "dotnet" / "resources");
    for (const auto& entry : fs::directory_iterator(BOOTSTRAPPER_DIR))
      fs::copy_file(entry.path(), dir_.Path() / "dotnet" / "runtime" / entry.path().filename());
    fs::copy_file(fs::path(RESOURCE_DIR) / "TestResource.dll", dir_.Path() / "dotnet" / "resources" / "TestResource.dll");

    if (before != nullptr) qor::PluginManager::GetInstance()->AddEventHandler(before);
    StartCSharpIn(dir_.Path(), [] {
      // The binding as the handler installed it, keeping the runtime's
      // handles for the hooks.
      bridge::delegate_binder = [](void* host, std::uint32_t domain) {
        host_ = host;
        domain_ = domain;
        bridge::BindDelegates(host, domain);
      };
    });

    takeLog_ = Hook<TakeLogFn>("TakeLog");
    setAnswers_ = Hook<SetAnswersFn>("SetAnswers");
    setOutput_ = Hook<SetOutputFn>("SetOutput");
    SetOutput(false, true);
    startLog_ = TakeLog();
  }

  using TakeLogFn = std::int32_t (*)(std::uint8_t*, std::int32_t);
  using SetAnswersFn = void (*)(std::int32_t, std::uint8_t);
  using SetOutputFn = void (*)(std::uint8_t, std::uint8_t);

  zavo_test::ScratchDir dir_;
  inline static void* host_ = nullptr;
  inline static std::uint32_t domain_ = 0;
  TakeLogFn takeLog_ = nullptr;
  SetAnswersFn setAnswers_ = nullptr;
  SetOutputFn setOutput_ = nullptr;
  std::string startLog_;
};

}  // namespace bridgetest
