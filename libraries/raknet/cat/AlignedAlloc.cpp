#include "raknet/cat/AlignedAlloc.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cat {
namespace {

constexpr std::uint32_t kDefaultLineBytes = 128;
constexpr std::uint32_t kMaxLineBytes = 1024;
constexpr const char* kLineSizePath = "/sys/devices/system/cpu/cpu0/cache/index0/coherency_line_size";

// 0 until the first detection; every thread computes the same value, so a
// race on the first call only repeats the read.
std::atomic<std::uint32_t> g_lineBytes{0};

std::uint8_t* BlockStart(void* pointer)
{
    auto* p = static_cast<std::uint8_t*>(pointer);
    return p - p[-1];
}

// Distance from `base` to the first aligned address past it: 1 … alignment,
// so there is always room for the offset byte.
std::uint32_t AlignedOffset(const void* base, std::uint32_t alignment)
{
    auto address = reinterpret_cast<std::uintptr_t>(base);
    return alignment - static_cast<std::uint32_t>(address % alignment);
}

void* Place(void* base, std::uint32_t offset)
{
    auto* p = static_cast<std::uint8_t*>(base) + offset;
    p[-1] = static_cast<std::uint8_t>(offset);
    return p;
}

bool UnderlyingSize(std::uint32_t bytes, std::uint32_t alignment, std::size_t& total)
{
    std::uint64_t sum = std::uint64_t{bytes} + alignment;
    if (sum >= (std::uint64_t{1} << 32))
        return false;
    total = static_cast<std::size_t>(sum);
    return true;
}

}  // namespace

std::uint32_t ReadCacheLineBytes(const char* path)
{
    std::FILE* file = std::fopen(path, "r");
    if (!file)
        return kDefaultLineBytes;
    int value = 0;
    int read = std::fscanf(file, "%d", &value);
    std::fclose(file);
    if (read != 1 || value <= 0 || value > static_cast<int>(kMaxLineBytes) || (value & (value - 1)) != 0)
        return kDefaultLineBytes;
    return static_cast<std::uint32_t>(value);
}

std::uint32_t CacheLineBytes()
{
    std::uint32_t bytes = g_lineBytes.load(std::memory_order_relaxed);
    if (bytes == 0) {
        bytes = ReadCacheLineBytes(kLineSizePath);
        g_lineBytes.store(bytes, std::memory_order_relaxed);
    }
    return bytes;
}

namespace detail {

void* AlignedAcquireFor(std::uint32_t bytes, std::uint32_t lineBytes)
{
    std::uint32_t alignment = BlockAlignmentFor(lineBytes);
    std::size_t total = 0;
    if (!UnderlyingSize(bytes, alignment, total))
        return nullptr;
    void* base = std::malloc(total);
    if (!base)
        return nullptr;
    return Place(base, AlignedOffset(base, alignment));
}

void* AlignedResizeFor(void* pointer, std::uint32_t bytes, std::uint32_t lineBytes)
{
    if (!pointer)
        return AlignedAcquireFor(bytes, lineBytes);
    std::uint32_t alignment = BlockAlignmentFor(lineBytes);
    std::uint32_t oldOffset = static_cast<std::uint8_t*>(pointer)[-1];
    // Room for the contents at either distance from the block start.
    std::size_t total = 0;
    if (!UnderlyingSize(bytes, oldOffset > alignment ? oldOffset : alignment, total))
        return nullptr;
    void* base = std::realloc(BlockStart(pointer), total);
    if (!base)
        return nullptr;
    std::uint32_t newOffset = AlignedOffset(base, alignment);
    // realloc kept the contents at the old distance from the block start. Move
    // them before writing the offset byte, which may lie in the old range.
    auto* start = static_cast<std::uint8_t*>(base);
    if (newOffset != oldOffset)
        std::memmove(start + newOffset, start + oldOffset, bytes);
    return Place(base, newOffset);
}

}  // namespace detail

void* AlignedAcquire(std::uint32_t bytes)
{
    return detail::AlignedAcquireFor(bytes, CacheLineBytes());
}

void* AlignedResize(void* pointer, std::uint32_t bytes)
{
    return detail::AlignedResizeFor(pointer, bytes, CacheLineBytes());
}

void AlignedRelease(void* pointer)
{
    if (pointer)
        std::free(BlockStart(pointer));
}

}  // namespace cat
