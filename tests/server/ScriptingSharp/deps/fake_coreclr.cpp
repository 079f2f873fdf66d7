// A stand-in runtime library with three of the four hosting exports (no
// coreclr_shutdown). Each call is written down so the test can see the
// arguments arrive in the export's order.

#include <cstdio>
#include <string>

namespace {
// Records a hosting call as one line of text in a shared string, which fake_last_call hands back.
// A new call replaces the text of the one before, so a test must read it between calls. The fixed
// results show whether output arguments and return codes travel back unchanged.
std::string g_last_call;
}

extern "C" {

// The pointer belongs to g_last_call and may dangle after the next recorded call, so copy the text
// if it must last.
__attribute__((visibility("default"))) const char* fake_last_call() { return g_last_call.c_str(); }

__attribute__((visibility("default"))) int coreclr_initialize(const char* exe_path, const char* app_domain_name,
                                                              int property_count, const char** keys,
                                                              const char** values, void** host_handle,
                                                              unsigned int* domain_id) {
  g_last_call = std::string("initialize ") + exe_path + " " + app_domain_name + " " + std::to_string(property_count);
  // One property K with value V ends the line with " 1 K=V".
  for (int i = 0; i < property_count; ++i) g_last_call += std::string(" ") + keys[i] + "=" + values[i];
  *host_handle = &g_last_call;
  *domain_id = 7;
  return 0;
}

__attribute__((visibility("default"))) int coreclr_execute_assembly(void* host_handle, unsigned int domain_id,
                                                                    int argc, const char** argv, const char* path,
                                                                    unsigned int* exit_code) {
  g_last_call = "execute " + std::to_string(domain_id) + " " + std::to_string(argc) + " " + path;
  *exit_code = 3;
  // A failing code together with exit code 3 lets a caller check that the two are kept apart.
  return -2147024894;  // 0x80070002
}

__attribute__((visibility("default"))) int coreclr_create_delegate(void* host_handle, unsigned int domain_id,
                                                                   const char* assembly, const char* type,
                                                                   const char* method, void** delegate) {
  // The delegate handed out is fake_last_call itself, so invoking it returns this line.
  g_last_call = std::string("delegate ") + assembly + " " + type + " " + method;
  *delegate = reinterpret_cast<void*>(&fake_last_call);
  return 0;
}
}
