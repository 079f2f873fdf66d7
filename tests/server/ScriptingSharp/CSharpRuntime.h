#pragma once
// The managed runtime of an in-process test: started once per process (a
// process holds one runtime) in a scratch server directory laid out as an
// owner lays it out: the server's own host in dotnet/runtime, and the
// resources Recorder (a "rec: " line for every event it hears) and Vehicles
// (the docs' example, with its NuGet package) in dotnet/resources. The C#
// event handler is registered after a native stand-in handler, the way the
// server registers it after its plug-ins.
//
// The runtime's console keeps a duplicate of the standard output it found
// when it first wrote, so a later redirection does not reach it: the start
// runs with standard output on a file, and what managed code prints ever
// after lands there.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <sstream>
#include <string>

#include "server/PluginManager.h"
#include "server/ScratchDir.h"
#include "CSharpLayout.h"
#include "StartCSharp.h"

namespace bridgetest {

// The "rec: " lines in `output`, without the prefix, joined by newlines.
inline std::string RecordedLines(const std::string& output) {
  std::istringstream in(output);
  std::string lines;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("rec: ", 0) != 0) continue;
    if (!lines.empty()) lines += '\n';
    lines += line.substr(5);
  }
  return lines;
}

class CSharpRuntime {
 public:
  // Starts the runtime on first use; `before` is registered ahead of the C#
  // handler then (later calls ignore it).
  static CSharpRuntime& Get(zavo::IEventHandler* before = nullptr) {
    static CSharpRuntime* runtime = new CSharpRuntime(before);  // lives as long as the runtime
    return *runtime;
  }

  // What the server and the host printed while C# scripting started.
  const std::string& StartOutput() const { return startOutput_; }

  // What the server printed on standard output while `run` ran.
  static std::string Printed(const std::function<void()>& run) {
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
  }

  // What managed code (the host, the resources) printed while `run` ran; its
  // writes are done when the call that made them returns.
  std::string ManagedPrinted(const std::function<void()>& run) const {
    const auto from = std::filesystem::file_size(console_);
    run();
    std::ifstream in(console_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The recorder's lines caused by `raise`.
  std::string Recorded(const std::function<void()>& raise) const { return RecordedLines(ManagedPrinted(raise)); }

 private:
  explicit CSharpRuntime(zavo::IEventHandler* before) {
    CopyHost(dir_.Path() / "dotnet" / "runtime");
    for (const char* resource : {"Recorder", "Vehicles"}) AddResource(dir_.Path(), resource);
    if (before != nullptr) qor::PluginManager::GetInstance()->AddEventHandler(before);
    std::cout << std::flush;
    std::fflush(stdout);
    const int file = open(console_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int saved = dup(STDOUT_FILENO);
    dup2(file, STDOUT_FILENO);
    StartCSharpIn(dir_.Path());
    std::cout << std::flush;
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(file);
    std::ifstream in(console_, std::ios::binary);
    startOutput_.assign(std::istreambuf_iterator<char>(in), {});
  }

  zavo_test::ScratchDir dir_;
  const std::filesystem::path console_ = dir_.Path() / "console.txt";
  std::string startOutput_;
};

}  // namespace bridgetest
