#pragma once
// The managed-runtime host's view of the operating system: path arithmetic on
// byte strings ("/" separated), file and directory tests, directory listing,
// environment, the dynamic loader and a few string helpers.

#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace clrhost {

// Path arithmetic; none of these touches the file system.
// A component that begins with "/" replaces the path; otherwise exactly one
// "/" joins them (an empty path gives "/" + component).
void append_path(std::string& path, std::string_view component);
std::string get_directory(std::string_view path);        // before the last "/"
std::string get_filename(std::string_view path);         // after the last "/"
std::string get_filename_without_ext(std::string_view path);
std::string strip_file_ext(std::string_view path);
bool is_path_rooted(std::string_view path);

// File system and process.
bool file_exists(const std::string& path);  // stat() succeeds; directories count
bool file_exists_in_dir(const std::string& dir, std::string_view name, std::string* out = nullptr);
bool coreclr_exists_in_dir(const std::string& dir);
// Appends the names of regular files and directories matching `pattern`
// (fnmatch, FNM_PATHNAME), in the order the system lists them.
void read_directory(const std::string& dir, const std::string& pattern, std::vector<std::string>& list);
void read_directory(const std::string& dir, std::vector<std::string>& list);
bool realpath_in_place(std::string& path);
bool get_own_executable_path(std::string& out);
bool get_working_dir(std::string& out);
// True when the variable is set and not empty.
bool getenv_string(const char* name, std::string& out);
bool skip_utf8_bom(std::istream& in);

// Dynamic loader (lazy binding).
bool load_library(const std::string& path, void** handle);
void* get_symbol(void* handle, const char* name);
void unload_library(void* handle);

// Strings.
bool ends_with(std::string_view value, std::string_view suffix, bool match_case);
bool starts_with(std::string_view value, std::string_view prefix, bool match_case);
std::string to_lower(std::string_view text);
void replace_char(std::string& text, char from, char to);
const char* get_arch();
long parse_decimal(const char* text);

}  // namespace clrhost
