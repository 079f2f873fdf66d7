#pragma once
// Hash -> name of every top-level member seen in a configuration document.
// The server names its keys only by hash; this map is what tells a hashed read
// which member of the document to look at, and whether the key exists at all.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qor {

class ConfigKeyRegistry {
 public:
  // Records `name` under its name hash (an existing entry keeps the same name).
  void Add(std::string_view name);
  // Records `name` under `key` whatever its own hash: a stand-in for a
  // member name of which only the hash is known (the tests use it).
  void AddAs(std::uint64_t key, std::string_view name);
  // The registered name of `key`, or null when no document named it.
  const std::string* Find(std::uint64_t key) const;

  // The process-wide registry every loaded configuration fills.
  static ConfigKeyRegistry& Global();

 private:
  std::unordered_map<std::uint64_t, std::string> names_;
};

}  // namespace qor
