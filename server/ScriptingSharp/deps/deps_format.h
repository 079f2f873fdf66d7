#pragma once
// Dependency manifests ("*.deps.json"): the assets of each library, by type,
// and where each asset's file lies under a probe directory.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace web::json {
class value;
}

namespace clrhost {

struct deps_entry_t {
  enum class asset_types : std::uint32_t { runtime = 0, resources, native, count };
  static constexpr std::array<const char*, 3> s_known_asset_types = {"runtime", "resources", "native"};

  std::string library_type;
  std::string library_name;
  std::string library_version;
  std::string library_hash;  // "<algorithm>-<hash>"
  asset_types asset_type = asset_types::runtime;
  std::string asset_name;
  std::string relative_path;  // "/" separated
  bool is_serviceable = false;
  bool is_rid_specific = false;

  // Each lookup clears `out`, fails at once for an empty base, and on success
  // leaves in `out` the path of a file that exists.
  bool find_at(const std::string& base, bool file_name_only, std::string& out) const;
  bool find_relative(const std::string& base, std::string& out) const;
  // By file name in `base`; a resource asset in base's culture subdirectory.
  bool find_in_dir(const std::string& base, std::string& out) const;
  // base/<name>/<version>/<relative path>.
  bool find_in_package(const std::string& base, std::string& out) const;
  // As find_in_package, when the package's hash file holds exactly the manifest's hash.
  bool find_hash_matched(const std::string& base, std::string& out) const;
};

const char* asset_type_name(deps_entry_t::asset_types type);

// The runtime identifier of this host (for example linux-x64), matched against
// the manifests' rid-specific assets.
std::string get_current_rid();
void set_current_rid(const std::string& rid);

class deps_json_t {
 public:
  using rid_fallback_graph_t = std::unordered_map<std::string, std::vector<std::string>>;
  using asset_lists_t = std::array<std::vector<std::string>, 3>;
  using rid_assets_t = std::unordered_map<std::string, std::unordered_map<std::string, asset_lists_t>>;

  // Reads the manifest at `path` as portable (framework-dependent, using
  // `graph` for its rid-specific assets) or standalone. A missing file is valid.
  bool load(bool portable, const std::string& path, const rid_fallback_graph_t& graph);

  const std::vector<deps_entry_t>& get_entries(deps_entry_t::asset_types type) const;
  bool contains_package(const std::string& name, const std::string& version) const;
  const deps_entry_t& native_image_entry(const deps_entry_t& entry) const;
  const rid_fallback_graph_t& get_rid_fallback_graph() const { return rid_fallback_graph_; }

  bool manifest_exists = false;
  bool valid = false;

 private:
  using exists_fn = std::function<bool(const std::string&)>;
  using paths_fn = std::function<std::vector<std::string>(const std::string&, std::size_t, bool&)>;

  bool load_portable(const web::json::value& json, const std::string& target, const rid_fallback_graph_t& graph);
  bool load_standalone(const web::json::value& json, const std::string& target);
  void read_targets(const web::json::value& json, const std::string& target);
  void read_runtime_targets(const web::json::value& json, const std::string& target,
                            const rid_fallback_graph_t& graph);
  void choose_rid_assets(const rid_fallback_graph_t& graph);
  void reconcile_libraries(const web::json::value& json, const exists_fn& exists, const paths_fn& paths);

  std::array<std::vector<deps_entry_t>, 3> entries_;
  std::unordered_map<std::string, asset_lists_t> assets_;
  rid_assets_t rid_assets_;
  std::unordered_map<std::string, std::uint32_t> ni_entries_;
  rid_fallback_graph_t rid_fallback_graph_;
};

}  // namespace clrhost
