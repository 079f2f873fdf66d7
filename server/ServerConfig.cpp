#include "server/ServerConfig.h"

#include <json/reader.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <utility>

#include "server/ConfigKeys.h"
#include "server/common/Console.h"
#include "server/common/ErrorPause.h"

namespace qor {

bool g_apiThreadingDebugging = true;

namespace {

ServerConfig* g_serverConfig = nullptr;

bool IsMissingOrEmpty(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) return true;
  return std::filesystem::is_regular_file(status) && std::filesystem::file_size(path, error) == 0 && !error;
}

// The member `name` of `document`; only objects have members.
const Json::Value* Member(const Json::Value& document, std::string_view name) {
  if (!document.isObject()) return nullptr;
  return document.find(name.data(), name.data() + name.size());
}

}  // namespace

ServerConfig::ServerConfig(std::string path, ConfigKeyRegistry& registry)
    : registry_(registry), path_(path.empty() ? std::string("conf.json") : std::move(path)) {
  ReadDocument(document_, path_);
  const std::string overridePath = path_ + ".override";
  ReadDocument(overrideDocument_, std::filesystem::exists(overridePath) ? overridePath : path_);
  ReportAliasedKeys(document_);

  g_serverConfig = this;
  try {
    ReadStartupValues();
  } catch (...) {
    // A mistyped member ends start-up; leave no pointer to a half-built object.
    g_serverConfig = nullptr;
    throw;
  }
}

ServerConfig::~ServerConfig() {
  if (g_serverConfig == this) g_serverConfig = nullptr;
}

ServerConfig* GetServerConfig() { return g_serverConfig; }

void ServerConfig::ReadDocument(Json::Value& document, const std::string& path) {
  document = Json::Value();
  if (IsMissingOrEmpty(path)) {
    std::cout << HighlightColor() << "\nWARNING: " << "config file (" << path << ") is empty.\n" << std::endl;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << kDefaultConfigDocument;
  }
  std::ifstream in(path, std::ios::binary);
  try {
    in >> document;
  } catch (const Json::RuntimeError& error) {
    std::cout << ErrorPrefix() << path << ": " << error.what() << std::endl;
    PauseAfterError(std::chrono::seconds(15));
    return;
  }
  // A top-level value that has no member names (an array, a number) throws
  // the library's logic error here, which ends start-up.
  for (const auto& name : document.getMemberNames()) registry_.Add(name);
}

const Json::Value* ServerConfig::FindExact(const Json::Value& document, std::uint64_t key) const {
  const std::string* name = registry_.Find(key);
  return name == nullptr ? nullptr : Member(document, *name);
}

const Json::Value* ServerConfig::Find(const Json::Value& document, std::uint64_t key) const {
  if (const Json::Value* value = FindExact(document, key)) return value;
  for (const config_key::KeyAlias& alias : config_key::kKeyAliases) {
    if (alias.key == key) return FindExact(document, alias.knownHash);
  }
  return nullptr;
}

void ServerConfig::ReportAliasedKeys(const Json::Value& document) const {
  for (const config_key::KeyAlias& alias : config_key::kKeyAliases) {
    const std::string* other = registry_.Find(alias.knownHash);
    if (other == nullptr || Member(document, *other) == nullptr || Member(document, alias.name) == nullptr) continue;
    std::cout << InfoPrefix() << "\"" << alias.name << "\" and \"" << *other
              << "\" set the same setting; \"" << alias.name << "\" is used." << std::endl;
  }
}

namespace {

template <typename T>
T Convert(const Json::Value& value);
template <>
int Convert<int>(const Json::Value& value) { return value.asInt(); }
template <>
bool Convert<bool>(const Json::Value& value) { return value.asBool(); }
template <>
unsigned Convert<unsigned>(const Json::Value& value) { return value.asUInt(); }
template <>
float Convert<float>(const Json::Value& value) { return value.asFloat(); }
template <>
std::string Convert<std::string>(const Json::Value& value) { return value.asString(); }

template <typename T>
T ValueOr(const Json::Value* value, T fallback) {
  return value == nullptr ? std::move(fallback) : Convert<T>(*value);
}

}  // namespace

int ServerConfig::GetInt(const Json::Value& document, std::uint64_t key, int fallback) const {
  return ValueOr(Find(document, key), fallback);
}
bool ServerConfig::GetBool(const Json::Value& document, std::uint64_t key, bool fallback) const {
  return ValueOr(Find(document, key), fallback);
}
unsigned ServerConfig::GetUInt(const Json::Value& document, std::uint64_t key, unsigned fallback) const {
  return ValueOr(Find(document, key), fallback);
}
float ServerConfig::GetFloat(const Json::Value& document, std::uint64_t key, float fallback) const {
  return ValueOr(Find(document, key), fallback);
}
std::string ServerConfig::GetString(const Json::Value& document, std::uint64_t key, const char* fallback) const {
  return ValueOr(Find(document, key), std::string(fallback));
}
std::string ServerConfig::GetString(const Json::Value& document, std::uint64_t key,
                                    const std::string& fallback) const {
  return ValueOr(Find(document, key), fallback);
}

int ServerConfig::GetIntByName(std::string_view name, int fallback) const {
  return ValueOr(Member(document_, name), fallback);
}
bool ServerConfig::GetBoolByName(std::string_view name, bool fallback) const {
  return ValueOr(Member(document_, name), fallback);
}
unsigned ServerConfig::GetUIntByName(std::string_view name, unsigned fallback) const {
  return ValueOr(Member(document_, name), fallback);
}
float ServerConfig::GetFloatByName(std::string_view name, float fallback) const {
  return ValueOr(Member(document_, name), fallback);
}
std::string ServerConfig::GetStringByName(std::string_view name, const char* fallback) const {
  return ValueOr(Member(document_, name), std::string(fallback));
}
std::string ServerConfig::GetStringByName(std::string_view name, const std::string& fallback) const {
  return ValueOr(Member(document_, name), fallback);
}

}  // namespace qor
