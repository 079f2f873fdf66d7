/*
 * Wraps POSIX file, directory, environment and shared library calls, plus the small path and text
 * helpers used around them. Paths are plain strings, and append_path is the join that the
 * existence checks and the directory listing build on. Failures come back as false, null or a list
 * with nothing added; some also leave a message on the trace or on stderr.
 */
#include "server/ScriptingSharp/deps/pal.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

#include "server/ScriptingSharp/deps/trace.h"

namespace clrhost {

// A rooted component replaces the path: "/a" with "b" gives "/a/b", but "/a" with "/b" gives "/b".
void append_path(std::string& path, std::string_view component) {
  if (!component.empty() && component.front() == '/') {
    path.assign(component);
    return;
  }
  // An empty path also gets the slash, so "" with "b" becomes the rooted "/b".
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(component);
}

std::string get_directory(std::string_view path) {
  const auto slash = path.rfind('/');
  // Without a slash the text itself comes back, not "."; "/a" gives an empty string.
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(path.substr(0, slash));
}

std::string get_filename(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(path.substr(slash + 1));
}

std::string get_filename_without_ext(std::string_view path) {
  if (path.empty()) return {};
  const auto separator = path.find_last_of("/\\");
  const std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  // The last dot counts: "a.tar.gz" gives "a.tar", and ".profile" gives an empty name.
  const auto dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string strip_file_ext(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::string(path);
  // A separator after the dot means the dot belongs to a directory, so "/a.b/c" stays whole.
  if (path.find_first_of("/\\", dot) != std::string_view::npos) return std::string(path);
  return std::string(path.substr(0, dot));
}

bool is_path_rooted(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool file_exists(const std::string& path) {
  if (path.empty()) return false;
  struct stat info {};
  // stat follows links and accepts directories, which resolve_fx_dir relies on; a dangling link
  // counts as missing.
  return stat(path.c_str(), &info) == 0;
}

bool file_exists_in_dir(const std::string& dir, std::string_view name, std::string* out) {
  std::string joined = dir;
  append_path(joined, name);
  if (!file_exists(joined)) return false;
  // Written on a hit alone, so the caller's old value survives a miss.
  if (out != nullptr) *out = std::move(joined);
  return true;
}

bool coreclr_exists_in_dir(const std::string& dir) {
  std::string path = dir;
  append_path(path, "libcoreclr.so");
  trace_verbose("Checking if CoreCLR path exists=[%s]", path.c_str());
  return file_exists(path);
}

// Appends to `list` without clearing it, in the order readdir delivers, so callers must not rely
// on sorting. A directory that cannot be opened adds nothing.
void read_directory(const std::string& dir, const std::string& pattern, std::vector<std::string>& list) {
  std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(dir.c_str()), closedir);
  if (!handle) return;
  while (const dirent* entry = readdir(handle.get())) {
    // Without FNM_PERIOD "*" matches leading dots too, so "." and ".." can be listed.
    if (fnmatch(pattern.c_str(), entry->d_name, FNM_PATHNAME) != 0) continue;
    bool take = false;
    switch (entry->d_type) {
      case DT_REG:
      case DT_DIR:
        take = true;
        break;
      case DT_LNK:
      // Links, and file systems that report no type, need a stat of the target; dangling links
      // drop out here.
      case DT_UNKNOWN: {
        std::string full = dir;
        append_path(full, entry->d_name);
        struct stat info {};
        take = stat(full.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
        break;
      }
      default:
        break;
    }
    if (take) list.emplace_back(entry->d_name);
  }
}

void read_directory(const std::string& dir, std::vector<std::string>& list) { read_directory(dir, "*", list); }

bool realpath_in_place(std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    // A missing path is an ordinary answer and stays quiet; other errors are printed. `path` is
    // unchanged either way.
    if (errno != ENOENT) std::perror("realpath()");
    return false;
  }
  path = resolved;
  return true;
}

bool get_own_executable_path(std::string& out) {
  // This is a link, so its directory is not the program's until realpath_in_place has resolved it.
  out = "/proc/self/exe";
  return true;
}

bool get_working_dir(std::string& out) {
  out.clear();
  // With a null buffer getcwd allocates the result, which has to be released with free.
  std::unique_ptr<char, void (*)(void*)> dir(getcwd(nullptr, 0), std::free);
  if (!dir) {
    if (errno != ENOENT) std::perror("getcwd()");
    return false;
  }
  out = dir.get();
  return true;
}

bool getenv_string(const char* name, std::string& out) {
  out.clear();
  if (const char* value = std::getenv(name)) out = value;
  // A variable set to the empty string counts as unset.
  return !out.empty();
}

// On a hit the stream stands just after the mark; otherwise it is put back where it was, which
// needs a seekable stream.
bool skip_utf8_bom(std::istream& in) {
  if (!in.good()) return false;
  const auto start = in.tellg();
  char mark[3] = {};
  in.read(mark, 3);
  if (in.gcount() == 3 && static_cast<unsigned char>(mark[0]) == 0xEF &&
      static_cast<unsigned char>(mark[1]) == 0xBB && static_cast<unsigned char>(mark[2]) == 0xBF) {
    return true;
  }
  // A file shorter than three bytes sets the fail state, and seekg would then do nothing, so the
  // state is cleared first.
  in.clear();
  in.seekg(start);
  return false;
}

bool load_library(const std::string& path, void** handle) {
  *handle = dlopen(path.c_str(), RTLD_LAZY);
  if (*handle == nullptr) {
    trace_error("Failed to load %s, error: %s", path.c_str(), dlerror());
    return false;
  }
  return true;
}

void* get_symbol(void* handle, const char* name) {
  // Clears any older error, so that the text read below belongs to this lookup.
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    const char* error = dlerror();
    trace_error("Failed to resolve library symbol %s, error: %s", name, error ? error : "not found");
  }
  return symbol;
}

void unload_library(void* handle) {
  if (dlclose(handle) != 0) trace_warning("Failed to unload library, error: %s", dlerror());
}

bool ends_with(std::string_view value, std::string_view suffix, bool match_case) {
  if (value.size() < suffix.size()) return false;
  // The C comparisons need a terminating NUL, which a string_view does not promise, hence the
  // copies.
  const std::string tail(value.substr(value.size() - suffix.size()));
  const std::string wanted(suffix);
  return match_case ? std::strcmp(tail.c_str(), wanted.c_str()) == 0
                    : strcasecmp(tail.c_str(), wanted.c_str()) == 0;
}

bool starts_with(std::string_view value, std::string_view prefix, bool match_case) {
  // An empty prefix does not match, whereas ends_with accepts an empty suffix.
  if (prefix.empty() || value.size() < prefix.size()) return false;
  const std::string head(value.substr(0, prefix.size()));
  const std::string wanted(prefix);
  return match_case ? std::strncmp(head.c_str(), wanted.c_str(), wanted.size()) == 0
                    : strncasecmp(head.c_str(), wanted.c_str(), wanted.size()) == 0;
}

std::string to_lower(std::string_view text) {
  std::string lower(text);
  // tolower is undefined for negative values other than EOF, so bytes above 127 need the unsigned
  // cast.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

void replace_char(std::string& text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
}

const char* get_arch() { return "x64"; }

// Stops at the first non-digit: "12ab" gives 12, and text without a number gives 0, the same as
// "0".
long parse_decimal(const char* text) { return std::strtol(text, nullptr, 10); }

}  // namespace clrhost
