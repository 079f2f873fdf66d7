#pragma once
// The managed runtime library (libcoreclr.so), loaded at run time from the
// directory the dependency resolution found, and the host's start-up arguments.

#include <cstdint>
#include <string>
#include <vector>

namespace clrhost {

struct host_arguments_t {
  std::string host_path;
  std::string app_dir;
  std::string deps_file;
  std::string servicing_dir;
  std::vector<std::string> probe_paths;
  std::string package_cache_dir;
  std::string managed_app_path;
  std::int32_t app_argument_count = 0;
  const char** app_arguments = nullptr;
};

using coreclr_handle_t = void*;

// A status returned in place of a call through an export the library lacks.
inline constexpr std::int32_t kMissingExport = static_cast<std::int32_t>(0x80004005);

// Loads <dir>/libcoreclr.so and binds its four hosting exports; true once the
// library loaded, even when an export is missing (that one then fails).
bool bind_coreclr(const std::string& coreclr_dir);
void unbind_coreclr();

std::int32_t call_coreclr_initialize(const char* exe_path, const char* app_domain_name, const char** property_keys,
                                     const char** property_values, std::int32_t property_count,
                                     coreclr_handle_t* host_handle, std::uint32_t* domain_id);
std::int32_t call_coreclr_execute_assembly(coreclr_handle_t host_handle, std::uint32_t domain_id,
                                           std::int32_t argc, const char** argv, const char* managed_assembly_path,
                                           std::uint32_t* exit_code);
std::int32_t call_coreclr_create_delegate(coreclr_handle_t host_handle, std::uint32_t domain_id,
                                          const char* assembly_name, const char* type_name, const char* method_name,
                                          void** delegate);
std::int32_t create_delegate(coreclr_handle_t host_handle, std::uint32_t domain_id, const char* assembly_name,
                             const char* type_name, const char* method_name, void** delegate);
std::int32_t call_coreclr_shutdown(coreclr_handle_t host_handle, std::uint32_t domain_id);

}  // namespace clrhost
