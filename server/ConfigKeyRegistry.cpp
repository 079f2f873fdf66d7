#include "server/ConfigKeyRegistry.h"

#include "server/common/NameHash.h"

namespace qor {

void ConfigKeyRegistry::Add(std::string_view name) { names_.insert_or_assign(NameHashRt(name), std::string(name)); }

void ConfigKeyRegistry::AddAs(std::uint64_t key, std::string_view name) {
  names_.insert_or_assign(key, std::string(name));
}

const std::string* ConfigKeyRegistry::Find(std::uint64_t key) const {
  const auto it = names_.find(key);
  return it == names_.end() ? nullptr : &it->second;
}

ConfigKeyRegistry& ConfigKeyRegistry::Global() {
  // Created on first use, so it is there for any reader however early; it
  // outlives every reader that runs until exit.
  static ConfigKeyRegistry registry;
  return registry;
}

}  // namespace qor
