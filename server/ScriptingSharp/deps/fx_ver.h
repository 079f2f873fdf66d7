#pragma once
// Versions of installed frameworks, SDKs and packages (directory names such as
// 1.1.2 or 2.0.0-preview2-25407-01), their order, and the roll-forward
// searches that pick an installed version for a requested one.

#include <cstdint>
#include <string>

namespace clrhost {

class runtime_config_t;

enum class host_mode_t : std::uint32_t { muxer = 1, standalone = 2, split_fx = 3 };

struct fx_version_t {
  std::int32_t major = -1;
  std::int32_t minor = -1;
  std::int32_t patch = -1;
  std::string prerelease;  // keeps its leading character, normally "-"
  std::string build;       // after "+", without it

  fx_version_t() = default;
  fx_version_t(std::int32_t major, std::int32_t minor, std::int32_t patch, std::string prerelease = {},
               std::string build = {});

  bool has_prerelease() const { return !prerelease.empty(); }
  std::string as_string() const;
  std::string patch_pattern() const;       // major.minor.*
  std::string prerelease_pattern() const;  // major.minor.patch-*

  // number.number.number[suffix]; with `production_only` no suffix is accepted.
  // On failure `out` is left as it was.
  static bool parse(const std::string& text, fx_version_t& out, bool production_only);
  static bool try_parse(const std::string& text, fx_version_t& out, bool production_only);
  static int compare(const fx_version_t& a, const fx_version_t& b);

  friend bool operator==(const fx_version_t& a, const fx_version_t& b) { return compare(a, b) == 0; }
  friend bool operator!=(const fx_version_t& a, const fx_version_t& b) { return compare(a, b) != 0; }
  friend bool operator<(const fx_version_t& a, const fx_version_t& b) { return compare(a, b) < 0; }
  friend bool operator>(const fx_version_t& a, const fx_version_t& b) { return compare(a, b) > 0; }
};

// True for a text that may stand as one directory name under an install root:
// not empty, not "." or "..", no "/" and no NUL.
bool is_single_path_component(const std::string& text);

// The shared framework directory <muxer_dir>/shared/<name>/<version> for a
// configuration, rolled forward as the configuration allows; empty when the
// version (or the name) cannot be used.
std::string resolve_fx_dir(host_mode_t mode, const std::string& muxer_dir, const runtime_config_t& config,
                           const std::string& specified_version);

// The greatest release of start's major.minor in `dir` (never below start).
void find_patch_roll_forward(const std::string& dir, const fx_version_t& start, std::string& out);
// The greatest prerelease of start's major.minor.patch in `dir` (never below start).
void find_prerelease_roll_forward(const std::string& dir, const fx_version_t& start, std::string& out);

}  // namespace clrhost
