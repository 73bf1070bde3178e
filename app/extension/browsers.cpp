/*
 * Finds which browsers of a fixed table are installed and supplies their icons. A key leads to its
 * table row, the row's executable names are searched along PATH, and its icon name is searched in
 * the icon folders and returned as a data URL. The listing joins both lookups for each row.
 * Nothing but the tables is kept between calls, so a browser installed meanwhile shows up the next
 * time.
 */
#include "app/extension/browsers.h"

#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "app/core/base64.h"
#include "app/core/file_bytes.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// The pointer leads into the static table and stays valid for the rest of the run. An unknown key
// gives null.
const ExtensionBrowser* row_of(const std::string& key) {
  for (const auto& b : extension_browsers_linux())
    if (b.key == key) return &b;
  return nullptr;
}

std::optional<std::string> find_on_path(const std::string& name, const std::string& path_value) {
  std::set<std::string> tried;
  std::stringstream folders(path_value);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // Empty PATH fields are skipped, not read as the current folder, and a folder listed twice is
    // searched once.
    if (folder.empty() || !tried.insert(folder).second) continue;
    fs::path candidate = fs::path(folder) / name;
    std::error_code ec;
    // The directory test is needed because folders usually carry the execute permission too and
    // would pass the access check.
    if (fs::exists(candidate, ec) && !fs::is_directory(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
  }
  return std::nullopt;
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Throws when the file cannot be read, for instance because it vanished after the caller's check.
// The content is labelled as PNG on the strength of its file name alone.
std::string data_url(const fs::path& file) {
  auto bytes = read_file_bytes(file);
  if (!bytes) throw std::runtime_error("cannot read " + file.string());
  return "data:image/png;base64," + encode_base64(*bytes);
}

}  // namespace

// Built on first use and constant afterwards. Row order is the order of the listing.
const std::vector<ExtensionBrowser>& extension_browsers_linux() {
  static const std::vector<ExtensionBrowser> browsers{
      {"chrome", "Chrome", {"google-chrome-stable", "google-chrome"}, "google-chrome"},
      {"chromium", "Chromium", {"chromium", "chromium-browser"}, "chromium"},
      {"edge", "Edge", {"microsoft-edge-stable", "microsoft-edge"}, "microsoft-edge"},
      {"brave", "Brave", {"brave", "brave-browser"}, "brave-browser"},
      {"opera", "Opera", {"opera"}, "opera"},
      {"vivaldi", "Vivaldi", {"vivaldi-stable", "vivaldi"}, "vivaldi"},
      {"thorium", "Thorium", {"thorium-browser", "thorium"}, "thorium-browser"},
      {"yandex", "Yandex Browser", {"yandex-browser-stable", "yandex-browser"}, "yandex-browser"},
      {"firefox", "Firefox", {"firefox"}, "firefox"},
      {"zen", "Zen", {"zen-browser", "zen"}, "zen-browser"},
      {"librewolf", "LibreWolf", {"librewolf"}, "librewolf"},
      {"floorp", "Floorp", {"floorp"}, "floorp"},
      {"waterfox", "Waterfox", {"waterfox"}, "waterfox"},
  };
  return browsers;
}

std::optional<std::string> extension_browser_exe(const std::string& key, const std::optional<std::string>& path_value) {
  const ExtensionBrowser* row = row_of(key);
  if (!row) return std::nullopt;
  std::string search;
  if (path_value) {
    search = *path_value;
  } else if (const char* env = std::getenv("PATH")) {
    search = env;
  } else {
    // Used only when PATH is not set at all; a PATH that is set but empty finds nothing.
    search = "/usr/local/bin:/usr/bin:/bin";
  }
  // Names outrank folders: "google-chrome-stable" in the last PATH folder is chosen before
  // "google-chrome" in the first.
  for (const auto& name : row->executables)
    if (auto found = find_on_path(name, search)) return found;
  return std::nullopt;
}

std::optional<std::string> linux_icon_png(const std::string& name, const std::optional<std::vector<fs::path>>& roots,
                                          const fs::path& pixmaps) {
  static const std::vector<fs::path> kDefaultRoots{"/usr/share/icons/hicolor", "/usr/local/share/icons/hicolor"};
  static const char* const kSizes[] = {"48x48", "64x64", "128x128", "32x32", "256x256"};
  // Roots outrank sizes: a 256x256 icon in the first root is taken before a 48x48 one in the
  // second. An empty list of roots leaves only the pixmaps folder.
  for (const auto& root : roots.value_or(kDefaultRoots)) {
    for (const char* size : kSizes) {
      fs::path candidate = root / size / "apps" / (name + ".png");
      if (is_regular(candidate)) return data_url(candidate);
    }
  }
  fs::path fallback = pixmaps / (name + ".png");
  if (is_regular(fallback)) return data_url(fallback);
  return std::nullopt;
}

std::optional<std::string> extension_browser_icon(const std::string& key) {
  const ExtensionBrowser* row = row_of(key);
  return row ? linux_icon_png(row->icon) : std::nullopt;
}

Json list_extension_browsers() {
  Json out = Json::array();
  for (const auto& b : extension_browsers_linux()) {
    if (!extension_browser_exe(b.key)) continue;
    Json icon = nullptr;
    // The try block sits inside the loop so that one bad icon does not cost the browsers after it
    // their place in the list.
    try {
      if (auto url = extension_browser_icon(b.key)) icon = *url;
    } catch (const std::exception&) {
      icon = nullptr;  // an unreadable icon leaves the browser without one
    }
    out.push_back(Json{{"key", b.key}, {"name", b.name}, {"icon", icon}});
  }
  return out;
}

}  // namespace vesk
