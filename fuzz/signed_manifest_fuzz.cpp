// Response bodies of the maker's manifests: the exact JSON reader, the
// canonical form, Base64 and the signature check never crash, and the
// canonical form of what was read reads back to the same canonical form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/core/base64.h"
#include "app/core/ed25519.h"
#include "app/core/json_forms.h"
#include "app/core/signed_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);

  if (std::optional<vesk::Json> doc = vesk::parse_json_document(body)) {
    try {
      std::string canonical = vesk::to_canonical_json(*doc);
      std::optional<vesk::Json> again = vesk::parse_json_document(canonical);
      if (!again || vesk::to_canonical_json(*again) != canonical) std::abort();
    } catch (const vesk::JsonFormError&) {
      // A non-finite number has no canonical form.
    }
  }

  std::optional<std::string> strict = vesk::decode_base64_strict(body);
  if (strict && vesk::encode_base64(*strict) != body) {
    // Strict input decodes to bytes that encode back to the same text,
    // except for unused low bits in the last group.
    if (vesk::decode_base64_strict(vesk::encode_base64(*strict)) != strict) std::abort();
  }
  (void)vesk::decode_base64_lenient(body);

  // A fixed key: almost every body is refused, none may crash.
  (void)vesk::parse_signed_latest(body, "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
  // Raw verification is slow (big-integer arithmetic): only for inputs marked by their first byte.
  if (size >= 97 && data[0] == 0xED)
    (void)vesk::ed25519_verify(body.substr(1, 32), body.substr(97), body.substr(33, 64));
  return 0;
}
