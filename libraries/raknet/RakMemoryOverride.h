#pragma once
// Replaceable allocation hooks of the transport. Every heap block the transport
// obtains goes through these process-wide pointers, so an embedding program can
// route it to its own allocator. They are plain pointers: set them, if at all,
// before any transport thread starts.

#include <cstddef>

extern void* (*rakMalloc)(size_t size);
extern void* (*rakRealloc)(void* p, size_t size);
extern void (*rakFree)(void* p);
extern void* (*rakMalloc_Ex)(size_t size, const char* file, unsigned int line);
extern void* (*rakRealloc_Ex)(void* p, size_t size, const char* file, unsigned int line);
extern void (*rakFree_Ex)(void* p, const char* file, unsigned int line);
extern void (*notifyOutOfMemory)(const char* file, const long line);
extern void* (*dlMallocMMap)(size_t size);
extern void* (*dlMallocDirectMMap)(size_t size);
extern int (*dlMallocMUnmap)(void* ptr, size_t size);

void SetMalloc(void* (*userFunction)(size_t size));
void SetRealloc(void* (*userFunction)(void* p, size_t size));
void SetFree(void (*userFunction)(void* p));
void SetMalloc_Ex(void* (*userFunction)(size_t size, const char* file, unsigned int line));
void SetRealloc_Ex(void* (*userFunction)(void* p, size_t size, const char* file, unsigned int line));
void SetFree_Ex(void (*userFunction)(void* p, const char* file, unsigned int line));
void SetNotifyOutOfMemory(void (*userFunction)(const char* file, const long line));
void SetDLMallocMMap(void* (*userFunction)(size_t size));
void SetDLMallocDirectMMap(void* (*userFunction)(size_t size));
void SetDLMallocMUnmap(int (*userFunction)(void* ptr, size_t size));

extern void* (*GetMalloc())(size_t size);
extern void* (*GetRealloc())(void* p, size_t size);
extern void (*GetFree())(void* p);
extern void* (*GetMalloc_Ex())(size_t size, const char* file, unsigned int line);
extern void* (*GetRealloc_Ex())(void* p, size_t size, const char* file, unsigned int line);
extern void (*GetFree_Ex())(void* p, const char* file, unsigned int line);
extern void* (*GetDLMallocMMap())(size_t size);
extern void* (*GetDLMallocDirectMMap())(size_t size);
extern int (*GetDLMallocMUnmap())(void* ptr, size_t size);
