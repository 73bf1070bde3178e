#pragma once
// A temporary Netscape cookie file for one tool run (yt-dlp and gallery-dl
// read it with "--cookies" and write it back when they end):
// "temp_cookies_<use>_<32 hex digits>.txt", owner-only, in a private folder
// of its own, removed with that folder when the object goes.
#include <filesystem>
#include <string_view>

#include "app/core/private_temp.h"

namespace vesk {

class TempCookieFile {
 public:
  // Throws std::filesystem::filesystem_error when it cannot be written.
  TempCookieFile(std::string_view use, std::string_view cookies_txt);
  const std::filesystem::path& path() const { return path_; }

 private:
  PrivateTempDir dir_;
  std::filesystem::path path_;
};

}  // namespace vesk
