/*
 * Loads the configuration file and its override, then answers typed reads from them. ReadDocument
 * parses each file and adds its member names to the registry, which is what later lets a numeric
 * key find its name, so files must be read before keys are looked up. The typed getters share one
 * path: a lookup yields a Member holding the value, its key and its file, and ValueOr converts it,
 * returns the fallback or throws an error naming all three.
 */
#include "server/ServerConfig.h"

#include <json/reader.h>
#include <json/writer.h>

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
const Json::Value* MemberOf(const Json::Value& document, std::string_view name) {
  if (!document.isObject()) return nullptr;
  return document.find(name.data(), name.data() + name.size());
}

// A value as JSON text on one line, control characters and non-ASCII escaped
// (it goes to the console), cut when long.
std::string Shown(const Json::Value& value) {
  static const Json::StreamWriterBuilder writer = [] {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return w;
  }();
  constexpr std::size_t kLongest = 40;
  std::string text = Json::writeString(writer, value);
  if (text.size() > kLongest) text = text.substr(0, kLongest) + "...";
  return text;
}

// What an owner reads for a value that was found.
std::string Found(const Json::Value& value) {
  switch (value.type()) {
    case Json::objectValue: return "an object";
    case Json::arrayValue: return "an array";
    case Json::stringValue: return "the string " + Shown(value);
    case Json::booleanValue: return Shown(value);
    case Json::nullValue: return "null";
    default: return "the number " + Shown(value);
  }
}

}  // namespace

ServerConfig::ServerConfig(std::string path, ConfigKeyRegistry& registry)
    : registry_(registry), path_(path.empty() ? std::string("conf.json") : std::move(path)) {
  ReadDocument(document_, path_);
  overridePath_ = path_ + ".override";
  // Without this test ReadDocument would create an override file holding the default document.
  // When there is none, the main file is read a second time, so the override document comes from
  // the same text.
  if (!std::filesystem::exists(overridePath_)) overridePath_ = path_;
  ReadDocument(overrideDocument_, overridePath_);
  ReportAliasedKeys(document_);

  // Published before the start-up values are read, so GetServerConfig already works during that
  // step. The destructor does not run for a constructor that throws, which is why the pointer is
  // cleared by hand.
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
  // A newer configuration may have replaced this one, and its pointer must survive.
  if (g_serverConfig == this) g_serverConfig = nullptr;
}

ServerConfig* GetServerConfig() { return g_serverConfig; }

void ServerConfig::ReadDocument(Json::Value& document, const std::string& path) {
  document = Json::Value();
  if (IsMissingOrEmpty(path)) {
    std::cout << HighlightColor() << "\nWARNING: " << "config file (" << path << ") is empty.\n" << std::endl;
    // The temporary stream closes at the end of this statement, so the default text is written out
    // before the file is opened again and parsed like an owner's own file.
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
  // A top level without member names (an array, a number) ends start-up.
  if (!document.isObject() && !document.isNull())
    throw ConfigValueError(path + ": the file must hold one object, { ... }, but it holds " + Found(document) + ".");
  for (const auto& name : document.getMemberNames()) registry_.Add(name);
}

// The registry is shared by both documents, so a known name may still be absent from this one. The
// file is picked by the document's address: a copy of the override document would be reported
// under the main path. The key is a view into the registry's own string.
ServerConfig::Member ServerConfig::FindExact(const Json::Value& document, std::uint64_t key) const {
  const std::string* name = registry_.Find(key);
  if (name == nullptr) return {};
  return {MemberOf(document, *name), *name, &document == &overrideDocument_ ? &overridePath_ : &path_};
}

ServerConfig::Member ServerConfig::FindByName(std::string_view name) const {
  return {MemberOf(document_, name), name, &path_};
}

// The setting's own name wins over its alias, which matches what ReportAliasedKeys tells the
// owner. The alias is looked up with FindExact, so aliases do not chain.
ServerConfig::Member ServerConfig::Find(const Json::Value& document, std::uint64_t key) const {
  if (const Member exact = FindExact(document, key); exact.value != nullptr) return exact;
  for (const config_key::KeyAlias& alias : config_key::kKeyAliases) {
    if (alias.key == key) return FindExact(document, alias.knownHash);
  }
  return {};
}

void ServerConfig::ReportAliasedKeys(const Json::Value& document) const {
  for (const config_key::KeyAlias& alias : config_key::kKeyAliases) {
    const std::string* other = registry_.Find(alias.knownHash);
    if (other == nullptr || MemberOf(document, *other) == nullptr || MemberOf(document, alias.name) == nullptr) continue;
    std::cout << InfoPrefix() << "\"" << alias.name << "\" and \"" << *other
              << "\" set the same setting; \"" << alias.name << "\" is used." << std::endl;
  }
}

namespace {

template <typename T>
T Convert(const Json::Value& value);
// The JSON library converts more than exact types: as an int, 3.7 reads as 3 and true as 1. A null
// member is present, so it becomes 0, false or an empty string and not the fallback. A string such
// as "5" does not convert to a number and throws.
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

// What each conversion takes, in the owner's words.
template <typename T>
constexpr const char* kExpected = nullptr;
// Each type with a Convert needs a text here too, because ValueOr appends it to a string and the
// null default cannot be appended.
template <>
constexpr const char* kExpected<int> = "a whole number from -2147483648 to 2147483647";
template <>
constexpr const char* kExpected<bool> = "true or false";
template <>
constexpr const char* kExpected<unsigned> = "a whole number from 0 to 4294967295";
template <>
constexpr const char* kExpected<float> = "a number";
template <>
constexpr const char* kExpected<std::string> = "a string";

}  // namespace

template <typename T>
T ServerConfig::ValueOr(const Member& member, T fallback) {
  if (member.value == nullptr) return fallback;
  try {
    return Convert<T>(*member.value);
  } catch (const Json::LogicError&) {
    // For a key port read as unsigned from conf.json, the text could be: conf.json: "port" must be
    // a whole number from 0 to 4294967295, but it is the string "abc".
    throw ConfigValueError(*member.file + ": " + Shown(Json::Value(std::string(member.key))) + " must be " +
                           kExpected<T> + ", but it is " + Found(*member.value) + ".");
  }
}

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
  // The fallback's type selects the conversion in ValueOr, and a bare pointer would select one
  // that does not exist, hence the wrapping; fallback must not be null.
  return ValueOr(Find(document, key), std::string(fallback));
}
std::string ServerConfig::GetString(const Json::Value& document, std::uint64_t key,
                                    const std::string& fallback) const {
  return ValueOr(Find(document, key), fallback);
}

// Reads by name skip the aliases and the override document as well, so name must match a member of
// the main file exactly.
int ServerConfig::GetIntByName(std::string_view name, int fallback) const {
  return ValueOr(FindByName(name), fallback);
}
bool ServerConfig::GetBoolByName(std::string_view name, bool fallback) const {
  return ValueOr(FindByName(name), fallback);
}
unsigned ServerConfig::GetUIntByName(std::string_view name, unsigned fallback) const {
  return ValueOr(FindByName(name), fallback);
}
float ServerConfig::GetFloatByName(std::string_view name, float fallback) const {
  return ValueOr(FindByName(name), fallback);
}
std::string ServerConfig::GetStringByName(std::string_view name, const char* fallback) const {
  return ValueOr(FindByName(name), std::string(fallback));
}
std::string ServerConfig::GetStringByName(std::string_view name, const std::string& fallback) const {
  return ValueOr(FindByName(name), fallback);
}

}  // namespace qor
