#pragma once
// The audio step of a gallery download: when the job's yt-dlp command asked
// for audio only ("-x"), the post's videos become audio files in the format
// named by "--audio-format" (made with ffmpeg, one try after another), and
// each converted video is deleted; images stay as they are.
#include <string>
#include <string_view>
#include <vector>

namespace vesk::jobs {

class JobEngine;

// One try of a conversion: ffmpeg's audio arguments.
using AudioTry = std::vector<std::string>;

// The tries and the file extension for an "--audio-format" value (lower
// case; "" and "best" mean "m4a"). Any format outside the table first copies
// the audio stream, then encodes AAC at 192k.
struct AudioTarget {
  std::string extension;
  std::vector<AudioTry> tries;
};
AudioTarget audio_target_for(const std::string& format);

// The tokens of a command written as one text: a double-quoted run (white
// space kept) or a run of non-blank characters, each without the double
// quotes at its ends.
std::vector<std::string> split_command_text(std::string_view text);

// `files` with each video replaced by the audio file made from it, in order;
// `files` unchanged when `cmd` holds neither "-x" nor "--extract-audio". Each
// ffmpeg run is the job's current process (cancel, pause and resume reach
// it); after a cancel no further run starts. A video whose every try failed
// stays in the list. Throws when ffmpeg cannot be started.
std::vector<std::string> gallery_files_to_audio(JobEngine& engine, const std::vector<std::string>& files,
                                                const std::vector<std::string>& cmd);
std::vector<std::string> gallery_files_to_audio(JobEngine& engine, const std::vector<std::string>& files,
                                                std::string_view cmd_text);

}  // namespace vesk::jobs
