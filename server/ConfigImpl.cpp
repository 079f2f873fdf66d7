#include "server/ConfigImpl.h"

#include "server/ServerConfig.h"

namespace qor {

// Plug-ins only run once the configuration is loaded; before that (or after a
// failed load) every read simply yields its default.
int ConfigImpl::GetInt(const std::string& key, int defaultValue) {
  const ServerConfig* config = GetServerConfig();
  return config == nullptr ? defaultValue : config->GetIntByName(key, defaultValue);
}

std::string ConfigImpl::GetString(const std::string& key, const std::string& defaultValue) {
  const ServerConfig* config = GetServerConfig();
  return config == nullptr ? defaultValue : config->GetStringByName(key, defaultValue);
}

ConfigImpl& ConfigImpl::GetInstance() {
  static ConfigImpl instance;
  return instance;
}

}  // namespace qor
