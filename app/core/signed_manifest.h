#pragma once
// Signed manifests from the maker's download server: a JSON object
//   {"payload": {...}, "signature": "<Base64 of 64 bytes>", ...}
// whose signature is Ed25519 over the canonical form of the parsed payload
// (to_canonical_json), so re-indenting or re-escaping the body keeps it valid.
// Members beside "payload" and "signature" are not covered.
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace vesk {

// Parses one JSON document from a response body: UTF-8 (a byte-order mark is
// allowed), or UTF-16/UTF-32 when a byte-order mark or the zero bytes of the
// first four bytes show it. A repeated member keeps its last value, and
// integers beyond 64 bits keep their digits (big_integer). Nothing when the
// body is not exactly one valid document.
std::optional<Json> parse_json_document(std::string_view body);

// The verified payload of a signed manifest, or nothing: an unreadable body,
// a missing or malformed member, a signature that is not strict Base64 of 64
// bytes, a payload that is not an object, a key that is not 32 bytes of a
// valid point (decoded leniently from `public_key_b64`), or a signature that
// does not verify. Never throws.
std::optional<Json> parse_signed_latest(std::string_view raw, std::string_view public_key_b64);

}  // namespace vesk
