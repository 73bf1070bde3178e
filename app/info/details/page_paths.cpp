/*
 * Works on the text alone, without touching the disk: the root stays and the remaining parts are
 * rejoined, so "/a//./b/" gives "/a/b".
 */
#include "app/info/details/page_paths.h"

namespace vesk {

namespace fs = std::filesystem;

fs::path path_as_given(const std::string& text) {
  fs::path given(text);
  fs::path out = given.root_path();
  for (const fs::path& part : given.relative_path()) {
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out.empty() ? fs::path(".") : out;
}

}  // namespace vesk
