/*
 * Finds and starts CoreCLR inside the server process, then runs the bootstrapper assembly in it.
 * BootstrapRuntime is one straight sequence: choose the application directory, read its manifest
 * name, locate dotnet, build the configuration, resolve the assemblies, bind the library,
 * initialize, execute. Each stage feeds the next through local variables, so the order matters,
 * and a stage that cannot go on returns its own status before the later ones run. The environment
 * and the working directory are the main inputs. The one piece of shared state is
 * `delegate_binder`, which is read at the very end.
 */
#include "server/ScriptingSharp/RuntimeBootstrap.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "server/ScriptingSharp/deps/coreclr.h"
#include "server/ScriptingSharp/deps/deps_format.h"
#include "server/ScriptingSharp/deps/deps_resolver.h"
#include "server/ScriptingSharp/deps/fx_ver.h"
#include "server/ScriptingSharp/deps/pal.h"
#include "server/ScriptingSharp/deps/runtime_config.h"
#include "server/ScriptingSharp/deps/sdk_resolver.h"
#include "server/ScriptingSharp/deps/trace.h"

namespace bridge {

// Read only at the end of BootstrapRuntime, so whoever wants the call has to install it before the
// runtime is started.
DelegateBinder delegate_binder = nullptr;

namespace {

using namespace clrhost;

// Both paths are relative and are appended to the working directory, so the server has to be
// started from the folder that holds "dotnet".
constexpr char kRuntimeFolder[] = "dotnet/runtime/";
constexpr char kBootstrapperAssembly[] = "dotnet/runtime/Bootstrapper.dll";
// Where owners learn how to install the runtime.
constexpr char kRuntimeInfoAddress[] = "https://aka.ms/dotnet-download";
// The version and the size appear only in the verbose trace line about the policy; no decision
// depends on them.
constexpr std::uint32_t kHostInterfaceVersion = 0x16041101;
constexpr int kHostInterfaceSize = 120;
// As a signed 32-bit number this is -2147024894, so it passes the same `< 0` failure test as a
// status from the runtime itself.
constexpr std::int32_t kFileNotFound = static_cast<std::int32_t>(0x80070002);

// stat follows symlinks, so a link to a program counts. The regular-file test is needed because
// access with X_OK also succeeds for a directory that may be searched.
bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Empty entries are kept: "/a::/b" gives "/a", "" and "/b", a trailing colon adds a last empty
// entry, and an empty value gives one empty entry. The result therefore has at least one element.
std::vector<std::string> SplitPath(const std::string& value) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  for (;;) {
    const auto colon = value.find(':', start);
    entries.push_back(value.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) return entries;
    start = colon + 1;
  }
}

// The file the dynamic loader knows this code under: the server executable.
std::string OwnModuleDirectory() {
  Dl_info info{};
  // dladdr reports failure with 0, the reverse of stat. The result of this method goes only into a
  // trace line, so an empty string does no harm.
  if (dladdr(reinterpret_cast<void*>(&BootstrapRuntime), &info) == 0 || info.dli_fname == nullptr) return {};
  return get_directory(info.dli_fname);
}

}  // namespace

// Entries are tried in PATH order and the first one that passes all the checks wins. A candidate
// that fails a check only moves the search on to the next entry.
std::string FindDotnetOnPath(const std::string& path_value) {
  for (const std::string& entry : SplitPath(path_value)) {
    // A relative entry would make the server's working directory (where the
    // owner's files lie) decide which program is trusted as the runtime.
    if (!entry.empty() && !is_path_rooted(entry)) continue;
    std::string candidate = entry;
    append_path(candidate, "dotnet");
    trace_info("Checking for dotnet at %s", candidate.c_str());
    if (!IsExecutableFile(candidate)) continue;
    // Resolving links matters to the caller, which takes the directory of the result as the
    // installation. If /usr/bin/dotnet links to /usr/share/dotnet/dotnet, the directory becomes
    // /usr/share/dotnet, where the SDK and the frameworks lie, and not /usr/bin.
    if (!realpath_in_place(candidate)) continue;
    trace_info("Found dotnet at %s", candidate.c_str());
    return candidate;
  }
  return {};
}

// NUGET_PACKAGES is returned as it stands because it already names the cache itself; only the home
// directory variants get the two folders appended. A HOME of /home/srv gives
// /home/srv/.nuget/packages.
std::string PackageCacheDir() {
  std::string dir;
  if (getenv_string("NUGET_PACKAGES", dir)) return dir;
  if (!getenv_string("USERPROFILE", dir)) getenv_string("HOME", dir);
  append_path(dir, ".nuget");
  append_path(dir, "packages");
  return dir;
}

