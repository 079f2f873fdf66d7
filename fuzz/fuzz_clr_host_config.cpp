// The C# host's JSON files as the runtime start reads them from the Bridge
// folder: a dependency manifest (<app>.deps.json, standalone or portable
// with a runtime fallback graph), the runtime configuration
// (<app>.runtimeconfig.json with its .dev.json beside it) and global.json's
// SDK version. The first input byte picks the reader; for the runtime
// configuration the rest is split at the first NUL byte into the two files.

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "ScratchFolder.h"
#include "server/ScriptingSharp/deps/deps_format.h"
#include "server/ScriptingSharp/deps/runtime_config.h"
#include "server/ScriptingSharp/deps/sdk_resolver.h"

namespace {

std::string Write(const char* name, std::string_view text) {
  const std::string path = (fuzz::ScratchFolder("clr_host_config") / name).string();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
    case 1: {
      const clrhost::deps_json_t::rid_fallback_graph_t graph = {
          {"linux-x64", {"linux", "unix-x64", "unix", "any", "base"}}, {"linux", {"unix", "any", "base"}}};
      clrhost::deps_json_t deps;
      deps.load(data[0] % 4 == 1, Write("app.deps.json", text), graph);
      break;
    }
    case 2: {
      const std::size_t split = text.find('\0');
      Write("app.runtimeconfig.json", text.substr(0, split));
      Write("app.runtimeconfig.dev.json", split == std::string_view::npos ? "" : text.substr(split + 1));
      std::string config, dev;
      clrhost::get_runtime_config_paths(Write("app.dll", ""), config, dev);
      const clrhost::runtime_config_t runtime(config, dev);
      std::vector<std::string> keys, values;
      if (runtime.is_valid()) runtime.properties(keys, values);
      break;
    }
    default:
      clrhost::resolve_cli_version_from_global_json(Write("global.json", text));
      break;
  }
  return 0;
}
