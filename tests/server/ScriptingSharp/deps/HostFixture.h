#pragma once
// Fixture trees for the managed-runtime host tests (fake installations,
// manifests, hash files); the host's trace output is read with CaptureStderr.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "server/CaptureStdout.h"
#include "server/ScratchDir.h"

namespace zavo_test {

class HostTree {
 public:
  // A file at a relative path, parent directories created.
  std::string File(std::string_view relative, std::string_view text = "") const {
    const auto path = dir_.Path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path.string();
  }
  std::string Dir(std::string_view relative) const {
    const auto path = dir_.Path() / relative;
    std::filesystem::create_directories(path);
    return path.string();
  }
  std::string Path(std::string_view relative = "") const {
    return relative.empty() ? dir_.Path().string() : (dir_.Path() / relative).string();
  }

 private:
  ScratchDir dir_;
};


}  // namespace zavo_test
