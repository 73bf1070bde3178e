#pragma once
// Standard Base64 (RFC 4648 section 4: A-Z a-z 0-9 + /, "=" padding).
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// With padding, without line breaks.
std::string encode_base64(std::string_view bytes);

// Strict: alphabet only, "=" padding present and only at the end, nothing
// else. Nothing when the text breaks a rule.
std::optional<std::string> decode_base64_strict(std::string_view text);
// Lenient: characters outside the alphabet are skipped and decoding stops at
// the padding, but the padding must be right (and the text ASCII). Nothing
// when it is not.
std::optional<std::string> decode_base64_lenient(std::string_view text);

}  // namespace vesk
