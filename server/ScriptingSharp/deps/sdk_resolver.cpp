/*
 * Picks the SDK directory to use under a dotnet installation. The search climbs from the working
 * directory to the nearest global.json, takes the version it pins and uses that directory if it
 * exists. When one of these steps yields nothing, the sdk directory is listed and the newest
 * version in it is chosen instead. Failures are traced and come back as empty strings, so whether
 * a path was found at the end decides success.
 */
#include "server/ScriptingSharp/deps/sdk_resolver.h"

#include <cpprest/json.h>

#include <fstream>
#include <vector>

#include "server/ScriptingSharp/deps/fx_ver.h"
#include "server/ScriptingSharp/deps/json_file.h"
#include "server/ScriptingSharp/deps/pal.h"
#include "server/ScriptingSharp/deps/trace.h"

namespace clrhost {

bool resolve_sdk_from_working_dir(const std::string& dotnet_dir, std::string& out) {
  trace_verbose("--- Resolving dotnet from working dir");
  std::string global_json;
  std::string cwd;
  if (!get_working_dir(cwd)) {
    trace_verbose("Failed to obtain current working dir");
  } else {
    // The walk ends at the first global.json, whether or not it pins a version. From /a/b it
    // probes /a/b/global.json and /a/global.json, then stops because /a has an empty parent; the
    // length test stops a path that no longer shrinks, which would otherwise loop forever.
    for (std::string dir = cwd;;) {
      std::string candidate = dir;
      append_path(candidate, "global.json");
      trace_verbose("Probing path [%s] for global.json", candidate.c_str());
      if (file_exists(candidate)) {
        global_json = candidate;
        trace_verbose("Found global.json [%s]", global_json.c_str());
        break;
      }
      const std::string parent = get_directory(dir);
      if (parent.empty() || parent.size() == dir.size()) {
        trace_verbose("Terminating global.json search at [%s]", parent.c_str());
        break;
      }
      dir = parent;
    }
  }

  std::string result;
  if (!global_json.empty()) {
    const std::string version = resolve_cli_version_from_global_json(global_json);
    // The text becomes one directory name under sdk/: only a version, so that
    // "../.." or an absolute path cannot lead outside the installation.
    fx_version_t parsed;
    if (!version.empty() && fx_version_t::parse(version, parsed, false) && is_single_path_component(version)) {
      std::string candidate = dotnet_dir;
      append_path(candidate, "sdk");
      append_path(candidate, version);
      if (file_exists(candidate)) {
        trace_verbose("CLI directory [%s] from global.json exists", candidate.c_str());
        result = candidate;
      } else {
        trace_verbose("CLI directory [%s] from global.json doesn't exist", candidate.c_str());
      }
    } else if (!version.empty()) {
      trace_verbose("CLI version [%s] from global.json is not a version", version.c_str());
    }
  }
  // A pinned version that is not installed is not an error; it falls back to the newest SDK just
  // as a missing pin does.
  if (result.empty()) {
    std::string sdk_root = dotnet_dir;
    append_path(sdk_root, "sdk");
    result = resolve_sdk_version(sdk_root);
  }
  out = result;
  trace_verbose("Found CLI SDK in: %s", out.c_str());
  return !out.empty();
}

std::string resolve_cli_version_from_global_json(const std::string& global_json) {
  trace_verbose("--- Resolving CLI version from global json [%s]", global_json.c_str());
  if (!file_exists(global_json)) {
    trace_verbose("[%s] does not exist", global_json.c_str());
    return {};
  }
  std::ifstream file(global_json, std::ios::binary);
  if (!file.good()) {
    trace_verbose("[%s] could not be opened", global_json.c_str());
    return {};
  }
  std::string version;
  bool absent = false;
  // The callback sets version only on its last line, so both early returns leave it empty. The
  // absent flag merely keeps the closing trace from reporting a version after a missing field was
  // already traced.
  parse_json_file(file, global_json, [&](const web::json::value& json) {
    const auto& root = json.as_object();
    const auto sdk = root.find("sdk");
    if (sdk == root.cend() || sdk->second.is_null()) {
      trace_verbose("CLI '/sdk/version' field not present/null in [%s]", global_json.c_str());
      absent = true;
      return;
    }
    const auto& sdk_object = sdk->second.as_object();
    const auto value = sdk_object.find("version");
    if (value == sdk_object.cend() || value->second.is_null()) {
      trace_verbose("CLI 'sdk/version' field not present/null in [%s]", global_json.c_str());
      absent = true;
      return;
    }
    version = value->second.as_string();
  });
  if (!absent) trace_verbose("CLI version is [%s] in global json file [%s]", version.c_str(), global_json.c_str());
  return version;
}

std::string resolve_sdk_version(const std::string& sdk_root) {
  trace_verbose("--- Resolving SDK version from SDK dir [%s]", sdk_root.c_str());
  std::vector<std::string> names;
  read_directory(sdk_root, names);
  // Two maxima are kept, both starting at the default version, which stands for none. With 2.0.0
  // and 2.1.0-preview1 present, the production maximum is 2.0.0 and the overall one is
  // 2.1.0-preview1; 2.0.0 is chosen although it is older.
  fx_version_t newest_production;
  fx_version_t newest_any;
  for (const std::string& name : names) {
    trace_verbose("Considering version... [%s]", name.c_str());
    fx_version_t version;
    if (fx_version_t::parse(name, version, true) && version > newest_production) newest_production = version;
    if (fx_version_t::parse(name, version, false) && version > newest_any) newest_any = version;
  }
  fx_version_t chosen = newest_production;
  if (chosen == fx_version_t()) {
    trace_verbose("No production version found, so using latest prerelease");
    chosen = newest_any;
  }
  // The path is rebuilt from the parsed version rather than from the listed name, so its existence
  // is checked again.
  std::string candidate = sdk_root;
  append_path(candidate, chosen.as_string());
  trace_verbose("Checking if resolved SDK dir [%s] exists", candidate.c_str());
  // With no version at all there is nothing to look for.
  std::string result = chosen != fx_version_t() && file_exists(candidate) ? candidate : std::string();
  trace_verbose("Resolved SDK dir is [%s]", result.c_str());
  return result;
}

}  // namespace clrhost
