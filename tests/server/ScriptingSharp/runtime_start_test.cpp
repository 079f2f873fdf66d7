// The real server with C# scripting enabled starts this machine's .NET
// runtime in-process and runs the server's own host with the Recorder
// resource, in each layout an owner may have: the installed runtime found
// through dotnet (mode 1), and a self-contained runtime beside the host, with
// or without a dependency manifest (mode 2). One server per layout: a process
// holds one runtime.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>
#include <string>

#include "CSharpLayout.h"
#include "server/FreePort.h"
#include "server/ScopedEnv.h"
#include "server/ScratchDir.h"
#include "server/common/Console.h"
#include "server/plugins/ServerProcess.h"

namespace {

namespace fs = std::filesystem;
using qor::console::kDone;
using qor::console::kInfo;

constexpr char kServer[] = ZAVO_SERVER_EXE;
// The resources start once the host has the native table (after its entry
// point ran).
const std::string kStarted = bridgetest::StartedLine("Recorder");
constexpr char kFirstTick[] = "recorder.so: first tick\n";
// The recorder notes its first tick, and the shutdown and its own stop, after
// the plug-in.
constexpr char kManagedTick[] = "rec: tick\n";
constexpr char kManagedUnload[] = "rec: shutdown\nrec: stop\n";
const std::string kShutdown = std::string(kInfo) + "Shutting down the server...\n";
const std::string kTerminated = std::string(kDone) + "The server has been terminated.\n";

using zavo_test::ScopedEnv;

// A shared framework of the `dotnet` on PATH: a Microsoft.NETCore.App version
// folder holding libcoreclr.so (whichever versions are installed).
fs::path InstalledFramework() {
  fs::path dotnet;
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  for (std::size_t start = 0;;) {
    const auto colon = path.find(':', start);
    const fs::path candidate = fs::path(path.substr(start, colon - start)) / "dotnet";
    if (fs::is_regular_file(candidate)) {
      dotnet = fs::canonical(candidate);
      break;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  fs::path found;
  if (dotnet.empty()) return found;
  for (const auto& entry : fs::directory_iterator(dotnet.parent_path() / "shared" / "Microsoft.NETCore.App")) {
    if (fs::exists(entry.path() / "libcoreclr.so") && found.empty()) {
      found = entry.path();
    }
  }
  return found;
}

class RuntimeStart : public ::testing::Test {
 protected:
  zavo_test::ScratchDir dir;
  fs::path runtime = dir.Path() / "dotnet" / "runtime";
  const std::string port = std::to_string(zavo_test::FreeGamePort());

  // The game port opens after the plug-ins and C# scripting.
  std::string NetworkLines() const {
    return std::string(qor::console::kDone) + "Started resource transfer server at " +
           std::to_string(std::stoi(port) + 1) + " port.\n" + qor::console::kDone +
           "Client-side packages weight: \033[33m0.000000 MB\033[0m (uncompressed: \033[33m0.000000 MB\033[0m).\n" + qor::console::kInfo + "Initializing networking..." + qor::console::kDone +
           "Networking has been started: (IPv4-only) at 0.0.0.0:" + port + "\n" + qor::console::kDone +
           "The server is ready to accept connections.\n";
  }

  void SetUp() override {
    fs::create_directories(dir.Path() / "plugins");
    fs::copy_file(FIXTURE_RECORDER, dir.Path() / "plugins" / "recorder.so");
    bridgetest::AddResource(dir.Path(), "Recorder");
    WriteConfig(", \"enable-nodejs\": false");
  }

  void WriteConfig(const std::string& extra) {
    dir.Write("conf.json", "{\"csharp\": \"enabled\", \"port\": " + port + extra + "}");
  }

  // The host's build output: framework-dependent, with its manifest and
  // runtime configuration.
  void CopyHost() { bridgetest::CopyHost(runtime); }

  // A self-contained runtime: the framework's files linked in beside the
  // host's two assemblies alone.
  fs::path LinkFramework() {
    fs::create_directories(runtime);
    const fs::path framework = InstalledFramework();
    EXPECT_FALSE(framework.empty()) << "no installed .NET runtime";
    for (const auto& entry : fs::directory_iterator(framework)) {
      const auto name = entry.path().filename().string();
      if (name.ends_with(".deps.json") || name.ends_with(".runtimeconfig.json")) continue;
      fs::create_symlink(entry.path(), runtime / name);
    }
    for (const char* assembly : {"Bootstrapper.dll", "ServerApi.dll"})
      fs::copy_file(fs::path(HOST_DIR) / assembly, runtime / assembly);
    return framework;
  }

  // Runs the server until its first tick (C# start done, main loop running),
  // stops it with `signal`, and returns the whole output; the server must
  // have shut down in order with status 0.
  std::string RunAndStop(int signal = SIGTERM) {
    zavo_test::ServerProcess server(kServer, dir.Path());
    EXPECT_TRUE(server.WaitFor(kFirstTick)) << server.Output();
    server.Signal(signal);
    EXPECT_EQ(server.Finish(), 0) << server.Output();
    EXPECT_TRUE(server.Output().ends_with(kTerminated)) << server.Output();
    return server.Output();
  }
};

// The host's entry point ran: its assembly was found and executed.
bool EntryPointRan(const std::string& output) {
  return output.find(kStarted) != std::string::npos && output.find("coreclr_execute_assembly failed") == std::string::npos;
}

// Lines beginning with `prefix`, in order.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

TEST_F(RuntimeStart, InstalledRuntimeThroughDotnet) {
  CopyHost();
  ScopedEnv debug("BRIDGE_DEBUG", "1");
  ScopedEnv trace("COREHOST_TRACE", std::nullopt);
  const std::string output = RunAndStop(SIGTERM);

  EXPECT_TRUE(EntryPointRan(output)) << output;
  EXPECT_LT(output.find(kStarted), output.find(kFirstTick));
  // The managed side's first tick may come before or after the signal's line.
  EXPECT_TRUE(output.ends_with("recorder.so: serverShutdown\n" + std::string(kManagedUnload) + kTerminated)) << output;
  EXPECT_LT(output.find(kShutdown), output.find("recorder.so: serverShutdown\n")) << output;
  EXPECT_LT(output.find(kFirstTick), output.find(kManagedTick)) << output;
  EXPECT_LT(output.find(kManagedTick), output.find("recorder.so: serverShutdown\n")) << output;
  EXPECT_EQ(output.find("Tracing enabled"), std::string::npos);

  // The SDK of the installation's sdk/ folder and the shared framework of
  // its shared/ folder, with the runtime library in it.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(output, m, std::regex("Found dotnet at (.*)/dotnet\n"))) << output;
  const std::string root = m[1];
  EXPECT_TRUE(std::regex_search(output, std::regex("Found CLI SDK in: " + root + "/sdk/[0-9][^/\n]*\n")));
  ASSERT_TRUE(std::regex_search(
      output, m, std::regex("Chose FX version \\[(" + root + "/shared/Microsoft.NETCore.App/[0-9][^/\n]*)\\]\n")));
  const std::string framework = m[1];
  EXPECT_NE(output.find("CoreCLR path = '" + framework + "/libcoreclr.so'"), std::string::npos);

  // The nine fixed properties, then the JIT, then the configuration's own.
  const auto properties = LinesStartingWith(output, "Property ");
  ASSERT_GE(properties.size(), 10u);
  const char* fixed[] = {"TRUSTED_PLATFORM_ASSEMBLIES", "APP_PATHS", "APP_NI_PATHS", "NATIVE_DLL_SEARCH_DIRECTORIES",
                         "PLATFORM_RESOURCE_ROOTS", "AppDomainCompatSwitch", "APP_CONTEXT_BASE_DIRECTORY",
                         "APP_CONTEXT_DEPS_FILES", "FX_DEPS_FILE", "JIT_PATH"};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(properties[i].rfind("Property " + std::string(fixed[i]) + " = ", 0), 0u) << properties[i];
  const std::string app_dir = fs::canonical(runtime).string();
  EXPECT_EQ(properties[0].rfind("Property TRUSTED_PLATFORM_ASSEMBLIES = " + app_dir + "/Bootstrapper.dll:", 0), 0u);
  EXPECT_EQ(properties[8], "Property FX_DEPS_FILE = " + framework + "/Microsoft.NETCore.App.deps.json");
  EXPECT_EQ(properties[9], "Property JIT_PATH = " + framework + "/libclrjit.so");
}

TEST_F(RuntimeStart, SelfContainedWithoutManifest) {
  LinkFramework();
  ScopedEnv debug("BRIDGE_DEBUG", std::nullopt);
  const std::string output = RunAndStop(SIGINT);
  EXPECT_TRUE(EntryPointRan(output)) << output;
  // The managed side's first tick may come before or after the signal's line.
  EXPECT_TRUE(output.ends_with("recorder.so: serverShutdown\n" + std::string(kManagedUnload) + kTerminated)) << output;
  EXPECT_LT(output.find(kShutdown), output.find("recorder.so: serverShutdown\n")) << output;
}

TEST_F(RuntimeStart, SelfContainedPublishManifest) {
  const fs::path framework = LinkFramework();
  // What a self-contained publish writes: the runtime as a "runtimepack"
  // library whose files are named bare, and a configuration without a
  // framework reference.
  std::string runtime_assets, native_assets;
  for (const auto& entry : fs::directory_iterator(framework)) {
    const auto name = entry.path().filename().string();
    if (name.ends_with(".dll")) runtime_assets += (runtime_assets.empty() ? "" : ",") + ("\"" + name + "\": {}");
    if (name.ends_with(".so")) native_assets += (native_assets.empty() ? "" : ",") + ("\"" + name + "\": {}");
  }
  const std::string pack = "runtimepack.Microsoft.NETCore.App.Runtime.linux-x64/" + framework.filename().string();
  std::ofstream(runtime / "Bootstrapper.deps.json")
      << "{\"runtimeTarget\": {\"name\": \".NETCoreApp,Version=v10.0/linux-x64\", \"signature\": \"\"},"
         "\"targets\": {\".NETCoreApp,Version=v10.0/linux-x64\": {"
         "\"Bootstrapper/1.0.0\": {\"dependencies\": {\"ServerApi\": \"1.0.0\"}, "
         "\"runtime\": {\"Bootstrapper.dll\": {}}},"
         "\"ServerApi/1.0.0\": {\"runtime\": {\"ServerApi.dll\": {}}},"
         "\"" << pack << "\": {\"runtime\": {" << runtime_assets << "}, \"native\": {" << native_assets << "}}}},"
         "\"libraries\": {\"Bootstrapper/1.0.0\": {\"type\": \"project\", \"serviceable\": false, \"sha512\": \"\"},"
         "\"ServerApi/1.0.0\": {\"type\": \"project\", \"serviceable\": false, \"sha512\": \"\"},"
         "\"" << pack << "\": {\"type\": \"runtimepack\", \"serviceable\": false, \"sha512\": \"\"}}}";
  std::ofstream(runtime / "Bootstrapper.runtimeconfig.json")
      << R"({"runtimeOptions": {"tfm": "net10.0", "includedFrameworks": [{"name": "Microsoft.NETCore.App", "version": ")"
      << framework.filename().string() << R"("}], "configProperties": {"Zavo.Test.Property": true}}})";

  ScopedEnv debug("BRIDGE_DEBUG", "1");
  const std::string output = RunAndStop();
  EXPECT_TRUE(EntryPointRan(output)) << output;
  const std::string app_dir = fs::canonical(runtime).string();
  EXPECT_NE(output.find("CoreCLR path = '" + framework.string() + "/libcoreclr.so'"), std::string::npos) << output;
  EXPECT_NE(output.find("Property FX_DEPS_FILE = \n"), std::string::npos);
  EXPECT_NE(output.find("Property Zavo.Test.Property = true\n"), std::string::npos);
  EXPECT_NE(output.find("Property APP_CONTEXT_DEPS_FILES = " + runtime.string() + "/Bootstrapper.deps.json;\n"),
            std::string::npos);
}

