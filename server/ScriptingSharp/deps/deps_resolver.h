/*
 * Carries the data of a dependency search: policy_init_t goes in, probe_config_t describes a
 * single search step, and probe_paths_t comes out. The resolver is built from the init data and
 * the host arguments and then queried. check_manifests is const, while the resolve methods are not
 * and may change the caches and library paths kept in the object. Results come back through
 * reference arguments, next to a bool.
 */
#pragma once
// Turns the application's manifest, the framework's manifest and the probe
// directories into what the runtime needs at start: the trusted assemblies,
// the native and resource search directories, and the runtime library paths.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "server/ScriptingSharp/deps/coreclr.h"
#include "server/ScriptingSharp/deps/deps_format.h"

namespace clrhost {

// What the runtime start hands the resolver and the runtime's property list.
struct policy_init_t {
  std::vector<std::vector<char>> cfg_keys;
  std::vector<std::vector<char>> cfg_values;
  std::string deps_file;
  std::vector<std::string> probe_paths;
  std::string fx_dir;
  std::string fx_name;
  // A raw number, not a host_mode_t; the default 0 matches none of that enum's values, which run
  // from 1 to 3.
  std::uint32_t host_mode = 0;
  bool patch_roll_forward = false;
  bool prerelease_roll_forward = false;
  bool is_portable = false;
};

// With its defaults a step asks for no hash match, no roll-forward and no asset filter, and has no
// manifest.
struct probe_config_t {
  std::string probe_dir;
  bool match_hash = false;
  bool patch_roll_forward = false;
  bool prerelease_roll_forward = false;
  // Not owned: copying a config copies just the pointer, so the manifest has to outlive the copies
  // too.
  const deps_json_t* probe_deps_json = nullptr;
  bool only_runtime_assets = false;
  bool only_serviceable_assets = false;
};

// Every list item is followed by ":", the last one included.
struct probe_paths_t {
  // Two assemblies give "/a.dll:/b.dll:", so code that splits on ":" meets an empty last piece.
  std::string tpa_list;
  std::string native_dirs;
  std::string resource_dirs;
  std::string coreclr_path;
  std::string clrjit_path;
};

// The unique_ptr members rule out copying. A move leaves the manifests at their heap addresses, so
// raw pointers to them stay valid while the new owner lives.
class deps_resolver_t {
 public:
  deps_resolver_t(const policy_init_t& init, const host_arguments_t& args);

  bool check_manifests(std::string& error) const;
  bool resolve_probe_paths(probe_paths_t& output);

  // These accessors return references into the resolver, valid no longer than the resolver itself.
  const std::string& deps_file() const { return deps_file_; }
  const std::string& fx_deps_file() const { return fx_deps_file_; }
  const std::vector<probe_config_t>& probes() const { return probes_; }

  bool resolve_tpa_list(std::string& output);
  bool resolve_probe_dirs(deps_entry_t::asset_types type, std::string& output);

 private:
  using name_set_t = std::unordered_set<std::string>;

  bool probe_deps_entry(const deps_entry_t& entry, std::string& candidate);
  bool resolve_entry_path(const deps_entry_t& entry, const std::string& own_dir, std::string& candidate);
  void add_tpa_entry(const std::string& asset_name, const std::string& path, name_set_t& names,
                     std::string& output) const;
  void add_unique_path(deps_entry_t::asset_types type, const std::string& dir, name_set_t& existing,
                       std::string& output, std::string& others, const std::string& servicing) const;
  void add_tpa_assets_from_dir(const std::string& dir, const char* label,
                               std::unordered_map<std::string, std::string>& items) const;
  void note_known_library(const deps_entry_t& entry, const std::string& path);
  void keep_existing_probe_dirs(const std::vector<std::string>& probe_paths);
  void setup_probe_config(const host_arguments_t& args);
  bool roll_forward_entry(const deps_entry_t& entry, const probe_config_t& config, std::string& candidate);

  std::unique_ptr<deps_json_t> app_deps_ = std::make_unique<deps_json_t>();
  std::string fx_dir_;
  std::string app_dir_;
  std::unordered_map<std::string, std::string> patch_roll_forward_cache_;
  std::unordered_map<std::string, std::string> prerelease_roll_forward_cache_;
  std::string managed_app_path_;
  std::string servicing_dir_;
  std::string coreclr_path_;
  std::string clrjit_path_;
  std::string deps_file_;
  std::string fx_deps_file_;
  // Null unless set, whereas app_deps_ has an object from its initializer; test this one before
  // following it.
  std::unique_ptr<deps_json_t> fx_deps_;
  std::vector<probe_config_t> probes_;
  std::vector<std::string> additional_probes_;
  bool portable_ = false;
};

}  // namespace clrhost
