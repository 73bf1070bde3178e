#pragma once
// The frame of the extension channel: a 4-byte little-endian length, then
// that many bytes of UTF-8 JSON. The bridge program and the job server both
// speak it; one request and one reply per connection.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace vesk {

inline constexpr std::uint32_t kExtensionMaxMessageBytes = 1048576;
// Deeper documents are refused as malformed before any recursive walk.
inline constexpr int kExtensionMaxJsonDepth = 256;

std::string frame_length_bytes(std::uint32_t length);
std::uint32_t frame_length_of(std::string_view four_bytes);
// `body` with its length in front.
std::string encode_frame(std::string_view body);

// Whether a request length is one the server reads.
bool request_length_in_bounds(std::uint32_t length);

// The one JSON value of a request body, or nothing when the body is not
// strict UTF-8 JSON as parse_extension_json reads it (a byte-order mark, a
// NUL, nesting past the cap).
std::optional<Json> parse_request_body(std::string_view body);

// The server's own refusals.
Json length_refusal();
Json malformed_json_refusal();

// The reply body: one line, ", " and ": ", non-ASCII as raw UTF-8.
std::string reply_body(const Json& reply);

}  // namespace vesk
