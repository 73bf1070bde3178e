#include "app/sites/fallback_retitle.h"

#include <filesystem>
#include <vector>

#include "app/core/invisible_characters.h"
#include "app/core/regex.h"
#include "app/core/unicode_text.h"
#include "app/sites/command_tokenizers.h"

namespace vesk {

namespace {

// A POSIX path read the way the standard path library of scripting runtimes
// reads it: repeated separators and "." components dropped, exactly two
// leading slashes kept as a root of their own.
struct PosixPath {
  std::string root;
  std::vector<std::string> parts;

  explicit PosixPath(std::string_view text) {
    size_t slashes = text.find_first_not_of('/');
    if (slashes == std::string_view::npos) slashes = text.size();
    root = slashes == 0 ? "" : slashes == 2 ? "//" : "/";
    size_t at = 0;
    while (at <= text.size()) {
      size_t next = text.find('/', at);
      if (next == std::string_view::npos) next = text.size();
      std::string_view part = text.substr(at, next - at);
      if (!part.empty() && part != ".") parts.emplace_back(part);
      at = next + 1;
    }
  }

  std::string name() const { return parts.empty() ? "" : parts.back(); }
  // Extension of the name with its dot; a leading or trailing dot is none.
  std::string suffix() const {
    std::string n = name();
    size_t dot = n.rfind('.');
    return (dot != std::string::npos && dot > 0 && dot + 1 < n.size()) ? n.substr(dot) : "";
  }
  std::string stem() const {
    std::string n = name();
    return n.substr(0, n.size() - suffix().size());
  }
  // The text of the parent folder joined with `file_name`.
  std::string sibling(const std::string& file_name) const {
    std::string out = root;
    for (size_t i = 0; i + 1 < parts.size(); ++i) out += parts[i] + "/";
    return out + file_name;
  }
};

bool path_taken(const std::string& path) {
  std::error_code ec;
  // A dangling symbolic link counts as taken: writing through it would land elsewhere.
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

}  // namespace

std::string last_arg(std::string_view command) {
  auto args = parse_args_windows(command);
  return args.empty() ? "" : args.back();
}

bool is_fallback_output(std::string_view command) {
  std::string last = last_arg(command);
  return !last.empty() && PosixPath(last).stem() == "video";
}

std::string clean_output_title(std::string_view title) {
  static const Regex forbidden(R"([<>:"/\\|?*])");
  static const Regex spaces(std::string(kRegexSpace).append("+"));
  std::string text =
      trim_unicode(spaces.replace(forbidden.replace(without_invisible_format_characters(title), "_"), " "));
  size_t keep = text.find_last_not_of(". ");
  return keep == std::string::npos ? "" : text.substr(0, keep + 1);
}

std::string retitle_fallback_output(std::string_view command, const std::optional<std::string>& title) {
  if (!is_fallback_output(command)) return std::string(command);
  std::string last = last_arg(command);
  PosixPath output(last);
  std::string stem = clean_output_title(title.value_or(""));
  if (stem.empty()) stem = "video";
  std::string extension = output.suffix();
  std::string candidate = output.sibling(stem + extension);
  for (long n = 2; path_taken(candidate); ++n) {
    candidate = output.sibling(std::string(stem).append(" (").append(std::to_string(n)).append(")").append(extension));
  }
  size_t at = command.rfind(last);
  if (at == std::string_view::npos) {
    throw RetitleError("The output path \"" + last + "\" does not stand as such in the command");
  }
  std::string out(command);
  out.replace(at, last.size(), candidate);
  return out;
}

}  // namespace vesk
