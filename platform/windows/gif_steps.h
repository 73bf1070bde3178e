#pragma once
// The GIF conversion's steps on Windows: how a step's argument text is cut
// into the tool's arguments, and the destination the finished GIF is moved to.
#include <string>
#include <string_view>
#include <vector>

namespace vesk::windows {

// The arguments of a GIF step's text: blanks (U+0020) outside double quotes
// separate them, the quotes group and are dropped, and nothing is an escape
// (a Windows path keeps its backslashes). Runs of blanks give no empty
// argument, nor does a pair of quotes with nothing between them.
std::vector<std::string> split_gif_step_args(std::string_view text);

// The destination as the final move reaches it: forward slashes become
// backslashes.
std::string gif_destination_path(std::string_view output_path);

}  // namespace vesk::windows
