/*
 * Parses version texts, orders them and picks an installed version for a requested one. parse
 * fills an fx_version_t, compare stands behind the comparison operators, and as_string turns the
 * chosen version back into a directory name. resolve_fx_dir checks version and name first, then
 * decides whether to roll forward, and scans the install directory if so. The two find functions
 * share one search over a directory filtered by a wildcard. When nothing better is installed, the
 * searches yield the starting version, so a result does not prove that the directory exists.
 */
#include "server/ScriptingSharp/deps/fx_ver.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "server/ScriptingSharp/deps/pal.h"
#include "server/ScriptingSharp/deps/runtime_config.h"
#include "server/ScriptingSharp/deps/trace.h"

namespace clrhost {

namespace {

// A plain range test, so neither the locale nor a negative char value matters.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits only; the value must fit an unsigned 64-bit number and is kept in
// the 32-bit field by truncation.
bool ParseNumber(std::string_view text, std::int32_t& out) {
  // Refuses the empty piece between two dots, so "1..2" is no version.
  if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit)) return false;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 18446744073709551616, one above the 64-bit maximum, gives an out-of-range error here and is
  // refused, not wrapped.
  if (error != std::errc() || end != text.data() + text.size()) return false;
  out = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  return true;
}

// Byte order of unsigned bytes, shorter prefix first.
int CompareText(const std::string& a, const std::string& b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Compares instead of subtracting, because the difference of two 32-bit values can overflow.
int CompareNumber(std::int32_t a, std::int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

fx_version_t::fx_version_t(std::int32_t major, std::int32_t minor, std::int32_t patch, std::string prerelease,
                           std::string build)
    : major(major), minor(minor), patch(patch), prerelease(std::move(prerelease)), build(std::move(build)) {}

std::string fx_version_t::as_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // The prerelease still has its leading character, so no "-" is added, while the "+" that parse
  // dropped must be put back: "-rc1" and "b7" on 2.0.0 give "2.0.0-rc1+b7".
  text += prerelease;
  if (!build.empty()) text += "+" + build;
  return text;
}

// For 1.1.2 this is "1.1.*", which also matches names like 1.1.3-rc1; FindRollForward drops those
// by parsing with production_only.
std::string fx_version_t::patch_pattern() const { return std::to_string(major) + "." + std::to_string(minor) + ".*"; }

// For 2.0.0-rc1 this is "2.0.0-*", which leaves out the release 2.0.0 itself.
std::string fx_version_t::prerelease_pattern() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + "-*";
}

// Cuts at the first two dots, takes the digits after the second as the patch and treats the rest
// as suffix. "2.0.0-rc1+b7" gives 2, 0, 0, prerelease "-rc1" and build "b7". The numbers stay in
// locals until all three have parsed.
bool fx_version_t::parse(const std::string& text, fx_version_t& out, bool production_only) {
  const std::string_view t(text);
  const auto first = t.find('.');
  if (first == std::string_view::npos) return false;
  std::int32_t major = 0, minor = 0, patch = 0;
  if (!ParseNumber(t.substr(0, first), major)) return false;

  const auto second = t.find('.', first + 1);
  if (second == std::string_view::npos) return false;
  if (!ParseNumber(t.substr(first + 1, second - first - 1), minor)) return false;

  // No dot closes the patch, so the end of its digit run does. "1.1.x" has no digits there and
  // fails in ParseNumber.
  std::size_t end = second + 1;
  while (end < t.size() && IsDigit(t[end])) ++end;
  if (!ParseNumber(t.substr(second + 1, end - second - 1), patch)) return false;
  if (end == t.size()) {
    out = fx_version_t(major, minor, patch);
    return true;
  }
  if (production_only) return false;

  const auto plus = t.find('+', end);
  if (plus == std::string_view::npos) {
    out = fx_version_t(major, minor, patch, std::string(t.substr(end)));
  } else {
    out = fx_version_t(major, minor, patch, std::string(t.substr(end, plus - end)), std::string(t.substr(plus + 1)));
  }
  return true;
}

bool fx_version_t::try_parse(const std::string& text, fx_version_t& out, bool production_only) {
  return parse(text, out, production_only);
}

int fx_version_t::compare(const fx_version_t& a, const fx_version_t& b) {
  if (int c = CompareNumber(a.major, b.major)) return c;
  if (int c = CompareNumber(a.minor, b.minor)) return c;
  if (int c = CompareNumber(a.patch, b.patch)) return c;
  // With equal numbers a release ranks above its prereleases: 2.0.0 is greater than 2.0.0-rc1.
  if (a.prerelease.empty() != b.prerelease.empty()) return a.prerelease.empty() ? 1 : -1;
  // Labels compare as text, so "-preview10" sorts before "-preview2".
  if (int c = CompareText(a.prerelease, b.prerelease)) return c;
  // The build text takes part too, so 1.0.0+a and 1.0.0+b are not equal.
  return CompareText(a.build, b.build);
}

bool is_single_path_component(const std::string& text) {
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos &&
         text.find('\0') == std::string::npos;
}

