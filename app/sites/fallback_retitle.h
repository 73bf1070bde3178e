#pragma once
// An ffmpeg output named "video<ext>" because its link's title was not known
// yet gets the title once it is: the first free name among "<title><ext>",
// "<title> (2)<ext>", "<title> (3)<ext>"... so that no existing file is ever
// overwritten. Only the file system's existence tests are made here.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vesk {

struct RetitleError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The last argument of an ffmpeg command text by the Windows quoting rules, or "".
std::string last_arg(std::string_view command);

// Whether the last argument's file stem is exactly "video".
bool is_fallback_output(std::string_view command);

// The title as a file stem: invisible format characters
// (app/core/invisible_characters.h) go, the nine characters <>:"/\|?* become
// "_", white space runs one blank, then trimmed and trailing dots and blanks
// removed.
std::string clean_output_title(std::string_view title);

// The command with its fallback output renamed after `title`; unchanged when
// the output is not a fallback output. Throws RetitleError when the output's
// text does not stand as such in the command (a quote inside the argument).
std::string retitle_fallback_output(std::string_view command, const std::optional<std::string>& title);

}  // namespace vesk
