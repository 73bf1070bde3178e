/*
 * Turns message bodies into length-prefixed frames and back, and guards the way from received
 * bytes to a Json value. A request's length is tested first, then its body passes the UTF-8,
 * byte-order mark and depth checks before the parser sees it. Failures come back as an empty
 * optional, which the caller answers with one of the two refusals.
 */
#include "app/extension/extension_frame.h"

#include "app/core/json_utf8_line.h"
#include "app/core/text.h"
#include "app/extension/extension_json.h"
#include "app/extension/extension_rules.h"

namespace vesk {

namespace {

// The deepest nesting of arrays and objects, counted outside strings.
int nesting_depth(std::string_view body) {
  // Brackets needn't match here, since the parser rejects unbalanced text later. `[{"a":"["}]`
  // gives 2: the bracket inside the string isn't counted.
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (in_string) {
      // Skips the escaped character, so that \" doesn't end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

// Lowest byte first whatever the machine's own order: 258 gives the bytes 02 01 00 00.
std::string frame_length_bytes(std::uint32_t length) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFFu);
  return out;
}

std::uint32_t frame_length_of(std::string_view four_bytes) {
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < 4 && i < four_bytes.size(); ++i) {
    // Through unsigned char, as a signed char of 0x80 or more would fill the higher bits with
    // ones.
    length |= static_cast<std::uint32_t>(static_cast<unsigned char>(four_bytes[i])) << (8 * i);
  }
  return length;
}

std::string encode_frame(std::string_view body) {
  return frame_length_bytes(static_cast<std::uint32_t>(body.size())) + std::string(body);
}

bool request_length_in_bounds(std::uint32_t length) { return length >= 1 && length <= kExtensionMaxMessageBytes; }

std::optional<Json> parse_request_body(std::string_view body) {
  // A byte-order mark is valid UTF-8 and so needs a test of its own.
  if (!is_valid_utf8(body) || starts_with(body, "\xEF\xBB\xBF")) return std::nullopt;
  if (nesting_depth(body) > kExtensionMaxJsonDepth) return std::nullopt;
  try {
    return parse_extension_json(body);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

Json length_refusal() { return extension_error("BAD_REQUEST", "Message length out of bounds."); }
Json malformed_json_refusal() { return extension_error("BAD_REQUEST", "Malformed JSON."); }

std::string reply_body(const Json& reply) { return to_utf8_line_json(reply); }

}  // namespace vesk
