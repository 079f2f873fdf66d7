#pragma once
// Read-only view of the server's configuration document for plug-ins.
// Keys are matched by their exact name (letter case included) as top-level
// members of conf.json; values are returned as written in the file, without
// the corrections the server applies to its own start-up settings.

#include <string>

namespace zavo {

class IConfig {
 public:
  // The member converted to an integer, or `defaultValue` when it is absent.
  virtual int GetInt(const std::string& key, int defaultValue) = 0;
  // The member converted to text, or `defaultValue` when it is absent.
  virtual std::string GetString(const std::string& key, const std::string& defaultValue) = 0;

 protected:
  // Owned by the server; plug-ins never delete it (and the table of virtual
  // operations stays exactly the two above).
  ~IConfig() = default;
};

}  // namespace zavo