std::uint32_t BootstrapRuntime(std::uint32_t trace) {
  trace_setup();
  std::string debug;
  // Either condition is enough. A `trace` value other than 1 does not switch tracing off; it
  // leaves the choice to the environment.
  if (getenv_string("BRIDGE_DEBUG", debug) || trace == 1) trace_enable();
  trace_info("Started");
  // A runtime identifier that is already set is kept. Otherwise it is made from the architecture,
  // for example "linux-x64" when get_arch gives "x64".
  if (get_current_rid().empty()) set_current_rid(std::string("linux-") + get_arch());

  std::string cwd;
  get_working_dir(cwd);
  std::string runtime_dir = cwd;
  append_path(runtime_dir, kRuntimeFolder);

  trace_info("bridge.node path is %s", OwnModuleDirectory().c_str());
  std::string own_path;
  get_own_executable_path(own_path);
  trace_info("Bootstrapper is %s", own_path.c_str());
  std::string bootstrapper = cwd;
  append_path(bootstrapper, kBootstrapperAssembly);
  trace_info("Resolved bootstrapper is %s", bootstrapper.c_str());

  // The application directory.
  std::string app_dir;
  // The order of preference is BRIDGE_APP_ROOT, then BRIDGE_BOOTSTRAP_DIR, then the runtime folder
  // under the working directory. The bootstrapper path above does not follow this choice and stays
  // under the working directory.
  if (!getenv_string("BRIDGE_APP_ROOT", app_dir)) {
    if (getenv_string("BRIDGE_BOOTSTRAP_DIR", app_dir)) {
      trace_info("No BRIDGE_APP_ROOT environment variable present, using the Bridge bootstrapper directory at %s",
                 app_dir.c_str());
    } else {
      trace_info("No BRIDGE_APP_ROOT environment variable present, using the current directory at %s",
                 runtime_dir.c_str());
      app_dir = runtime_dir;
    }
  }

  // Its one dependency manifest.
  trace_info("Getting the dependency manifest file for the Bridge app directory: %s", app_dir.c_str());
  std::vector<std::string> manifests;
  read_directory(app_dir, "*.deps.json", manifests);
  std::string deps_file;
  // With several manifests there is no rule for choosing one, so the start ends here, before
  // anything of the runtime is loaded. Having none is allowed and leaves `deps_file` empty.
  if (manifests.size() > 1) {
    std::cout << "Multiple dependency manifest (*.deps.json) files exist in the Bridge application directory ("
              << app_dir << ").\n"
              << std::flush;
    return kMultipleManifests;
  }
  if (manifests.size() == 1) {
    deps_file = app_dir;
    append_path(deps_file, manifests.front());
    trace_info("Exactly one (%s) dependency manifest file found in the Bridge app directory, using it",
               deps_file.c_str());
  }
  // Two extensions have to go: "App.deps.json" becomes "App.deps", then "App", and finally
  // "App.dll".
  const std::string managed_app_path = strip_file_ext(strip_file_ext(deps_file)) + ".dll";

  // The dotnet installation.
  std::string path_value;
  getenv_string("PATH", path_value);
  trace_info("Path is %s", path_value.c_str());
  const std::string dotnet_path = FindDotnetOnPath(path_value);
  const std::string dotnet_dir = dotnet_path.empty() ? std::string() : get_directory(dotnet_path);

  // Self-contained (the runtime beside the application) or the installed one.
  host_mode_t mode = host_mode_t::muxer;
  std::string config_path, dev_config_path;
  // A CoreCLR library in the application directory decides the mode. The configuration then comes
  // from the application's own name; otherwise it comes from the SDK found through the dotnet
  // installation.
  if (coreclr_exists_in_dir(app_dir)) {
    mode = host_mode_t::standalone;
    get_runtime_config_paths(managed_app_path, config_path, dev_config_path);
  } else {
    // This only tells the owner. Control goes on with empty configuration paths, and the later
    // stages decide whether the start fails.
    if (dotnet_path.empty()) {
      std::cout << "This is not a published, standalone application and we are unable to locate the .NET Core "
                   "SDK.  Please make sure that it is installed; see "
                << kRuntimeInfoAddress << " for more details.\n"
                << std::flush;
    }
    // Without an installation (or an SDK in it) there is no configuration to
    // read: "/sdk" and "/dotnet.runtimeconfig.json" are not looked for.
    std::string sdk_dir;
    if (!dotnet_dir.empty() && resolve_sdk_from_working_dir(dotnet_dir, sdk_dir)) {
      // From here `sdk_dir` holds the path of a file, no longer a directory, because the
      // configuration paths are derived from the name of an assembly.
      append_path(sdk_dir, "dotnet.dll");
      get_runtime_config_paths(sdk_dir, config_path, dev_config_path);
    }
  }

  const std::string package_cache_dir = PackageCacheDir();
  const runtime_config_t config(config_path, dev_config_path);

  std::vector<std::string> probe_paths;
  // Empty probe paths are dropped. The result of realpath_in_place is not tested, so a path that
  // does not resolve still takes its place in the list and the order is kept.
  for (const std::string& probe : config.probe_paths()) {
    if (probe.empty()) continue;
    std::string resolved = probe;
    realpath_in_place(resolved);
    probe_paths.push_back(std::move(resolved));
  }

  std::string specified_version;
  getenv_string("CORECLR_VERSION", specified_version);
  std::string fx_dir;
  // The shared framework is looked up only for a portable application and only with a known
  // installation. In the other cases `fx_dir` stays empty and is handed on like that.
  if (config.is_portable() && !dotnet_dir.empty()) {
    fx_dir = resolve_fx_dir(mode, dotnet_dir, config, specified_version);
  }

  policy_init_t init;
  std::vector<std::string> keys, values;
  config.properties(keys, values);
  // Keys and values are parallel lists, and entry i of one belongs to entry i of the other.
  // emplace_back returns the new buffer, which is then filled in place.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    string_to_char_vector(keys[i], init.cfg_keys.emplace_back());
    string_to_char_vector(values[i], init.cfg_values.emplace_back());
  }
  init.deps_file = deps_file;
  init.probe_paths = probe_paths;
  init.fx_dir = fx_dir;
  init.fx_name = config.fx_name();
  init.host_mode = static_cast<std::uint32_t>(mode);
  init.patch_roll_forward = config.patch_roll_forward();
  init.prerelease_roll_forward = config.prerelease_roll_forward();
  init.is_portable = config.is_portable();
  trace_verbose("Reading from host interface version: [0x%04x:%d] to initialize policy version: [0x%04x:%d]",
                kHostInterfaceVersion, kHostInterfaceSize, kHostInterfaceVersion, kHostInterfaceSize);

  host_arguments_t args;
  args.host_path = dotnet_path;
  args.app_dir = app_dir;
  args.deps_file = deps_file;
  args.probe_paths = probe_paths;
  args.package_cache_dir = package_cache_dir;
  args.managed_app_path = managed_app_path;

  // The resolver takes the policy and the arguments together, so both have to be filled in
  // completely before this line.
  deps_resolver_t resolver(init, args);
  std::string error;
  // The manifests are checked before any path is resolved, and each of the two steps has its own
  // status so the caller can tell them apart.
  if (!resolver.check_manifests(error)) {
    trace_error("Error initializing the dependency resolver: %s", error.c_str());
    return kResolverInitFailure;
  }
  probe_paths_t probes;
  if (!resolver.resolve_probe_paths(probes)) return kResolverResolveFailure;

  std::string coreclr_path = probes.coreclr_path;
  // Without the CoreCLR library there is nothing to start, so both an empty and an unresolvable
  // path end the start. The JIT path below is treated more mildly and only causes a warning.
  if (coreclr_path.empty() || !realpath_in_place(coreclr_path)) {
    trace_error(
        "Could not resolve CoreCLR path. For more details, enable tracing by setting COREHOST_TRACE environment "
        "variable to 1");
    return kCoreClrResolveFailure;
  }

  std::string clrjit_path = probes.clrjit_path;
  if (clrjit_path.empty()) {
    trace_warning("Could not resolve CLRJit path");
  } else if (realpath_in_place(clrjit_path)) {
    trace_verbose("The resolved JIT path is '%s'", clrjit_path.c_str());
  } else {
    trace_warning("Could not resolve symlink to CLRJit path '%s'", clrjit_path.c_str());
    // Clearing the path keeps JIT_PATH out of the properties further down, so the runtime is not
    // pointed at a file that could not be resolved.
    clrjit_path.clear();
  }

  // The runtime's start-up properties, each in a buffer of its own.
  std::vector<std::vector<char>> property_keys, property_values;
  // Adding key and value in one place keeps the two lists the same length, which the pointer loop
  // and the property count passed to the runtime rely on.
  const auto add = [&](const std::string& key, const std::string& value) {
    string_to_char_vector(key, property_keys.emplace_back());
    string_to_char_vector(value, property_values.emplace_back());
  };
  add("TRUSTED_PLATFORM_ASSEMBLIES", probes.tpa_list);
  add("APP_PATHS", app_dir);
  add("APP_NI_PATHS", app_dir);
  add("NATIVE_DLL_SEARCH_DIRECTORIES", probes.native_dirs);
  add("PLATFORM_RESOURCE_ROOTS", probes.resource_dirs);
  add("AppDomainCompatSwitch", "UseLatestBehaviorWhenTFMNotSpecified");
  add("APP_CONTEXT_BASE_DIRECTORY", app_dir);
  add("APP_CONTEXT_DEPS_FILES", resolver.deps_file() + ";" + resolver.fx_deps_file());
  add("FX_DEPS_FILE", resolver.fx_deps_file());
  if (!clrjit_path.empty()) add("JIT_PATH", clrjit_path);
  // The configured properties come after the host's own, and a name that occurs in both is passed
  // twice; nothing here merges them.
  for (std::size_t i = 0; i < init.cfg_keys.size(); ++i) {
    property_keys.push_back(init.cfg_keys[i]);
    property_values.push_back(init.cfg_values[i]);
  }

  const std::string coreclr_dir = get_directory(coreclr_path);
  trace_verbose("CoreCLR path = '%s', CoreCLR dir = '%s'", coreclr_path.c_str(), coreclr_dir.c_str());
  // The binding has to come before the two call_coreclr functions below, which go through the
  // library bound here.
  if (!bind_coreclr(coreclr_dir)) {
    trace_error("Failed to bind to CoreCLR at '%s'", coreclr_path.c_str());
    return kCoreClrBindFailure;
  }

  // The pointers refer to the buffers in `property_keys` and `property_values`, so they are
  // collected only once both lists are complete. Neither list may change or go away before the
  // initialize call, and each buffer must end in a zero byte because it is read as a C string.
  std::vector<const char*> key_pointers, value_pointers;
  for (std::size_t i = 0; i < property_keys.size(); ++i) {
    key_pointers.push_back(property_keys[i].data());
    value_pointers.push_back(property_values[i].data());
    if (trace_is_enabled()) trace_verbose("Property %s = %s", key_pointers.back(), value_pointers.back());
  }

  // Text still held in the stream goes out before managed code can write to the same output, which
  // keeps the lines in order.
  std::cout.flush();
  coreclr_handle_t host_handle = nullptr;
  std::uint32_t domain_id = 0;
  const std::int32_t status =
      call_coreclr_initialize(bootstrapper.c_str(), "Bootstrapper", key_pointers.data(), value_pointers.data(),
                              static_cast<std::int32_t>(key_pointers.size()), &host_handle, &domain_id);
  // An HRESULT is a failure only when it is negative; zero and positive values count as success.
  if (status < 0) {
    trace_error("Failed to initialize CoreCLR, HRESULT: 0x%X", static_cast<unsigned>(status));
    return kCoreClrInitFailure;
  }

  trace_info("CoreCLR initialized successfully");
  trace_info("App domain created successfully (app domain ID: %d)", static_cast<int>(domain_id));
  trace_info("Getting runtime info");
  trace_info("Runtime directory: %s", coreclr_dir.c_str());
  trace_info("Application directory: %s", app_dir.c_str());
  trace_info("Calling CLR Initialize() function");

  // The runtime ends the whole process when asked to run an assembly that
  // is not there, so a missing bootstrapper is reported here instead.
  std::uint32_t exit_code = 0;
  // The call returns once the entry point of the assembly has ended. The existence test uses the
  // absolute path and the call the relative one, so the working directory must stay what it was
  // when `cwd` was read.
  const std::int32_t run_status =
      file_exists(bootstrapper)
          ? call_coreclr_execute_assembly(host_handle, domain_id, 0, nullptr, kBootstrapperAssembly, &exit_code)
          : kFileNotFound;
  if (run_status < 0) {
    // The longest possible text is 71 characters plus the final zero, so 96 bytes are enough. When
    // the file was missing, the code shown is 0 because nothing ran.
    char line[96];
    std::snprintf(line, sizeof line, "coreclr_execute_assembly failed - status: 0x%08x, code: %i",
                  static_cast<unsigned>(run_status), static_cast<int>(exit_code));
    std::cerr << line << '\n' << std::flush;
  }

  // This is reached whether or not the assembly ran successfully: a failed run is printed, but it
  // changes neither this call nor the returned status.
  if (delegate_binder != nullptr) delegate_binder(host_handle, domain_id);
  return kStartOk;
}

}  // namespace bridge
