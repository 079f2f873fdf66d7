/*
 * Parses a dependency manifest into flat lists of deps_entry_t, one list per asset type. Loading
 * first collects asset paths per "name/version" key from the chosen target, then
 * reconcile_libraries joins them with the "libraries" section, which supplies hash and
 * serviceability. A portable load also gathers assets per runtime identifier and narrows them to
 * one identifier per package before that join. The fallback graph for this choice comes from a
 * standalone load of another manifest, so that one must be loaded first.
 */
#include <cpprest/json.h>

#include <cassert>
#include <fstream>

#include "server/ScriptingSharp/deps/deps_format.h"
#include "server/ScriptingSharp/deps/json_file.h"
#include "server/ScriptingSharp/deps/pal.h"
#include "server/ScriptingSharp/deps/trace.h"

namespace clrhost {

namespace {

// Read while a portable manifest loads, so it must be set before then; a later change does not
// redo choices already made.
std::string g_current_rid;

// Must stay equal to the fixed size 3 of the per-type arrays, which are indexed by this range.
constexpr std::size_t kTypeCount = static_cast<std::size_t>(deps_entry_t::asset_types::count);

deps_entry_t::asset_types AssetType(std::size_t index) { return static_cast<deps_entry_t::asset_types>(index); }

// The object member `name`, or null when absent (object members are kept sorted by name).
const web::json::value* Member(const web::json::value& object, const char* name) {
  const auto& members = object.as_object();
  const auto it = members.find(name);
  return it == members.cend() ? nullptr : &it->second;
}

// Both at() calls throw when the member is missing, so a manifest without the named target is not
// treated as an empty one.
const web::json::object& Target(const web::json::value& json, const std::string& target) {
  return json.at("targets").at(target).as_object();
}

}  // namespace

std::string get_current_rid() { return g_current_rid; }
void set_current_rid(const std::string& rid) { g_current_rid = rid; }

// A missing file returns true with manifest_exists false, which leaves the lists empty; callers
// that require the file have to test that flag as well.
bool deps_json_t::load(bool portable, const std::string& path, const rid_fallback_graph_t& graph) {
  manifest_exists = file_exists(path);
  if (!manifest_exists) {
    trace_verbose("Could not locate the dependencies manifest file [%s]. Some libraries may fail to resolve.",
                  path.c_str());
    return true;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file.good()) {
    trace_error("Could not open dependencies manifest file [%s]", path.c_str());
    return false;
  }
  // Stays false unless the callback reaches its last statement, so both the parse and the
  // interpretation must succeed.
  bool loaded = false;
  const bool parsed = parse_json_file(file, path, [&](const web::json::value& json) {
    // The target is given either as a plain string or as an object whose "name" holds it; both
    // forms are accepted.
    const web::json::value& runtime_target = json.at("runtimeTarget");
    const std::string target =
        runtime_target.is_string() ? runtime_target.as_string() : runtime_target.at("name").as_string();
    trace_verbose("Loading deps file... %s as portable=[%d]", path.c_str(), portable ? 1 : 0);
    loaded = portable ? load_portable(json, target, graph) : load_standalone(json, target);
  });
  return parsed && loaded;
}

// Passing count is a caller error: the assert stops it in debug builds, and the index would be out
// of range otherwise.
const std::vector<deps_entry_t>& deps_json_t::get_entries(deps_entry_t::asset_types type) const {
  assert(type < deps_entry_t::asset_types::count);
  return entries_[static_cast<std::size_t>(type)];
}

bool deps_json_t::contains_package(const std::string& name, const std::string& version) const {
  const std::string key = name + "/" + version;
  // A package whose identifiers were all rejected stays in rid_assets_ with an empty map, so the
  // key's presence alone is not enough. Such a package still counts if it has ordinary assets.
  if (const auto it = rid_assets_.find(key); it != rid_assets_.end() && !it->second.empty()) return true;
  return assets_.count(key) != 0;
}

// Looks up the runtime entry recorded for a native image of the same asset name and returns the
// argument itself when there is none. The result refers either to entries_ or to the argument, so
// it lives no longer than those.
const deps_entry_t& deps_json_t::native_image_entry(const deps_entry_t& entry) const {
  const auto it = ni_entries_.find(entry.asset_name);
  if (it == ni_entries_.end() || it->second >= entries_[0].size()) return entry;
  return entries_[0][it->second];
}

bool deps_json_t::load_standalone(const web::json::value& json, const std::string& target) {
  read_targets(json, target);
  reconcile_libraries(
      json, [&](const std::string& key) { return assets_.count(key) != 0; },
      [&](const std::string& key, std::size_t type, bool& rid_specific) {
        rid_specific = false;
        // operator[] would insert a missing key, but reconcile_libraries asks for paths only after
        // the exists callback has found it.
        return assets_[key][type];
      });

  // The section is optional. The order of each fallback list is kept, because choose_rid_assets
  // takes the first identifier that fits.
  if (const web::json::value* runtimes = Member(json, "runtimes")) {
    for (const auto& [rid, fallbacks] : runtimes->as_object()) {
      auto& list = rid_fallback_graph_[rid];
      for (const auto& fallback : fallbacks.as_array()) list.push_back(fallback.as_string());
    }
  }
  if (trace_is_enabled()) {
    trace_verbose("The rid fallback graph is: {");
    for (const auto& [rid, fallbacks] : rid_fallback_graph_) {
      trace_verbose("%s => [", rid.c_str());
      for (const auto& fallback : fallbacks) trace_verbose("%s, ", fallback.c_str());
      trace_verbose("]");
    }
    trace_verbose("}");
  }
  return true;
}

// Both collections must be complete before the reconciliation reads them. The choice between them
// is made per asset type: a package with identifier-specific native files but no such runtime
// files takes its native list from rid_assets_ and its runtime list from assets_.
bool deps_json_t::load_portable(const web::json::value& json, const std::string& target,
                                const rid_fallback_graph_t& graph) {
  read_runtime_targets(json, target, graph);
  read_targets(json, target);
  reconcile_libraries(
      json, [&](const std::string& key) { return rid_assets_.count(key) != 0 || assets_.count(key) != 0; },
      [&](const std::string& key, std::size_t type, bool& rid_specific) -> std::vector<std::string> {
        rid_specific = false;
        if (const auto it = rid_assets_.find(key); it != rid_assets_.end() && !it->second.empty()) {
          // choose_rid_assets has left at most one identifier per package, so the first element is
          // the chosen one.
          const auto& list = it->second.begin()->second[type];
          if (!list.empty()) {
            rid_specific = true;
            return list;
          }
          trace_verbose("There were no rid specific %s asset for %s", asset_type_name(AssetType(type)), key.c_str());
        }
        if (const auto it = assets_.find(key); it != assets_.end()) return it->second[type];
        return {};
      });
  return true;
}

// Walks the packages of one target and files each asset path under its package key and type. Only
// the member names count here; a type the package lacks is passed over.
void deps_json_t::read_targets(const web::json::value& json, const std::string& target) {
  for (const auto& [key, package] : Target(json, target)) {
    for (std::size_t type = 0; type < kTypeCount; ++type) {
      const char* type_name = asset_type_name(AssetType(type));
      const web::json::value* assets = Member(package, type_name);
      if (assets == nullptr) continue;
      for (const auto& [path, ignored] : assets->as_object()) {
        trace_info("Adding %s asset %s from %s", type_name, path.c_str(), key.c_str());
        assets_[key][type].push_back(path);
      }
    }
  }
}

void deps_json_t::read_runtime_targets(const web::json::value& json, const std::string& target,
                                       const rid_fallback_graph_t& graph) {
  for (const auto& [key, package] : Target(json, target)) {
    const web::json::value* runtime_targets = Member(package, "runtimeTargets");
    if (runtime_targets == nullptr) continue;
    for (const auto& [path, asset] : runtime_targets->as_object()) {
      const std::string type = to_lower(asset.at("assetType").as_string());
      for (std::size_t index = 0; index < kTypeCount; ++index) {
        // An asset type outside the known names matches no index and is dropped without an error.
        if (type == asset_type_name(AssetType(index))) {
          rid_assets_[key][asset.at("rid").as_string()][index].push_back(path);
          break;
        }
      }
    }
  }
  // Has to wait until every package is read, since it discards the identifiers that lose.
  choose_rid_assets(graph);
}

// Keeps one runtime identifier per package: the host's own if present, else the first of its
// fallbacks that the package offers. For host linux-x64 with fallbacks linux, unix-x64, unix, a
// package offering unix and win keeps unix and loses win.
void deps_json_t::choose_rid_assets(const rid_fallback_graph_t& graph) {
  for (auto& [package, rids] : rid_assets_) {
    std::string chosen;
    if (rids.count(g_current_rid) != 0) chosen = g_current_rid;
    if (chosen.empty()) {
      const auto fallbacks = graph.find(g_current_rid);
      if (fallbacks != graph.end()) {
        for (const auto& rid : fallbacks->second) {
          if (rids.count(rid) != 0) {
            chosen = rid;
            break;
          }
        }
      } else {
        trace_warning(
            "The targeted framework does not support the runtime '%s'. Some native libraries from [%s] may fail to "
            "load on this platform.",
            g_current_rid.c_str(), package.c_str());
      }
    }
    if (chosen.empty()) {
      // Empties the map but keeps the package key, which is why readers test for an empty map
      // before using it.
      rids.clear();
      continue;
    }
    for (auto it = rids.begin(); it != rids.end();) {
      if (it->first == chosen) {
        ++it;
        continue;
      }
      trace_verbose("Chose %s, so removing rid (%s) specific assets for package %s", chosen.c_str(),
                    it->first.c_str(), package.c_str());
      // erase returns the next element, so the iterator advances only on the branch that keeps
      // one.
      it = rids.erase(it);
    }
  }
}

// Builds the final entries in the order of the "libraries" members, then by type, then by path.
// The callbacks hide whether assets come from one map or two.
void deps_json_t::reconcile_libraries(const web::json::value& json, const exists_fn& exists, const paths_fn& paths) {
  for (const auto& [key, library] : json.at("libraries").as_object()) {
    trace_info("Reconciling library %s", key.c_str());
    // Self-contained publishes list the runtime itself as a "runtimepack": its
    // files lie in the application directory exactly like a package's.
    const std::string type = to_lower(library.at("type").as_string());
    if (type != "package" && type != "runtimepack") {
      trace_info("Library %s is not a package", key.c_str());
      continue;
    }
    if (!exists(key)) {
      trace_info("Library %s does not exist", key.c_str());
      continue;
    }
    // Read only after the checks above, so a skipped library may lack these members; for an
    // accepted one a missing member throws.
    const std::string hash = library.at("sha512").as_string();
    const bool serviceable = library.at("serviceable").as_bool();
    // "Foo/1.2.0" gives name "Foo" and version "1.2.0"; a key without a slash serves as both.
    const auto slash = key.find('/');
    const std::string name = slash == std::string::npos ? key : key.substr(0, slash);
    const std::string version = slash == std::string::npos ? key : key.substr(slash + 1);

    for (std::size_t type_index = 0; type_index < kTypeCount; ++type_index) {
      bool rid_specific = false;
      for (const std::string& path : paths(key, type_index, rid_specific)) {
        deps_entry_t entry;
        entry.asset_name = get_filename_without_ext(path);
        const bool native_image = ends_with(entry.asset_name, ".ni", false);
        // "A.ni.dll" first becomes "A.ni" and then "A", so a native image and its plain assembly
        // share one asset name.
        if (native_image) entry.asset_name = strip_file_ext(entry.asset_name);
        entry.library_type = "package";
        entry.library_name = name;
        entry.library_version = version;
        entry.library_hash = hash;
        entry.asset_type = AssetType(type_index);
        entry.relative_path = path;
        replace_char(entry.relative_path, '\\', '/');
        entry.is_serviceable = serviceable;
        entry.is_rid_specific = rid_specific;

        auto& list = entries_[type_index];
        list.push_back(std::move(entry));
        // `entry` has been moved from, so the stored copy is used from here on.
        const deps_entry_t& added = list.back();
        // For a runtime asset this is the position of the entry just added. An index stays valid
        // when the vector grows, where a pointer would not.
        if (native_image) ni_entries_[added.asset_name] = static_cast<std::uint32_t>(entries_[0].size() - 1);
        trace_info("Added %s %s deps entry [%d] [%s, %s, %s]", asset_type_name(added.asset_type),
                   added.asset_name.c_str(), static_cast<int>(list.size() - 1), added.library_name.c_str(),
                   added.library_version.c_str(), added.relative_path.c_str());
      }
    }
  }
}

}  // namespace clrhost
