/*
 * Loads an application's runtime settings from two JSON files into one object, the development
 * file first and the main file second. Both go through read_file and parse_options into the same
 * members, so where both set a switch, a framework or a property, the main file's value stays. The
 * constructor does all the reading; the getters then return what was merged.
 */
#include "server/ScriptingSharp/deps/runtime_config.h"

#include <cpprest/json.h>

#include <fstream>

#include "server/ScriptingSharp/deps/json_file.h"
#include "server/ScriptingSharp/deps/pal.h"
#include "server/ScriptingSharp/deps/trace.h"

namespace clrhost {

void get_runtime_config_paths(const std::string& app_path, std::string& cfg, std::string& dev_cfg) {
  const std::string dir = get_directory(app_path);
  const std::string name = get_filename_without_ext(app_path);
  cfg = dir;
  append_path(cfg, name + ".runtimeconfig.json");
  dev_cfg = dir;
  append_path(dev_cfg, name + ".runtimeconfig.dev.json");
  trace_verbose("Runtime config is cfg=%s dev=%s", cfg.c_str(), dev_cfg.c_str());
}

runtime_config_t::runtime_config_t(const std::string& path, const std::string& dev_path)
    : dev_path_(dev_path), path_(path) {
  valid_ = read_config();
  trace_verbose("Runtime config [%s] is valid=[%d]", path_.c_str(), valid_ ? 1 : 0);
}

void runtime_config_t::properties(std::vector<std::string>& keys, std::vector<std::string>& values) const {
  // An unordered map has no fixed order; filling both lists in one loop is what keeps each name
  // beside its text.
  for (const auto& [key, value] : properties_) {
    keys.push_back(key);
    values.push_back(value);
  }
}

bool runtime_config_t::read_config() {
  trace_verbose("Attempting to read runtime config: %s", path_.c_str());
  // A development file that fails to parse is only traced; the result, and so is_valid, depends on
  // the main file alone.
  if (!read_dev_config()) trace_verbose("Did not successfully parse the runtimeconfig.dev.json");
  return read_file(path_);
}

bool runtime_config_t::read_dev_config() {
  trace_verbose("Attempting to read dev runtime config: %s", dev_path_.c_str());
  return read_file(dev_path_);
}

bool runtime_config_t::read_file(const std::string& path) {
  // Both files are optional: a missing one counts as read and leaves the defaults, so an object
  // with neither file is still valid.
  if (!file_exists(path)) return true;
  std::ifstream file(path, std::ios::binary);
  if (!file.good()) {
    trace_verbose("File stream not good %s", path.c_str());
    return false;
  }
  return parse_json_file(file, path, [&](const web::json::value& root) {
    const auto& object = root.as_object();
    const auto options = object.find("runtimeOptions");
    if (options != object.cend()) parse_options(options->second);
  });
}

bool runtime_config_t::parse_options(const web::json::value& options) {
  if (options.is_null()) return true;
  const auto& object = options.as_object();

  if (const auto properties = object.find("configProperties"); properties != object.cend()) {
    for (const auto& [name, value] : properties->second.as_object()) {
      // A string is stored without its quotes; other types are stored as JSON text, such as true
      // or 5.
      properties_[name] = value.is_string() ? value.as_string() : value.serialize();
    }
  }

  if (const auto probes = object.find("additionalProbingPaths"); probes != object.cend()) {
    if (probes->second.is_array()) {
      const auto& array = probes->second.as_array();
      // Walking backwards and inserting at the front keeps the file's order and puts the main
      // file's paths before the development ones: [c] from the first file and [a, b] from the
      // second give a, b, c.
      for (auto it = array.rbegin(); it != array.rend(); ++it) {
        probe_paths_.insert(probe_paths_.begin(), it->as_string());
      }
    } else {
      probe_paths_.insert(probe_paths_.begin(), probes->second.as_string());
    }
  }

  if (const auto patches = object.find("applyPatches"); patches != object.cend()) {
    patch_roll_forward_ = patches->second.as_bool();
  }
  if (const auto prerelease = object.find("preReleaseRollForward"); prerelease != object.cend()) {
    prerelease_roll_forward_ = prerelease->second.as_bool();
  }
  if (const auto framework = object.find("framework"); framework != object.cend()) {
    is_portable_ = true;
    fx_name_ = framework->second.at("name").as_string();
    fx_version_ = framework->second.at("version").as_string();
  }
  return true;
}

}  // namespace clrhost