std::string resolve_fx_dir(host_mode_t mode, const std::string& muxer_dir, const runtime_config_t& config,
                           const std::string& specified_version) {
  // In this mode the directory is returned as given, before version or name is looked at.
  if (mode == host_mode_t::split_fx) return muxer_dir;

  trace_verbose("--- Resolving FX directory from muxer dir '%s', specified '%s'", muxer_dir.c_str(),
                specified_version.c_str());
  const std::string& name = config.fx_name();
  const std::string& version = specified_version.empty() ? config.fx_version() : specified_version;

  // Both texts become directory names under the install root: a "/" or a dot
  // component would lead the runtime search out of it.
  fx_version_t wanted;
  // parse accepts any suffix, a "/" included, so the second test is needed as well.
  if (!fx_version_t::parse(version, wanted, false) || !is_single_path_component(version)) {
    trace_error("The specified framework version '%s' could not be parsed", version.c_str());
    return {};
  }
  if (!is_single_path_component(name)) {
    trace_error("The specified framework name '%s' could not be used", name.c_str());
    return {};
  }

  // append_path lets a component with a leading "/" replace the whole path, so the checks above
  // have to come before these joins.
  std::string base = muxer_dir;
  append_path(base, "shared");
  append_path(base, name);

  bool roll_forward = false;
  // A version given explicitly is used as it is. A configured release follows the patch setting; a
  // configured prerelease rolls forward when its exact directory is absent, whatever that setting
  // says.
  if (specified_version.empty()) {
    if (!wanted.has_prerelease()) {
      roll_forward = config.patch_roll_forward();
    } else {
      std::string exact = base;
      append_path(exact, version);
      roll_forward = !file_exists(exact);
    }
  }

  std::string result = base;
  if (!roll_forward) {
    trace_verbose("Did not roll forward because specified version='%s', patch_roll_fwd=%d, chose [%s]",
                  specified_version.c_str(), config.patch_roll_forward() ? 1 : 0, version.c_str());
    append_path(result, version);
  } else {
    trace_verbose("Attempting FX roll forward starting from [%s]", version.c_str());
    std::vector<std::string> names;
    read_directory(base, names);
    // Starting from the wanted version makes an empty or unreadable directory yield the wanted
    // path.
    fx_version_t best = wanted;
    for (const std::string& entry : names) {
      trace_verbose("Inspecting version... [%s]", entry.c_str());
      fx_version_t candidate;
      if (!wanted.has_prerelease()) {
        // Takes the greatest release of the same major.minor: for 1.1.2 with 1.1.4, 1.1.10 and
        // 1.2.0 installed, 1.1.10 wins.
        if (fx_version_t::parse(entry, candidate, true) && candidate.major == wanted.major &&
            candidate.minor == wanted.minor && !(candidate < best)) {
          best = candidate;
        }
      } else if (fx_version_t::parse(entry, candidate, false) && candidate.has_prerelease() &&
                 candidate.major == wanted.major && candidate.minor == wanted.minor &&
                 candidate.patch == wanted.patch && candidate > wanted) {
        // Keeps the nearest prerelease above the wanted one, not the greatest: from -preview2,
        // with -preview3 and -preview4 installed, -preview3 wins in either reading order. `best`
        // equal to `wanted` means that no candidate has been taken yet.
        best = best == wanted ? candidate : (candidate < best || candidate == best ? candidate : best);
      }
    }
    append_path(result, best.as_string());
  }
  trace_verbose("Chose FX version [%s]", result.c_str());
  return result;
}

namespace {

void FindRollForward(const std::string& dir, const fx_version_t& start, std::string& out, bool prerelease) {
  const char* kind = prerelease ? "prerelease" : "patch";
  const std::string start_text = start.as_string();
  trace_verbose("Reading %s roll forward candidates in dir [%s] for version [%s]", kind, dir.c_str(),
                start_text.c_str());
  std::vector<std::string> names;
  // The pattern fixes major and minor, and for prereleases the patch too, so the loop does not
  // test them again.
  read_directory(dir, prerelease ? start.prerelease_pattern() : start.patch_pattern(), names);
  fx_version_t best = start;
  for (const std::string& entry : names) {
    trace_verbose("Considering %s roll forward candidate version [%s]", kind, entry.c_str());
    fx_version_t candidate;
    const bool usable = prerelease ? fx_version_t::parse(entry, candidate, false) && candidate.has_prerelease()
                                   : fx_version_t::parse(entry, candidate, true);
    // Keeps the greatest in both modes: from -preview2, with -preview3 and -preview4 present,
    // -preview4 wins, unlike in resolve_fx_dir.
    if (usable && !(candidate < best)) best = candidate;
  }
  out = best.as_string();
  trace_verbose("%s roll forwarded [%s] -> [%s] in [%s]", prerelease ? "Prerelease" : "Patch", start_text.c_str(),
                out.c_str(), dir.c_str());
}

}  // namespace

void find_patch_roll_forward(const std::string& dir, const fx_version_t& start, std::string& out) {
  FindRollForward(dir, start, out, false);
}

void find_prerelease_roll_forward(const std::string& dir, const fx_version_t& start, std::string& out) {
  FindRollForward(dir, start, out, true);
}

}  // namespace clrhost
