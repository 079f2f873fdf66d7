#pragma once
// Parsing one of the host's JSON files once it is open: skip a UTF-8 byte
// order mark, parse, hand the root to `apply`; every JSON error ends up as the
// one error line "A JSON parsing exception occurred in [<path>]: <reason>".

#include <functional>
#include <istream>
#include <string>

namespace web::json {
class value;
}

namespace clrhost {

// False when parsing or `apply` throws; what `apply` did before that stays done.
bool parse_json_file(std::istream& file, const std::string& path,
                     const std::function<void(const web::json::value&)>& apply);

}  // namespace clrhost
