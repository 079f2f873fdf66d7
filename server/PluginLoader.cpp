#include "server/PluginLoader.h"

#include <dlfcn.h>

#include <iostream>

#include "server/ScriptingSharp/Bridge.h"
#include "server/PluginFile.h"
#include "server/PluginManager.h"
#include "server/common/Console.h"
#include "zavo/Plugin.h"

namespace qor {

namespace {

constexpr char kPluginFolder[] = "plugins";
constexpr char kLibraryExtension[] = ".so";

// The library's entry points, or nulls when it cannot be used.
struct EntryPoints {
  zavo::GetPluginVersionFn version = nullptr;
  zavo::InitializePluginFn initialize = nullptr;
};

EntryPoints FindEntryPoints(const std::filesystem::path& path) {
  // A damaged file never reaches the loader (it could end the process), and a
  // failed load must not reach dlsym: a null handle there means "search
  // everything already loaded", which could find another plug-in's symbols.
  if (!IsLoadableLibraryFile(path)) return {};
  void* library = OpenLibrary(path.string());
  if (!library) return {};
  EntryPoints entry;
  entry.version = reinterpret_cast<zavo::GetPluginVersionFn>(dlsym(library, "GetPluginVersion"));
  entry.initialize = reinterpret_cast<zavo::InitializePluginFn>(dlsym(library, "InitializePlugin"));
  return entry;
}

}  // namespace

void* OpenLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_LAZY); }

void LoadPluginsFrom(PluginManager& manager, const std::filesystem::path& folder, std::ostream& out) {
  bool announced = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::filesystem::path& path = entry.path();
    if (path.extension() != kLibraryExtension) continue;
    if (!announced) {
      out << console::kInfo << "Loading server plugins...\n";
      announced = true;
    }
    const std::string name = path.filename().string();
    out << console::kInfo << "Loading " << name << " plugin...\n" << std::flush;

    const EntryPoints plugin = FindEntryPoints(path);
    if (!plugin.version || !plugin.initialize || plugin.version() != zavo::kPluginVersion) {
      out << console::kError << "Plugin " << name << " is not supported.\n";
    } else if (plugin.initialize(&manager) != 0) {
      out << console::kDone << "Plugin " << name << " loaded!\n";
    } else {
      out << console::kError << "Plugin " << name << " is incompatible with this version!\n";
    }
    out << std::flush;
  }
}

void LoadPlugins(PluginManager* manager) {
  const std::filesystem::path folder(kPluginFolder);
  if (!std::filesystem::exists(folder)) std::filesystem::create_directory(folder);
  LoadPluginsFrom(*manager, folder, std::cout);
  bridge::Load(manager);
}

}  // namespace qor
