/*
 * Defines the process-wide memory hooks and gives each a working default, so allocation works even
 * if nothing is installed. The setters overwrite one pointer each and the getters return its
 * current value. Nothing here locks or checks.
 */
#include "raknet/RakMemoryOverride.h"

#include <cstdlib>

namespace {

void* DefaultMalloc(size_t size) { return std::malloc(size); }
void* DefaultRealloc(void* p, size_t size) { return std::realloc(p, size); }
void DefaultFree(void* p) { std::free(p); }
// The _Ex defaults drop the file and line and go straight to the C heap, so their blocks are
// interchangeable with those of the plain defaults.
void* DefaultMalloc_Ex(size_t size, const char*, unsigned int) { return std::malloc(size); }
void* DefaultRealloc_Ex(void* p, size_t size, const char*, unsigned int) { return std::realloc(p, size); }
void DefaultFree_Ex(void* p, const char*, unsigned int) { std::free(p); }
// Does nothing and returns, so a caller still has to deal with the failed allocation itself.
void DefaultOutOfMemoryHandler(const char*, const long) {}
void* DefaultMMap(size_t) { return nullptr; }
void* DefaultDirectMMap(size_t) { return nullptr; }
// Reports success, which is harmless because the default mapping hooks never map anything.
int DefaultMUnmap(void*, size_t) { return 0; }

}  // namespace

// Initialised with function addresses, which are constants, so the hooks are already usable while
// other files' static constructors run.
void* (*rakMalloc)(size_t size) = DefaultMalloc;
void* (*rakRealloc)(void* p, size_t size) = DefaultRealloc;
void (*rakFree)(void* p) = DefaultFree;
void* (*rakMalloc_Ex)(size_t size, const char* file, unsigned int line) = DefaultMalloc_Ex;
void* (*rakRealloc_Ex)(void* p, size_t size, const char* file, unsigned int line) = DefaultRealloc_Ex;
void (*rakFree_Ex)(void* p, const char* file, unsigned int line) = DefaultFree_Ex;
void (*notifyOutOfMemory)(const char* file, const long line) = DefaultOutOfMemoryHandler;
void* (*dlMallocMMap)(size_t size) = DefaultMMap;
void* (*dlMallocDirectMMap)(size_t size) = DefaultDirectMMap;
int (*dlMallocMUnmap)(void* ptr, size_t size) = DefaultMUnmap;

// Replace malloc, realloc and free together, before the first allocation; otherwise a block from
// one heap may be released into another. Null is stored as given and does not restore the default.
void SetMalloc(void* (*userFunction)(size_t size)) { rakMalloc = userFunction; }
void SetRealloc(void* (*userFunction)(void* p, size_t size)) { rakRealloc = userFunction; }
void SetFree(void (*userFunction)(void* p)) { rakFree = userFunction; }
// The _Ex hooks are independent: SetMalloc leaves rakMalloc_Ex on its default.
void SetMalloc_Ex(void* (*userFunction)(size_t size, const char* file, unsigned int line)) { rakMalloc_Ex = userFunction; }
void SetRealloc_Ex(void* (*userFunction)(void* p, size_t size, const char* file, unsigned int line)) {
  rakRealloc_Ex = userFunction;
}
void SetFree_Ex(void (*userFunction)(void* p, const char* file, unsigned int line)) { rakFree_Ex = userFunction; }
void SetNotifyOutOfMemory(void (*userFunction)(const char* file, const long line)) { notifyOutOfMemory = userFunction; }
void SetDLMallocMMap(void* (*userFunction)(size_t size)) { dlMallocMMap = userFunction; }
void SetDLMallocDirectMMap(void* (*userFunction)(size_t size)) { dlMallocDirectMMap = userFunction; }
void SetDLMallocMUnmap(int (*userFunction)(void* ptr, size_t size)) { dlMallocMUnmap = userFunction; }

// Returns the hook without calling it; save the result before SetMalloc to be able to restore it.
void* (*GetMalloc())(size_t size) { return rakMalloc; }
void* (*GetRealloc())(void* p, size_t size) { return rakRealloc; }
void (*GetFree())(void* p) { return rakFree; }
void* (*GetMalloc_Ex())(size_t size, const char* file, unsigned int line) { return rakMalloc_Ex; }
void* (*GetRealloc_Ex())(void* p, size_t size, const char* file, unsigned int line) { return rakRealloc_Ex; }
void (*GetFree_Ex())(void* p, const char* file, unsigned int line) { return rakFree_Ex; }
void* (*GetDLMallocMMap())(size_t size) { return dlMallocMMap; }
void* (*GetDLMallocDirectMMap())(size_t size) { return dlMallocDirectMMap; }
int (*GetDLMallocMUnmap())(void* ptr, size_t size) { return dlMallocMUnmap; }
