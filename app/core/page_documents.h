#pragma once
// Whole JSON documents that the page owns (settings, preset files): saved as
// the page sent them, returned in the compact page form.
#include <filesystem>

#include "app/core/json.h"

namespace vesk {

// `document` is the page's JSON text, stored exactly as sent (refused with
// "Invalid JSON: ..." when it does not parse), or a value, stored in the
// indented form. {"ok": true} or {"ok": false, "error": text}.
Json save_page_document(const std::filesystem::path& file, const Json& document);

// {"ok": true, "data": the stored value in the page form}; "{}" for a
// missing, empty, unreadable or unparsable file (which is kept aside).
Json load_page_document(const std::filesystem::path& file);

}  // namespace vesk
