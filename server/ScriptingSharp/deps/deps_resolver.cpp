/*
 * Works out where the files named by the manifests really lie and produces the runtime's assembly
 * list, its native and resource directories, and the paths of two runtime libraries. The
 * constructor loads the manifests and builds an ordered list of probe directories; check_manifests
 * reports whether loading went well. resolve_probe_paths then runs each entry through the probes,
 * with the application or framework directory as a last resort. Application entries are handled
 * before framework ones, and the first file found for a name wins.
 */
#include "server/ScriptingSharp/deps/deps_resolver.h"

#include "server/ScriptingSharp/deps/fx_ver.h"
#include "server/ScriptingSharp/deps/pal.h"
#include "server/ScriptingSharp/deps/trace.h"

namespace clrhost {

namespace {

using asset_types = deps_entry_t::asset_types;

// By package convention a file named "_._" marks a deliberately empty folder, as in "lib/x/_._";
// there is nothing to load from it.
bool IsPlaceholder(const deps_entry_t& entry) { return ends_with(entry.relative_path, "/_._", false); }

// Manifests name the runtime's native libraries either bare ("libcoreclr.so")
// or with a directory in front: match the file name either way.
bool NamesFile(const std::string& relative_path, const std::string& file_name) {
  // At equal length the whole strings are compared. Otherwise the slash is part of the suffix, so
  // "x/libcoreclr.so" matches but "mylibcoreclr.so" does not.
  return relative_path.size() == file_name.size() ? ends_with(relative_path, file_name, false)
                                                  : ends_with(relative_path, "/" + file_name, false);
}

}  // namespace

// Does not throw or stop on a bad manifest by itself: the outcome is stored in the valid flags, so
// check_manifests should be consulted before resolving.
deps_resolver_t::deps_resolver_t(const policy_init_t& init, const host_arguments_t& args)
    : fx_dir_(init.fx_dir),
      app_dir_(args.app_dir),
      managed_app_path_(args.managed_app_path),
      servicing_dir_(args.servicing_dir),
      deps_file_(args.deps_file),
      portable_(init.is_portable) {
  if (portable_) {
    fx_deps_file_ = fx_dir_;
    append_path(fx_deps_file_, init.fx_name + ".deps.json");
    trace_verbose("Using %s FX deps file", fx_deps_file_.c_str());
    trace_verbose("Using %s deps file", deps_file_.c_str());
    fx_deps_ = std::make_unique<deps_json_t>();
    // The framework's manifest is read as standalone and before the application's, because its
    // fallback graph decides which identifier-specific assets the application gets.
    fx_deps_->valid = fx_deps_->load(false, fx_deps_file_, {});
    app_deps_->valid = app_deps_->load(true, deps_file_, fx_deps_->get_rid_fallback_graph());
  } else {
    app_deps_->valid = app_deps_->load(false, deps_file_, {});
  }
  // Must precede setup_probe_config, which copies the surviving directories into the probe list.
  keep_existing_probe_dirs(args.probe_paths);
  setup_probe_config(args);
}

// An absent application manifest passes, since load reports it as valid and the directory contents
// are used instead. The framework manifest is mandatory for a portable application, hence the
// separate manifest_exists test before its valid flag.
bool deps_resolver_t::check_manifests(std::string& error) const {
  if (!app_deps_->valid) {
    error = "An error occurred while parsing " + deps_file_;
    return false;
  }
  if (portable_ && !fx_deps_->manifest_exists) {
    error = "A fatal error was encountered, missing dependencies manifest at: " + fx_deps_file_;
    return false;
  }
  if (portable_ && !fx_deps_->valid) {
    error = "An error occurred while parsing " + fx_deps_file_;
    return false;
  }
  return true;
}

void deps_resolver_t::keep_existing_probe_dirs(const std::vector<std::string>& probe_paths) {
  for (const std::string& dir : probe_paths) {
    if (file_exists(dir)) additional_probes_.push_back(dir);
  }
}

// The order of insertion is the order of search: servicing, package cache, framework, then the
// additional directories. Moving a block changes which copy of a file wins. Within the first two,
// the architecture-specific directory goes ahead of the general one.
void deps_resolver_t::setup_probe_config(const host_arguments_t& args) {
  if (file_exists(servicing_dir_)) {
    std::string arch_dir = servicing_dir_;
    append_path(arch_dir, get_arch());
    if (file_exists(arch_dir)) {
      probes_.push_back({arch_dir, false, false, false, nullptr, true, true});
    }
    std::string packages = servicing_dir_;
    append_path(packages, "pkgs");
    // Added without an existence test; if the directory is absent, its lookups simply find no
    // file.
    probes_.push_back({packages, false, false, false, nullptr, false, true});
  }
  if (file_exists(args.package_cache_dir)) {
    std::string arch_dir = args.package_cache_dir;
    append_path(arch_dir, get_arch());
    if (file_exists(arch_dir)) {
      probes_.push_back({arch_dir, true, false, false, nullptr, true, false});
    }
    probes_.push_back({args.package_cache_dir, true, false, false, nullptr, false, false});
  }
  if (file_exists(fx_dir_)) {
    // fx_deps_ is filled only for a portable application. The probe keeps a raw pointer, so the
    // manifest object must outlive probes_ and not be replaced.
    probes_.push_back({fx_dir_, false, false, false, fx_deps_.get(), false, false});
  }
  for (const std::string& dir : additional_probes_) {
    probes_.push_back({dir, false, false, false, nullptr, false, false});
  }

  if (trace_is_enabled()) {
    trace_verbose("-- Listing probe configurations...");
    for (const probe_config_t& probe : probes_) {
      trace_verbose(
          "probe_config_t: probe=[%s] match-hash=[%d] patch-roll-forward=[%d] prerelease-roll-forward=[%d] "
          "deps-json=[%p]",
          probe.probe_dir.c_str(), probe.match_hash ? 1 : 0, probe.patch_roll_forward ? 1 : 0,
          probe.prerelease_roll_forward ? 1 : 0, static_cast<const void*>(probe.probe_deps_json));
    }
  }
}

// Tries the directories in order and stops at the first hit. Each directory gets exactly one
// lookup strategy, picked by the branch order below, and a failure moves on to the next directory
// rather than to another strategy.
bool deps_resolver_t::probe_deps_entry(const deps_entry_t& entry, std::string& candidate) {
  candidate.clear();
  for (const probe_config_t& config : probes_) {
    trace_verbose("  Considering entry [%s/%s/%s] and probe dir [%s]", entry.library_name.c_str(),
                  entry.library_version.c_str(), entry.relative_path.c_str(), config.probe_dir.c_str());
    if (config.only_serviceable_assets && !entry.is_serviceable) {
      trace_verbose("    Skipping... not serviceable asset");
    } else if (config.only_runtime_assets && entry.asset_type != asset_types::runtime) {
      trace_verbose("    Skipping... not runtime asset");
    } else if (config.match_hash) {
      if (entry.find_hash_matched(config.probe_dir, candidate)) {
        trace_verbose("    Matched hash for [%s]", candidate.c_str());
        return true;
      }
      trace_verbose("    Skipping... match hash failed");
    } else if (config.probe_deps_json != nullptr) {
      // The framework directory is flat, so a file name alone does not tell which version lies
      // there. Its manifest must list the same package name and version before the file is
      // accepted.
      if (config.probe_deps_json->contains_package(entry.library_name, entry.library_version) &&
          entry.find_in_dir(config.probe_dir, candidate)) {
        trace_verbose("    Probed deps json and matched [%s]", candidate.c_str());
        return true;
      }
      trace_verbose("    Skipping... probe in deps json failed");
    } else if (config.patch_roll_forward || config.prerelease_roll_forward) {
      if (roll_forward_entry(entry, config, candidate)) {
        trace_verbose("    Specified roll forward; matched [%s]", candidate.c_str());
        return true;
      }
      trace_verbose("    Skipping... could not roll forward and match in probe dir");
    } else {
      if (entry.find_in_package(config.probe_dir, candidate)) {
        trace_verbose("    Specified no roll forward; matched [%s]", candidate.c_str());
        return true;
      }
      trace_verbose("    Skipping... not found in probe dir");
    }
  }
  // Clears whatever a failed strategy may have left, so false always comes with an empty
  // candidate.
  candidate.clear();
  return false;
}

bool deps_resolver_t::resolve_entry_path(const deps_entry_t& entry, const std::string& own_dir,
                                         std::string& candidate) {
  if (probe_deps_entry(entry, candidate)) return true;
  // The entry's own directory is the last resort. Identifier-specific assets keep their relative
  // path there, such as runtimes/unix/native/x.so, while other assets are expected by file name.
  return entry.is_rid_specific ? entry.find_relative(own_dir, candidate) : entry.find_in_dir(own_dir, candidate);
}

// The first path added for a name stays and later ones are ignored, which keeps one assembly per
// name in the list. Each path is followed by a colon, including the last.
void deps_resolver_t::add_tpa_entry(const std::string& asset_name, const std::string& path, name_set_t& names,
                                    std::string& output) const {
  if (names.count(asset_name) != 0) return;
  trace_verbose("Adding tpa entry: %s", path.c_str());
  std::string resolved = path;
  realpath_in_place(resolved);
  output.append(resolved).push_back(':');
  names.insert(asset_name);
}

// Collects one path per assembly name into `items`, without touching the output list.
void deps_resolver_t::add_tpa_assets_from_dir(const std::string& dir, const char* label,
                                              std::unordered_map<std::string, std::string>& items) const {
  trace_verbose("Adding files from %s dir %s", label, dir.c_str());
  std::vector<std::string> files;
  read_directory(dir, files);
  // The extensions are passes in order of preference: with both A.ni.dll and A.dll present, the
  // first pass registers A from A.ni.dll and the second skips A.dll.
  for (const char* extension : {".ni.dll", ".dll", ".ni.exe", ".exe"}) {
    const std::size_t length = std::char_traits<char>::length(extension);
    for (const std::string& file : files) {
      // A file called just ".dll" would yield an empty assembly name, so it is left out.
      if (file.size() <= length || !ends_with(file, extension, false)) continue;
      const std::string name = file.substr(0, file.size() - length);
      if (const auto it = items.find(name); it != items.end()) {
        trace_verbose("Skipping %s because the %s already exists in %s assemblies", file.c_str(),
                      it->second.c_str(), label);
        continue;
      }
      std::string path = dir;
      if (path.empty() || path.back() != '/') path.push_back('/');
      path += file;
      trace_verbose("Adding %s to %s assembly set from %s", name.c_str(), label, path.c_str());
      items.emplace(name, std::move(path));
    }
  }
}

// Fills the list in order of precedence: the application assembly, its manifest entries or
// directory contents, then the framework's entries. On failure `output` may already hold part of
// the list.
bool deps_resolver_t::resolve_tpa_list(std::string& output) {
  name_set_t names;
  // Without a manifest there is no application assembly name to put first
  // (the path would be a bare ".dll", which the runtime refuses); the
  // directory's own assemblies below include it.
  if (!deps_file_.empty()) add_tpa_entry(get_filename_without_ext(managed_app_path_), managed_app_path_, names, output);

  const auto process = [&](const deps_entry_t& entry, const std::string& own_dir) {
    // Checking the name first spares the file probing for assemblies already listed, so a
    // framework entry that the application also brings need not exist.
    if (names.count(entry.asset_name) != 0 || IsPlaceholder(entry)) return true;
    trace_info("Processing TPA for deps entry [%s, %s, %s]", entry.library_name.c_str(),
               entry.library_version.c_str(), entry.relative_path.c_str());
    std::string candidate;
    if (resolve_entry_path(entry, own_dir, candidate)) {
      add_tpa_entry(entry.asset_name, candidate, names, output);
      return true;
    }
    // This assembly may be missing without ending the start-up; any other unresolved runtime entry
    // makes the whole resolution fail.
    if (entry.asset_name == "mscorlib") return true;
    trace_error(
        "Error: assembly specified in the dependencies manifest was not found -- package: '%s', version: '%s', "
        "path: '%s'",
        entry.library_name.c_str(), entry.library_version.c_str(), entry.relative_path.c_str());
    return false;
  };

  for (const deps_entry_t& entry : app_deps_->get_entries(asset_types::runtime)) {
    if (!process(entry, app_dir_)) return false;
  }
  // With no manifest the entry loop above had nothing to do, so the application directory itself
  // supplies the assemblies. The map's order is unspecified, which is harmless because its names
  // are unique.
  if (!app_deps_->manifest_exists) {
    std::unordered_map<std::string, std::string> local;
    add_tpa_assets_from_dir(app_dir_, "local", local);
    for (const auto& [name, path] : local) add_tpa_entry(name, path, names, output);
  }
  if (portable_) {
    for (const deps_entry_t& entry : fx_deps_->get_entries(asset_types::runtime)) {
      if (!process(entry, fx_dir_)) return false;
    }
  }
  return true;
}

// Duplicates are detected on the resolved path, so two spellings or links to one directory count
// once. Directories under the servicing root go to `output` and the rest to `others`, letting the
// caller put the servicing ones first.
void deps_resolver_t::add_unique_path(asset_types type, const std::string& dir, name_set_t& existing,
                                      std::string& output, std::string& others, const std::string& servicing) const {
  std::string resolved = dir;
  realpath_in_place(resolved);
  if (existing.count(resolved) != 0) return;
  trace_verbose("Adding to %s path: %s", asset_type_name(type), resolved.c_str());
  std::string& target = starts_with(resolved, servicing, false) ? output : others;
  target.append(resolved).push_back(':');
  existing.insert(std::move(resolved));
}

// Remembers the first resolved path of each library. Application entries come before framework
// ones, so a copy shipped with the application is preferred.
void deps_resolver_t::note_known_library(const deps_entry_t& entry, const std::string& path) {
  if (entry.asset_type != asset_types::native) return;
  if (coreclr_path_.empty() && NamesFile(entry.relative_path, "libcoreclr.so")) {
    coreclr_path_ = path;
  } else if (clrjit_path_.empty() && NamesFile(entry.relative_path, "libclrjit.so")) {
    clrjit_path_ = path;
  }
}

// Gathers the directories that hold native or resource files, rather than the files themselves.
// Every entry must resolve, apart from placeholders and the one exception below, or the call
// returns false.
bool deps_resolver_t::resolve_probe_dirs(asset_types type, std::string& output) {
  name_set_t existing;
  std::string others;
  std::string servicing = servicing_dir_;
  // Resolved the same way as the candidate directories; otherwise a link in the servicing path
  // would spoil the prefix comparison.
  realpath_in_place(servicing);

  const auto directory_of = [type](const std::string& path) {
    // Resource directories are listed one level above the culture folder:
    // "/app/fr/A.resources.dll" contributes "/app", while native "/app/x.so" also contributes
    // "/app".
    return type == asset_types::native ? get_directory(path) : get_directory(get_directory(path));
  };
  const auto process = [&](const deps_entry_t& entry, const std::string& own_dir) {
    if (IsPlaceholder(entry)) return true;
    trace_verbose("Processing native/culture for deps entry [%s, %s, %s]", entry.library_name.c_str(),
                  entry.library_version.c_str(), entry.relative_path.c_str());
    std::string candidate;
    if (resolve_entry_path(entry, own_dir, candidate)) {
      note_known_library(entry, candidate);
      add_unique_path(type, directory_of(candidate), existing, output, others, servicing);
      return true;
    }
    const char* format =
        "%s: assembly specified in the dependencies manifest was not found -- package: '%s', version: '%s', path: "
        "'%s'";
    // The dotnet host file in this package may be absent: it is reported as a warning and
    // contributes no directory.
    if (ends_with(entry.library_name, ".Microsoft.NETCore.DotNetHost", false) && entry.asset_name == "dotnet") {
      trace_warning(format, "Warning", entry.library_name.c_str(), entry.library_version.c_str(),
                    entry.relative_path.c_str());
      return true;
    }
    trace_error(format, "Error", entry.library_name.c_str(), entry.library_version.c_str(),
                entry.relative_path.c_str());
    return false;
  };

  for (const deps_entry_t& entry : app_deps_->get_entries(type)) {
    if (!process(entry, app_dir_)) return false;
  }
  // Without entries note_known_library is never called for the application, so its directory is
  // added whole and the two libraries are looked up there by name.
  if (!app_deps_->manifest_exists) {
    add_unique_path(type, app_dir_, existing, output, others, servicing);
    file_exists_in_dir(app_dir_, "libcoreclr.so", &coreclr_path_);
    file_exists_in_dir(app_dir_, "libclrjit.so", &clrjit_path_);
  }
  if (portable_) {
    for (const deps_entry_t& entry : fx_deps_->get_entries(type)) {
      if (!process(entry, fx_dir_)) return false;
    }
  }
  // Appended last so that servicing directories precede all others, with the order of discovery
  // kept inside each group.
  output += others;
  return true;
}

// Stops at the first failing step, leaving later fields untouched. The library paths are copied at
// the end because resolving the native directories is what fills them; they stay empty if neither
// library was found.
bool deps_resolver_t::resolve_probe_paths(probe_paths_t& output) {
  if (!resolve_tpa_list(output.tpa_list)) return false;
  if (!resolve_probe_dirs(asset_types::native, output.native_dirs)) return false;
  if (!resolve_probe_dirs(asset_types::resources, output.resource_dirs)) return false;
  output.coreclr_path = coreclr_path_;
  output.clrjit_path = clrjit_path_;
  return true;
}

// Looks for the entry under a version directory that may differ from the manifest's, and succeeds
// only if the asset's relative path exists there. An unparsable version ends the attempt.
bool deps_resolver_t::roll_forward_entry(const deps_entry_t& entry, const probe_config_t& config,
                                         std::string& candidate) {
  trace_verbose("Attempting a roll forward for [%s/%s/%s] in [%s]", entry.library_name.c_str(),
                entry.library_version.c_str(), entry.relative_path.c_str(), config.probe_dir.c_str());
  fx_version_t version;
  if (!fx_version_t::parse(entry.library_version, version, false)) {
    trace_verbose("No roll forward as specified version [%s] could not be parsed", entry.library_version.c_str());
    return false;
  }
  std::string package_dir = config.probe_dir;
  append_path(package_dir, entry.library_name);
  // Starts as the exact version, which is the directory tested when neither roll-forward branch
  // applies.
  std::string chosen = entry.library_version;

  const auto roll = [&](const std::string& pattern, std::unordered_map<std::string, std::string>& cache,
                        void (*search)(const std::string&, const fx_version_t&, std::string&)) {
    // The key joins package directory and version pattern, so several assets of one package share
    // a single search result.
    std::string key = package_dir;
    append_path(key, pattern);
    if (const auto it = cache.find(key); it != cache.end()) {
      trace_verbose("Found cached roll forward version [%s] -> [%s]", entry.library_version.c_str(),
                    it->second.c_str());
      chosen = it->second;
      return;
    }
    search(package_dir, version, chosen);
    cache[key] = chosen;
  };
  // The two kinds do not mix: a prerelease version rolls only if the probe permits prerelease
  // rolling, and a release version only if it permits patch rolling.
  if (version.has_prerelease() && config.prerelease_roll_forward) {
    roll(version.prerelease_pattern(), prerelease_roll_forward_cache_, find_prerelease_roll_forward);
  } else if (!version.has_prerelease() && config.patch_roll_forward) {
    roll(version.patch_pattern(), patch_roll_forward_cache_, find_patch_roll_forward);
  }
  std::string dir = package_dir;
  // With package Foo and chosen version 1.2.3 the base becomes probe_dir/Foo/1.2.3, to which the
  // relative path is added.
  append_path(dir, chosen);
  return entry.find_relative(dir, candidate);
}

}  // namespace clrhost