// In script mode the runtime starts inside the JavaScript runtime's start
// callback; both runtimes' signal handlers leave the server's shutdown intact.
TEST_F(RuntimeStart, ScriptModeStartsTheRuntimeToo) {
  CopyHost();
  WriteConfig("");
  const fs::path shipped = ZAVO_SOURCE_DIR "/server/scripting/bin";
  fs::create_directories(dir.Path() / "bin");
  fs::copy_file(shipped / "loader.mjs", dir.Path() / "bin/loader.mjs");
  fs::copy_file(shipped / "bt.js", dir.Path() / "bin/bt.js");
  ScopedEnv debug("BRIDGE_DEBUG", std::nullopt);
  const std::string output = RunAndStop(SIGINT);
  EXPECT_LT(output.find(kStarted), output.find(kFirstTick)) << output;
  EXPECT_TRUE(output.ends_with(kTerminated)) << output;
}

// The start failures: each is reported, no runtime is loaded, and the
// server runs on and stops in order.
TEST_F(RuntimeStart, TwoManifestsRefuseTheStart) {
  CopyHost();
  std::ofstream(runtime / "Other.deps.json") << "{}";
  ScopedEnv debug("BRIDGE_DEBUG", std::nullopt);
  const std::string output = RunAndStop();
  EXPECT_NE(output.find("Multiple dependency manifest (*.deps.json) files exist in the Bridge application directory (" +
                        dir.Path().string() + "/dotnet/runtime/).\n" + NetworkLines() + kFirstTick),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find(kStarted), std::string::npos);
}

TEST_F(RuntimeStart, NoDotnetAndNoRuntimeLibrary) {
  CopyHost();
  ScopedEnv debug("BRIDGE_DEBUG", std::nullopt);
  ScopedEnv path("PATH", dir.Path().string());
  const std::string output = RunAndStop();
  EXPECT_NE(output.find("This is not a published, standalone application and we are unable to locate the .NET Core "
                        "SDK.  Please make sure that it is installed; see "),
            std::string::npos)
      << output;
  EXPECT_NE(output.find(" for more details.\nCould not resolve CoreCLR path. For more details, enable tracing by "
                        "setting COREHOST_TRACE environment variable to 1\n" + NetworkLines() +
                        kFirstTick),
            std::string::npos)
      << output;
}

TEST_F(RuntimeStart, MissingBootstrapperAssemblyIsReportedAndTheServerRunsOn) {
  LinkFramework();
  fs::remove(runtime / "Bootstrapper.dll");
  ScopedEnv debug("BRIDGE_DEBUG", std::nullopt);
  const std::string output = RunAndStop();
  EXPECT_NE(output.find("coreclr_execute_assembly failed - status: 0x80070002, code: 0\n"), std::string::npos)
      << output;
}

}  // namespace
