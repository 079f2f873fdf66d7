/*
 * Runs the parse and the caller's `apply` in one try block, so a std::exception from either is
 * traced and becomes false.
 */
#include "server/ScriptingSharp/deps/json_file.h"

#include <cpprest/json.h>

#include <exception>

#include "server/ScriptingSharp/deps/pal.h"
#include "server/ScriptingSharp/deps/trace.h"

namespace clrhost {

bool parse_json_file(std::istream& file, const std::string& path,
                     const std::function<void(const web::json::value&)>& apply) {
  if (skip_utf8_bom(file)) trace_verbose("UTF-8 BOM skipped while reading [%s]", path.c_str());
  try {
    // The root is a temporary; `apply` must copy what it keeps.
    apply(web::json::value::parse(file));
  } catch (const std::exception& e) {
    trace_error("A JSON parsing exception occurred in [%s]: %s", path.c_str(), e.what());
    return false;
  }
  return true;
}

}  // namespace clrhost
