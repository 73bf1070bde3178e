// The Netscape cookie reader and the jar fingerprints on arbitrary bytes (the
// browser extension sends the text): no crash, no hang, and digests that are
// always 64 lower-case hexadecimal digits, the same for any line order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/sites/cookie_jar.h"

namespace {

void check_digest(const std::optional<std::string>& digest) {
  if (!digest) return;
  if (digest->size() != 64) std::abort();
  for (char c : *digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto cookies = vesk::parse_netscape_cookies(text);
  auto session = vesk::session_fingerprint(text);
  if (cookies.empty() != !session.has_value()) std::abort();
  check_digest(session);
  check_digest(vesk::login_fingerprint("instagram", text));
  check_digest(vesk::jar_account_fingerprint(text));
  // Two jars of the same lines in the other order carry one credential.
  if (size_t cut = text.find('\n'); cut != std::string::npos && text.back() == '\n') {
    std::string swapped = text.substr(cut + 1) + text.substr(0, cut + 1);
    if (vesk::session_fingerprint(swapped) != session) std::abort();
  }
  return 0;
}
