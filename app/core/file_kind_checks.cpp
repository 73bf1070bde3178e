/*
 * Turns the type of what stands at a path into a refusal text, or nothing when it may be used.
 */
#include "app/core/file_kind_checks.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

bool free_or_regular(const fs::path& path) {
  std::error_code ec;
  // A dangling link gives not_found and passes; a status that cannot be read gives another type
  // and is refused.
  fs::file_type type = fs::status(path, ec).type();
  return type == fs::file_type::not_found || type == fs::file_type::regular;
}

}  // namespace

std::optional<std::string> non_regular_input_refusal(const fs::path& path) {
  if (free_or_regular(path)) return std::nullopt;
  return "Not a regular file: " + path.string();
}

std::optional<std::string> non_regular_destination_refusal(const fs::path& path) {
  if (free_or_regular(path)) return std::nullopt;
  return "the destination is not a regular file: " + path.string();
}

}  // namespace vesk
