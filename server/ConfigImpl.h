#pragma once
// The configuration as plug-ins see it: reads of the loaded main document by
// member name, with no start-up corrections applied.

#include <string>

#include "zavo/IConfig.h"

namespace qor {

class ConfigImpl final : public zavo::IConfig {
 public:
  int GetInt(const std::string& key, int defaultValue) override;
  std::string GetString(const std::string& key, const std::string& defaultValue) override;

  // The one view handed to every plug-in.
  static ConfigImpl& GetInstance();
};

}  // namespace qor
