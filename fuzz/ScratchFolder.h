#pragma once
// A folder of this fuzzer process for the files a target writes each input:
// in memory (/dev/shm) where there is one, since a disk file system writing
// back a truncated file costs more than the input itself; removed at exit.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

inline const std::filesystem::path& ScratchFolder(const char* name)
{
    static const std::filesystem::path folder = [name] {
        std::error_code error;
        std::filesystem::path base = "/dev/shm";
        if (!std::filesystem::is_directory(base, error))
            base = std::filesystem::temp_directory_path();
        auto path = base / ("zavo-fuzz-" + std::string(name) + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    static const bool cleanup = [] {
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(folder, error);
        });
        return true;
    }();
    (void)cleanup;
    return folder;
}

}  // namespace fuzz
