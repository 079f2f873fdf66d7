#pragma once
// An application's runtime configuration: <app>.runtimeconfig.json and the
// development-time <app>.runtimeconfig.dev.json beside it (framework, roll
// forward switches, extra probe directories, runtime properties).

#include <string>
#include <unordered_map>
#include <vector>

namespace web::json {
class value;
}

namespace clrhost {

// Fills the main and development paths for an application path (normally its
// main assembly): <dir>/<name>.runtimeconfig.json and .runtimeconfig.dev.json.
void get_runtime_config_paths(const std::string& app_path, std::string& cfg, std::string& dev_cfg);

class runtime_config_t {
 public:
  runtime_config_t(const std::string& path, const std::string& dev_path);

  const std::string& fx_name() const { return fx_name_; }
  const std::string& fx_version() const { return fx_version_; }
  bool patch_roll_forward() const { return patch_roll_forward_; }
  bool prerelease_roll_forward() const { return prerelease_roll_forward_; }
  bool is_portable() const { return is_portable_; }
  const std::vector<std::string>& probe_paths() const { return probe_paths_; }
  bool is_valid() const { return valid_; }
  // Appends every property's name and text at matching positions.
  void properties(std::vector<std::string>& keys, std::vector<std::string>& values) const;

 private:
  bool read_config();
  bool read_dev_config();
  bool read_file(const std::string& path);
  bool parse_options(const web::json::value& options);

  std::unordered_map<std::string, std::string> properties_;
  std::vector<std::string> probe_paths_;
  std::string fx_name_;
  std::string fx_version_;
  bool patch_roll_forward_ = true;
  bool prerelease_roll_forward_ = false;
  std::string dev_path_;
  std::string path_;
  bool is_portable_ = false;
  bool valid_ = false;
};

}  // namespace clrhost
