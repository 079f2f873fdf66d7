#pragma once
// Finding an installed SDK under a dotnet installation: the version a
// global.json in the working directory (or a parent) pins, else the newest.

#include <string>

namespace clrhost {

// <dotnet_dir>/sdk/<version>; false with an empty `out` when there is none.
bool resolve_sdk_from_working_dir(const std::string& dotnet_dir, std::string& out);
// The "sdk" / "version" text of a global.json, empty when it gives none.
std::string resolve_cli_version_from_global_json(const std::string& global_json);
// The newest production SDK under `sdk_root` (the newest prerelease when
// there is no production one); empty when none.
std::string resolve_sdk_version(const std::string& sdk_root);

}  // namespace clrhost
