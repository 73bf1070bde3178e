#pragma once
// What the ffprobe of this machine accepts. Newer releases print the stream
// groups of a file ("-show_stream_groups", where tiled HEIC/AVIF images keep
// their real size); Debian 12's 5.1 stops at once on the unknown option. The
// answer is learnt from ffprobe's own refusal, once per process and program
// file.
#include <string>
#include <string_view>

namespace vesk {

inline constexpr std::string_view kFfprobeStreamGroupsOption = "-show_stream_groups";

// False once a run of `program` has refused "-show_stream_groups".
bool ffprobe_accepts_stream_groups(const std::string& program);

// After a failed run of `program`: true when its standard error shows that
// ffprobe does not know "-show_stream_groups" ("Unrecognized option
// 'show_stream_groups'"); that is then kept and the caller runs again without.
bool note_ffprobe_stream_groups_refusal(const std::string& program, std::string_view error_output);

// Forgets every answer (tests that swap the program).
void forget_ffprobe_features();

}  // namespace vesk
