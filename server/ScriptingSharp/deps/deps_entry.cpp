/*
 * Turns one manifest asset into the path of an existing file under a given base directory. The
 * lookups differ only in the directory they build: find_at does the actual existence test, and the
 * others prepare a base and end in it. The hash-checked lookup adds a comparison with a recorded
 * digest before it falls through to the package lookup.
 */
#include <fstream>
#include <iterator>

#include "server/ScriptingSharp/deps/deps_format.h"
#include "server/ScriptingSharp/deps/pal.h"
#include "server/ScriptingSharp/deps/trace.h"

namespace clrhost {

// The bounds check gives "unknown" for count or a value cast from a larger index. The names double
// as manifest member names, so changing one changes what gets parsed.
const char* asset_type_name(deps_entry_t::asset_types type) {
  const auto index = static_cast<std::size_t>(type);
  return index < deps_entry_t::s_known_asset_types.size() ? deps_entry_t::s_known_asset_types[index] : "unknown";
}

// With base "/app" and relative path "lib/x/A.dll" this tests "/app/A.dll" when file_name_only is
// set, else "/app/lib/x/A.dll". `out` must not be the same string as `base`, because it is cleared
// first.
bool deps_entry_t::find_at(const std::string& base, bool file_name_only, std::string& out) const {
  out.clear();
  if (base.empty()) return false;
  out = base;
  append_path(out, file_name_only ? get_filename(relative_path) : relative_path);
  const char* kind = file_name_only ? "Local" : "Relative";
  if (file_exists(out)) {
    trace_verbose("    %s path query exists %s", kind, out.c_str());
    return true;
  }
  trace_verbose("    %s path query did not exist %s", kind, out.c_str());
  out.clear();
  return false;
}

bool deps_entry_t::find_relative(const std::string& base, std::string& out) const { return find_at(base, false, out); }

bool deps_entry_t::find_in_dir(const std::string& base, std::string& out) const {
  out.clear();
  if (base.empty()) return false;
  if (asset_type == asset_types::resources) {
    std::string culture_dir = base;
    // The culture is the last directory of the relative path: "lib/x/fr/A.resources.dll" under
    // "/app" is looked up as "/app/fr/A.resources.dll".
    append_path(culture_dir, get_filename(get_directory(relative_path)));
    trace_verbose("Detected a resource asset, will query dir/ietf-tag/resource base: %s asset: %s",
                  culture_dir.c_str(), asset_name.c_str());
    return find_at(culture_dir, true, out);
  }
  return find_at(base, true, out);
}

bool deps_entry_t::find_in_package(const std::string& base, std::string& out) const {
  out.clear();
  if (base.empty()) return false;
  std::string package_dir = base;
  append_path(package_dir, library_name);
  append_path(package_dir, library_version);
  return find_relative(package_dir, out);
}

bool deps_entry_t::find_hash_matched(const std::string& base, std::string& out) const {
  out.clear();
  if (base.empty()) return false;

  // Splits at the first dash, so "sha512-AbC=" gives algorithm "sha512" and digest "AbC=". A
  // missing dash or an empty algorithm fails the lookup.
  const auto dash = library_hash.find('-');
  if (dash == std::string::npos || dash == 0) {
    trace_verbose("Invalid hash %s value for deps file entry: %s", library_hash.c_str(), library_name.c_str());
    return false;
  }
  const std::string algorithm = library_hash.substr(0, dash);
  const std::string expected = library_hash.substr(dash + 1);

  std::string hash_file = base;
  append_path(hash_file, library_name);
  append_path(hash_file, library_version);
  // For library Foo 1.2.0 with sha512 this names base/Foo/1.2.0/Foo.1.2.0.nupkg.sha512.
  append_path(hash_file, library_name + "." + library_version + ".nupkg." + algorithm);

  std::ifstream in(hash_file, std::ios::binary);
  if (!in.good()) {
    trace_verbose("The hash file is invalid [%s]", hash_file.c_str());
    return false;
  }
  // A hash file holds one digest; a bigger one cannot match, so read no more
  // than the expected length plus one byte.
  std::string actual(expected.size() + 1, '\0');
  // A matching file is one byte shorter than the buffer, so the read ends at end of file and
  // gcount gives the true length. With an 88-character digest, a 90-byte file yields 89 bytes and
  // cannot compare equal.
  in.read(actual.data(), static_cast<std::streamsize>(actual.size()));
  actual.resize(static_cast<std::size_t>(in.gcount()));
  // Text after a NUL byte is dropped before comparing; a trailing newline is not, and makes the
  // match fail.
  if (const auto nul = actual.find('\0'); nul != std::string::npos) actual.resize(nul);
  if (actual != expected) {
    trace_verbose("The file hash [%s][%d] did not match entry hash [%s][%d]", actual.c_str(),
                  static_cast<int>(actual.size()), expected.c_str(), static_cast<int>(expected.size()));
    return false;
  }
  return find_in_package(base, out);
}

}  // namespace clrhost
