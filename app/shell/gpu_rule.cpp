#include "app/shell/gpu_rule.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace vesk {
namespace {

// The driver's name of one render node: the last component of
// <node>/device/driver with its links followed. A link whose target is gone
// still names its driver; a node without the link has none.
std::optional<std::string> driver_name(const fs::path& node) {
  fs::path link = node / "device" / "driver";
  std::error_code ec;
  fs::path resolved = fs::canonical(link, ec);
  if (!ec) return resolved.filename().string();
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  target = target.lexically_normal();
  if (!target.has_filename()) target = target.parent_path();
  if (target.filename().empty()) return std::nullopt;
  return target.filename().string();
}

}  // namespace

bool linux_gpu_is_virtual(const fs::path& drm) {
  std::vector<std::string> drivers;
  std::error_code ec;
  for (fs::directory_iterator it(drm, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with("renderD")) continue;
    if (auto name = driver_name(it->path())) drivers.push_back(*name);
  }
  if (drivers.empty()) return true;
  return std::all_of(drivers.begin(), drivers.end(), [](const std::string& d) {
    return std::find(kVirtualDrmDrivers.begin(), kVirtualDrmDrivers.end(), d) != kVirtualDrmDrivers.end();
  });
}

bool software_rendering_on_virtual_gpu(Environment& env, const fs::path& drm) {
  if (env.holds("QTWEBENGINE_CHROMIUM_FLAGS")) return false;
  if (!linux_gpu_is_virtual(drm)) return false;
  env.set("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
  return true;
}

}  // namespace vesk
