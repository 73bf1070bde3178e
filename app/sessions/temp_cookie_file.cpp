/*
 * Writes the cookie text under a random name; dir_ is declared first because path_ needs it.
 */
#include "app/sessions/temp_cookie_file.h"

namespace vesk {

TempCookieFile::TempCookieFile(std::string_view use, std::string_view cookies_txt)
    : dir_("vesk_cookies_"),
      path_(dir_.write_file("temp_cookies_" + std::string(use) + "_" + random_hex_digits(32) + ".txt", cookies_txt)) {}

}  // namespace vesk
