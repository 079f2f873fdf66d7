/*
 * Holds the process's single binding to the managed runtime library and forwards hosting calls
 * through it. bind_coreclr loads the library and stores its exports in g_coreclr, the call_
 * wrappers go through those pointers, and unbind_coreclr drops them. A wrapper whose pointer is
 * null returns kMissingExport instead of calling. Binding therefore has to come before the first
 * useful call, and shutdown before unbinding.
 */
#include "server/ScriptingSharp/deps/coreclr.h"

#include "server/ScriptingSharp/deps/pal.h"
#include "server/ScriptingSharp/deps/trace.h"

namespace clrhost {

namespace {

using initialize_fn = int (*)(const char* exe_path, const char* app_domain_name, int property_count,
                              const char** property_keys, const char** property_values, void** host_handle,
                              unsigned int* domain_id);
using shutdown_fn = int (*)(void* host_handle, unsigned int domain_id);
using execute_assembly_fn = int (*)(void* host_handle, unsigned int domain_id, int argc, const char** argv,
                                    const char* managed_assembly_path, unsigned int* exit_code);
using create_delegate_fn = int (*)(void* host_handle, unsigned int domain_id, const char* assembly_name,
                                   const char* type_name, const char* method_name, void** delegate);

// One runtime per process: bound once on the main thread, read-only afterwards.
struct Binding {
  void* library = nullptr;
  initialize_fn initialize = nullptr;
  shutdown_fn shutdown = nullptr;
  execute_assembly_fn execute_assembly = nullptr;
  create_delegate_fn create_delegate = nullptr;
};
Binding g_coreclr;

// Reads g_coreclr.library, so the library must be loaded first. The cast is unchecked: Fn has to
// match the export's real signature, or the later call is undefined behaviour.
template <typename Fn>
Fn Lookup(const char* name) {
  return reinterpret_cast<Fn>(get_symbol(g_coreclr.library, name));
}

}  // namespace

bool bind_coreclr(const std::string& coreclr_dir) {
  std::string path = coreclr_dir;
  append_path(path, "libcoreclr.so");
  // A failed load returns before any lookup, so the function pointers keep the values they had.
  if (!load_library(path, &g_coreclr.library)) return false;
  g_coreclr.initialize = Lookup<initialize_fn>("coreclr_initialize");
  g_coreclr.shutdown = Lookup<shutdown_fn>("coreclr_shutdown");
  g_coreclr.execute_assembly = Lookup<execute_assembly_fn>("coreclr_execute_assembly");
  g_coreclr.create_delegate = Lookup<create_delegate_fn>("coreclr_create_delegate");
  return true;
}

// The null check lets this run without a bound library, or twice in a row.
void unbind_coreclr() {
  if (g_coreclr.library != nullptr) unload_library(g_coreclr.library);
  // Resetting the whole struct matters because the function pointers would otherwise point into
  // unloaded code. After it, each wrapper takes its null branch and returns kMissingExport.
  g_coreclr = Binding{};
}

std::int32_t call_coreclr_initialize(const char* exe_path, const char* app_domain_name, const char** property_keys,
                                     const char** property_values, std::int32_t property_count,
                                     coreclr_handle_t* host_handle, std::uint32_t* domain_id) {
  if (g_coreclr.initialize == nullptr) return kMissingExport;
  // The export wants the property count before the two arrays, while this wrapper takes it after
  // them. Both arrays must hold property_count entries, with key i belonging to value i.
  return g_coreclr.initialize(exe_path, app_domain_name, property_count, property_keys, property_values,
                              host_handle, domain_id);
}

std::int32_t call_coreclr_execute_assembly(coreclr_handle_t host_handle, std::uint32_t domain_id,
                                           std::int32_t argc, const char** argv, const char* managed_assembly_path,
                                           std::uint32_t* exit_code) {
  if (g_coreclr.execute_assembly == nullptr) return kMissingExport;
  return g_coreclr.execute_assembly(host_handle, domain_id, argc, argv, managed_assembly_path, exit_code);
}

std::int32_t call_coreclr_create_delegate(coreclr_handle_t host_handle, std::uint32_t domain_id,
                                          const char* assembly_name, const char* type_name, const char* method_name,
                                          void** delegate) {
  if (g_coreclr.create_delegate == nullptr) return kMissingExport;
  return g_coreclr.create_delegate(host_handle, domain_id, assembly_name, type_name, method_name, delegate);
}

// Same arguments and statuses as call_coreclr_create_delegate, including kMissingExport when the
// export is absent.
std::int32_t create_delegate(coreclr_handle_t host_handle, std::uint32_t domain_id, const char* assembly_name,
                             const char* type_name, const char* method_name, void** delegate) {
  return call_coreclr_create_delegate(host_handle, domain_id, assembly_name, type_name, method_name, delegate);
}

// Needs the library still bound, since unbind_coreclr clears the pointer used here.
std::int32_t call_coreclr_shutdown(coreclr_handle_t host_handle, std::uint32_t domain_id) {
  if (g_coreclr.shutdown == nullptr) return kMissingExport;
  return g_coreclr.shutdown(host_handle, domain_id);
}

}  // namespace clrhost
