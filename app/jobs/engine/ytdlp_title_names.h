#pragma once
// yt-dlp names a download after fields of the video, through the output
// template the page writes ("%(title)s.%(ext)s"). The text fields such a
// template names lose their invisible format characters
// (app/core/invisible_characters.h) before yt-dlp makes the name: a title
// holding U+202E never names a file that shows reversed. yt-dlp's own
// "--replace-in-metadata" does it, before the file name is chosen (so the
// title written into the file's metadata is the cleaned one too).
#include <string>
#include <string_view>
#include <vector>

namespace vesk::jobs {

// The options that clean the text fields named by the output templates of a
// yt-dlp argument list ("-o", "--output", attached or not), or none when the
// templates name none.
std::vector<std::string> invisible_character_options(const std::vector<std::string>& args);

// The character class of those characters in the syntax of yt-dlp's Python
// regular expressions, ASCII only ("[\u00ad\u061c...]+").
std::string invisible_characters_pattern();

// Whether a line yt-dlp printed is its note on that replacement for a field
// that held none or is absent ("[MetadataParser] Did not find ...",
// "[MetadataParser] Video does not have a ..."): the job log leaves these out.
bool is_unneeded_replacement_note(std::string_view line);

}  // namespace vesk::jobs
