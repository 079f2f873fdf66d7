#pragma once
// Starting the managed runtime (CoreCLR) inside the server process: find the
// application directory and its manifest, the dotnet installation and its SDK,
// the shared framework, resolve the assemblies, load libcoreclr.so, run the
// bootstrapper assembly and hand over to the delegate binding.

#include <cstdint>
#include <string>
#include <vector>

namespace bridge {

// Called once the runtime runs, with its host handle and domain identifier;
// empty until the C# event forwarder installs it.
using DelegateBinder = void (*)(void* host_handle, std::uint32_t domain_id);
extern DelegateBinder delegate_binder;

// Statuses of BootstrapRuntime.
inline constexpr std::uint32_t kStartOk = 0;
inline constexpr std::uint32_t kMultipleManifests = 0x80004005;
inline constexpr std::uint32_t kResolverInitFailure = 0x8000808B;
inline constexpr std::uint32_t kResolverResolveFailure = 0x8000808C;
inline constexpr std::uint32_t kCoreClrResolveFailure = 0x80008087;
inline constexpr std::uint32_t kCoreClrBindFailure = 0x80008088;
inline constexpr std::uint32_t kCoreClrInitFailure = 0x80008089;

// Starts the runtime once per process, on the main thread. `trace` 1 turns
// the host trace on whatever the environment says.
std::uint32_t BootstrapRuntime(std::uint32_t trace);

// The canonical path of the first executable "dotnet" along a PATH value
// (absolute entries only; an empty entry means "/"); empty when none.
std::string FindDotnetOnPath(const std::string& path_value);

// NUGET_PACKAGES, else <USERPROFILE or HOME>/.nuget/packages.
std::string PackageCacheDir();

}  // namespace bridge
