/*
 * Turns the text of an HTTP Range header and a file size into one of four answers: whole file, one
 * part, malformed or unsatisfiable. Syntax is judged apart from size: bad text is malformed, while
 * well-formed bounds that select no byte are unsatisfiable. Offsets in a part are inclusive at
 * both ends.
 */
#include "app/previews/byte_range.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "app/core/text.h"

namespace vesk {
namespace {

// Decimal digits only, with no sign and no overflow.
std::optional<std::uint64_t> parse_offset(std::string_view text) {
  // Nineteen digits stay below 2^64, so the loop cannot wrap; longer text is refused even if it is
  // only leading zeros.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

ByteRangeAnswer resolve_byte_range(const std::string& header, std::uint64_t size) {
  using Kind = ByteRangeAnswer::Kind;
  std::string value = trim(header);
  if (value.empty()) return {Kind::Whole};
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) return {Kind::Malformed};
  std::string_view spec = std::string_view(value).substr(kUnit.size());
  std::size_t dash = spec.find('-');
  // A comma means several ranges, which are not supported here.
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return {Kind::Malformed};
  std::string_view first_text = spec.substr(0, dash);
  std::string_view last_text = spec.substr(dash + 1);
  // No first offset means the last N bytes: "bytes=-500" on 2000 bytes gives 1500 to 1999, and a
  // count above the size gives the whole file as a part.
  if (first_text.empty()) {
    auto suffix = parse_offset(last_text);
    if (!suffix) return {Kind::Malformed};
    if (*suffix == 0 || size == 0) return {Kind::Unsatisfiable};
    std::uint64_t count = std::min(*suffix, size);
    return {Kind::Part, size - count, size - 1};
  }
  auto first = parse_offset(first_text);
  if (!first) return {Kind::Malformed};
  // An empty file has no last byte, and size - 1 would wrap around.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto given = parse_offset(last_text);
    if (!given) return {Kind::Malformed};
    // An end past the file is shortened, not refused: "bytes=1500-9999" on 2000 bytes ends at
    // 1999.
    last = std::min(*given, last);
  }
  // Reversed bounds such as "bytes=10-5" also end here.
  if (size == 0 || *first >= size || *first > last) return {Kind::Unsatisfiable};
  return {Kind::Part, *first, last};
}

// Only meaningful for a part, for example "bytes 1500-1999/2000".
std::string content_range_text(const ByteRangeAnswer& range, std::uint64_t size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size);
}

}  // namespace vesk
