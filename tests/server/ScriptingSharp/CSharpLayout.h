#pragma once
// The C# part of a test server's directory as an owner lays it out: the
// server's own host (Bootstrapper and ServerApi) in dotnet/runtime/, as
// `make run` installs it, and resources built as authors build theirs in
// dotnet/resources/<name>/.

#include <filesystem>
#include <string>

namespace bridgetest {

// The host's build output (assemblies, manifest, runtime configuration) in `to`.
inline void CopyHost(const std::filesystem::path& to) {
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy(HOST_DIR, to, std::filesystem::copy_options::recursive);
}

// The built resource `name` (its folder, with what it brings along) into the
// server directory `server`.
inline void AddResource(const std::filesystem::path& server, const std::string& name) {
  const std::filesystem::path to = server / "dotnet" / "resources" / name;
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy(std::filesystem::path(RESOURCES_DIR) / name, to, std::filesystem::copy_options::recursive);
}

// The console line of a resource that started.
inline std::string StartedLine(const std::string& name) {
  return "\033[32m[DONE] \033[0mC# resource \033[33m" + name + "\033[0m started\n";
}

}  // namespace bridgetest
