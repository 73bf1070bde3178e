/*
 * Answers whether the desktop runs a dark or a light theme. The GNOME setting is asked first; only
 * when it does not say dark is KDE's kdeglobals file read, parsed as INI text and judged by its
 * window background colour. Missing tools, unreadable files and malformed values count as "not
 * dark", so the answer falls back to "light".
 */
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

#include "app/core/text.h"
#include "platform/desktop.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace vesk::desktop {
namespace {

using IniSections = std::map<std::string, std::map<std::string, std::string>>;

// The INI dialect of the desktop's settings files: "[section]" headers, "key
// = value" or "key: value" lines (keys without regard to case), "#" and ";"
// comments; repeated sections and keys merge, the later value winning.
// Nothing when a line breaks these rules or the text is not UTF-8.
std::optional<IniSections> parse_ini(const std::string& text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  IniSections sections;
  std::map<std::string, std::string>* current = nullptr;
  std::istringstream in(text);
  for (std::string raw; std::getline(in, raw);) {
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.rfind(']');
      // The last bracket closes the header, so "[a][b]" names the section "a][b"; the bound of 2
      // refuses the empty name "[]".
      if (close == std::string::npos || close < 2) return std::nullopt;
      // The pointer outlives later insertions because std::map never moves its elements.
      current = &sections[line.substr(1, close - 1)];
      continue;
    }
    // The first separator of either kind splits the line, so later ones stay in the value.
    size_t sep = line.find_first_of("=:");
    if (sep == std::string::npos || !current) return std::nullopt;
    std::string key = to_lower_ascii(trim(line.substr(0, sep)));
    if (key.empty()) return std::nullopt;
    (*current)[key] = trim(line.substr(sep + 1));
  }
  return sections;
}

// A decimal integer with an optional sign and white space around it.
std::optional<long long> parse_int(std::string_view field) {
  std::string t = trim(field);
  std::string_view v = t;
  // from_chars accepts a minus sign but no plus, hence one plus is stripped by hand.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty() || v[0] == '+') return std::nullopt;
  long long n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // Requiring the whole text to be used up refuses input such as "12px"; an overflowing number
  // fails through ec.
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

bool gnome_says_dark() {
  auto gsettings = process::which("gsettings");
  if (!gsettings) return false;
  try {
    process::RunResult r =
        process::run_capture({gsettings->string(), "get", "org.gnome.desktop.interface", "color-scheme"},
                             std::chrono::duration_cast<std::chrono::milliseconds>(kGsettingsTimeout));
    return !r.timed_out && r.out.find("dark") != std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::optional<std::string> kde_scheme(const std::string& kdeglobals_text) {
  auto ini = parse_ini(kdeglobals_text);
  if (!ini) return std::nullopt;
  auto section = ini->find("Colors:Window");
  if (section == ini->end()) return std::nullopt;
  // parse_ini lowers the case of keys but not of section names, so only the key is spelled in
  // lower case here.
  auto value = section->second.find("backgroundnormal");
  if (value == section->second.end() || value->second.empty()) return std::nullopt;
  std::vector<long long> fields;
  std::string_view rest = value->second;
  while (fields.size() < 3) {
    size_t comma = rest.find(',');
    auto n = parse_int(rest.substr(0, comma));
    if (!n) return std::nullopt;
    fields.push_back(*n);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // The sum is below 384 when the three channels average under 128: "35,38,41" gives 114 and is
  // dark, "239,240,241" gives 720 and is not. Further fields, such as an alpha value, were never
  // read.
  if (fields.size() == 3 && fields[0] + fields[1] + fields[2] < 384) return "dark";
  return std::nullopt;
}

std::string system_theme() {
  if (gnome_says_dark()) return "dark";
  std::ifstream in(xdg_path("XDG_CONFIG_HOME", {".config"}) / "kdeglobals", std::ios::binary);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    if (kde_scheme(text.str())) return "dark";
  }
  return "light";
}

}  // namespace vesk::desktop
