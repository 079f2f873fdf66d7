#pragma once
// The check a plug-in file passes before the dynamic loader sees it. The
// loader maps a library's segments straight from the file: a file cut short
// (an interrupted upload) maps pages past its end, and the first touch of one
// kills the whole process with SIGBUS. So only a regular file that is a
// shared object for this machine, whose program headers and every range they
// name lie inside the file, goes on to dlopen.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

namespace qor {

// Reads exactly `out.size()` bytes at `offset`; false when it cannot.
using ReadFileAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// The check on the file's bytes: `size` is the file's length, `read` reads it.
bool IsLoadableLibraryImage(std::uint64_t size, const ReadFileAt& read);

// The check on the file at `path` (symbolic links followed): false for
// anything but a regular file that passes IsLoadableLibraryImage.
bool IsLoadableLibraryFile(const std::filesystem::path& path);

}  // namespace qor
