/*
 * Carries out the page's small file jobs and answers each with a JSON result, using error codes in
 * place of file-system exceptions. Counting images makes one pass over the folder, adding up sizes
 * and keeping the highest frame number as text, which becomes a number only at the end.
 */
#include "app/core/file_utils.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include "app/core/result.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

constexpr std::array<std::string_view, 6> kImageSuffixes = {".png", ".jpg", ".jpeg", ".tiff", ".tif", ".bmp"};

bool is_image_name(std::string_view name) {
  for (std::string_view suffix : kImageSuffixes)
    if (name.size() >= suffix.size() && name.ends_with(suffix)) return true;
  return false;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The frame number of "<anything>_<digits>.<letters>", digits without their
// leading zeros ("" for all zeros); nothing when the name has no such end.
std::optional<std::string> frame_number(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  for (char c : name.substr(dot + 1))
    if (!is_ascii_letter(c)) return std::nullopt;
  size_t start = dot;
  while (start > 0 && is_digit(name[start - 1])) --start;
  // Digits must follow an underscore: "shot_0012.png" gives "12", while "shot12.png" and
  // "0012.png" give nothing.
  if (start == dot || start == 0 || name[start - 1] != '_') return std::nullopt;
  std::string_view digits = name.substr(start, dot - start);
  // For all zeros the search returns npos, which min cuts to the length, leaving "".
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  return std::string(digits);
}

// a < b for decimal digit strings without leading zeros.
bool less_number(const std::string& a, const std::string& b) {
  // Without leading zeros the longer number is the larger, so "9" comes before "10"; equal lengths
  // compare digit by digit.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

Json count_failure(const std::string& error) {
  return Json{{"ok", false}, {"count", 0}, {"size", 0}, {"error", error}};
}

}  // namespace

Json delete_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return error_result("File not found");
  fs::remove(file, ec);
  return ec ? error_result(ec.message()) : ok_result();
}

Json create_directory(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return error_result(ec.message());
  // Success requires a folder at the path, not merely something with that name.
  if (!fs::is_directory(folder, ec)) return error_result(std::strerror(EEXIST));
  return ok_result();
}

Json count_images_in_folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return count_failure("Folder not found");
  unsigned long long entries = 0, size = 0;
  std::string highest;  // digits of the highest frame number
  fs::directory_iterator it(folder, ec), end;
  // A failed increment sets ec and ends the loop; the check after it then reports the error
  // instead of a partial count.
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!is_image_name(name)) continue;
    struct stat st {};
    // stat follows links, so one dangling link with an image name fails the whole count.
    if (::stat(it->path().c_str(), &st) != 0) return count_failure(std::strerror(errno));
    ++entries;
    size += static_cast<unsigned long long>(st.st_size);
    // An all-zero number is "" and never exceeds the initial "", so such names leave the count to
    // the number of entries.
    if (auto number = frame_number(name); number && less_number(highest, *number)) highest = *number;
  }
  if (ec) return count_failure(ec.message());
  unsigned long long count = entries;
  if (!highest.empty()) {
    // Any 19 digits fit in 64 bits, but 20 may not and stoull would throw, so longer numbers
    // become the maximum.
    count = highest.size() > 19 ? std::numeric_limits<unsigned long long>::max() : std::stoull(highest);
  }
  return Json{{"ok", true}, {"count", count}, {"size", size}};
}

}  // namespace vesk
