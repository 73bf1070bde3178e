#include "app/core/signed_manifest.h"

#include <cstdint>
#include <vector>

#include "app/core/base64.h"
#include "app/core/ed25519.h"
#include "app/core/json_forms.h"
#include "app/core/json_parse.h"
#include "app/core/text.h"

namespace vesk {
namespace {

enum class Encoding { Utf8, Utf8Bom, Utf16Le, Utf16Be, Utf32Le, Utf32Be, Utf16Bom, Utf32Bom };

Encoding detect_encoding(std::string_view b) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  auto starts = [&](std::string_view p) { return b.substr(0, p.size()) == p; };
  using namespace std::string_view_literals;
  if (starts("\x00\x00\xFE\xFF"sv) || starts("\xFF\xFE\x00\x00"sv)) return Encoding::Utf32Bom;
  if (starts("\xFE\xFF"sv) || starts("\xFF\xFE"sv)) return Encoding::Utf16Bom;
  if (starts("\xEF\xBB\xBF"sv)) return Encoding::Utf8Bom;
  if (b.size() >= 4) {
    if (!at(0)) return at(1) ? Encoding::Utf16Be : Encoding::Utf32Be;
    if (!at(1)) return (at(2) || at(3)) ? Encoding::Utf16Le : Encoding::Utf32Le;
  } else if (b.size() == 2) {
    if (!at(0)) return Encoding::Utf16Be;
    if (!at(1)) return Encoding::Utf16Le;
  }
  return Encoding::Utf8;
}

// UTF-16 or UTF-32 code units to UTF-8; nothing on a truncated unit or an
// invalid code point. Surrogate pairs are joined.
std::optional<std::string> wide_to_utf8(std::string_view b, int unit, bool little) {
  if (b.size() % static_cast<size_t>(unit) != 0) return std::nullopt;
  std::vector<std::uint32_t> units;
  for (size_t i = 0; i < b.size(); i += static_cast<size_t>(unit)) {
    std::uint32_t v = 0;
    for (int k = 0; k < unit; ++k) {
      auto byte = static_cast<unsigned char>(b[i + static_cast<size_t>(little ? unit - 1 - k : k)]);
      v = (v << 8) | byte;
    }
    units.push_back(v);
  }
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    std::uint32_t cp = units[i];
    if (unit == 2 && cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return std::nullopt;
    append_utf8(out, static_cast<char32_t>(cp));
  }
  return out;
}

std::optional<std::string> body_text(std::string_view b) {
  switch (detect_encoding(b)) {
    case Encoding::Utf8: return std::string(b);
    case Encoding::Utf8Bom: return std::string(b.substr(3));
    case Encoding::Utf16Le: return wide_to_utf8(b, 2, true);
    case Encoding::Utf16Be: return wide_to_utf8(b, 2, false);
    case Encoding::Utf32Le: return wide_to_utf8(b, 4, true);
    case Encoding::Utf32Be: return wide_to_utf8(b, 4, false);
    case Encoding::Utf16Bom: return wide_to_utf8(b.substr(2), 2, b[0] == '\xFF');
    case Encoding::Utf32Bom: return wide_to_utf8(b.substr(4), 4, b[0] == '\xFF');
  }
  return std::nullopt;
}

}  // namespace

std::optional<Json> parse_json_document(std::string_view body) {
  std::optional<std::string> text = body_text(body);
  if (!text) return std::nullopt;
  try {
    return parse_json_exact(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Json> parse_signed_latest(std::string_view raw, std::string_view public_key_b64) {
  try {
    std::optional<Json> doc = parse_json_document(raw);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto payload = doc->find("payload");
    auto signature = doc->find("signature");
    if (payload == doc->end() || signature == doc->end() || !signature->is_string()) return std::nullopt;
    std::optional<std::string> sig = decode_base64_strict(signature->get_ref<const std::string&>());
    if (!sig) return std::nullopt;
    if (!payload->is_object() || sig->size() != 64) return std::nullopt;
    std::optional<std::string> key = decode_base64_lenient(public_key_b64);
    if (!key) return std::nullopt;
    std::string message = to_canonical_json(*payload);
    if (!ed25519_verify(*key, message, *sig)) return std::nullopt;
    return *payload;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace vesk
