#pragma once
// The page of the tool setup window ("Getting Vesk ready"): a strip of 25
// tiles that fill as the install advances, the megabytes still to come, and
// on failure a message with "Try again". The backend drives it with
// progress(done,total) and fail(msg); the page calls start() on the exposed
// object when the object is ready and on every "Try again".
#include <filesystem>
#include <string>

namespace vesk {

// The whole page, with the placeholder "__LOGO__" where the icon goes.
extern const char* const kToolInstallPage;

// "data:image/png;base64,<bytes>" of base_dir/assets/vesk_icon_64.png, or the
// empty text when the file is missing.
std::string setup_logo_data_uri(const std::filesystem::path& base_dir);

// The page with every "__LOGO__" replaced by the logo's data URI.
std::string setup_page_html(const std::filesystem::path& base_dir);

}  // namespace vesk
