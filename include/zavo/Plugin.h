#pragma once
// What a native plug-in exports. The server loads every ".so" of its
// "plugins" folder, calls GetPluginVersion and accepts the library only when
// it returns kPluginVersion; it then calls InitializePlugin once, on the main
// thread, where the plug-in registers its handlers. A non-zero result means
// the plug-in started. A plug-in defines both with ZAVO_PLUGIN_EXPORT:
//
//   ZAVO_PLUGIN_EXPORT int GetPluginVersion() { return zavo::kPluginVersion; }
//   ZAVO_PLUGIN_EXPORT std::uintptr_t InitializePlugin(zavo::IMultiplayer* mp) { ...; return 1; }

#include <cstdint>

#include "zavo/Arguments.h"
#include "zavo/IConfig.h"
#include "zavo/IEventHandler.h"
#include "zavo/IMultiplayer.h"

#define ZAVO_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace zavo {

inline constexpr std::int32_t kPluginVersion = 6;

using GetPluginVersionFn = std::int32_t (*)();
using InitializePluginFn = std::uintptr_t (*)(IMultiplayer* multiplayer);

}  // namespace zavo
