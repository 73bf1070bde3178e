#pragma once
// Where the external tools are.
#include <string>

namespace vesk {

// The path of an external tool by name ("yt-dlp", "gallery-dl", "ffmpeg",
// "ffprobe", "gifsicle", the JavaScript runtime). Never empty: a tool that is
// not found anywhere is returned as its bare name, left to PATH at launch.
std::string get_binary_path(const std::string& name);

}  // namespace vesk
