#pragma once
// Loading of native plug-ins: every ".so" of the "plugins" folder in the
// working directory, in directory order. A library is accepted when it exports
// GetPluginVersion (returning 6) and InitializePlugin; the latter gets the
// plug-in manager and registers the plug-in's handlers. Loaded libraries stay
// loaded until the process ends.

#include <filesystem>
#include <ostream>
#include <string>

namespace qor {

class PluginManager;

// Loads the plug-ins of "plugins" (created when missing), printing the loading
// lines to standard output, then starts C# scripting (bridge::Load).
void LoadPlugins(PluginManager* manager);

// The loading itself: every ".so" entry of `folder` (which must exist), with
// the lines written to `out`.
void LoadPluginsFrom(PluginManager& manager, const std::filesystem::path& folder, std::ostream& out);

// dlopen with lazy binding; null when the library cannot be loaded. The file
// must have passed IsLoadableLibraryFile (server/PluginFile.h).
void* OpenLibrary(const std::string& path);

}  // namespace qor
