/*
 * Cleans texts and JSON values for diagnostics, treating a link as a sign-in site's when
 * service_from_url recognises it. A JSON value is masked as a whole first; a recursive copy then
 * drops entries under secret keys and passes each remaining string through diag_scrub.
 */
#include "app/telemetry/diag_scrub.h"

#include "app/core/secret_mask.h"
#include "app/sites/link_rules.h"

namespace vesk {

std::string diag_scrub(std::string_view text, std::string_view home) {
  static const SignedInLinkTest kSignInSite = [](std::string_view link) { return service_from_url(link).has_value(); };
  return scrub_diagnostic_text(text, home, kSignInSite);
}

namespace {

Json scrubbed_json(const Json& value, std::string_view home) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, item] : value.items())
      if (!is_diag_secret_key(key)) out[key] = scrubbed_json(item, home);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(scrubbed_json(item, home));
    return out;
  }
  if (value.is_string()) return diag_scrub(value.get<std::string>(), home);
  // Numbers, booleans and null hold no text to clean and are copied unchanged.
  return value;
}

}  // namespace

// The masking first: it reads an array of texts as an argument list.
Json diag_scrub_json(const Json& value, std::string_view home) {
  return scrubbed_json(mask_secrets_in_json(value), home);
}

}  // namespace vesk
