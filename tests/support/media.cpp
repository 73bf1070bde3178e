/*
 * Generates media files for tests by running the ffmpeg command line. The two make functions only
 * put together arguments for synthetic sources, so no sample files are needed; ffmpeg_generate
 * runs them and throws with ffmpeg's error output on failure.
 */
#include "tests/support/media.h"

#include <stdexcept>

#include "platform/process.h"

namespace vesk::test {

// The arguments go between the common options and the output path, which ffmpeg expects last. An
// existing file is overwritten.
void ffmpeg_generate(const std::filesystem::path& out, const std::vector<std::string>& args) {
  std::filesystem::create_directories(out.parent_path());
  std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(out.string());
  // Generous: the suite runs many of these side by side with the builds' tools.
  auto r = process::run_capture(argv, std::chrono::seconds(300));
  if (r.exit_code != 0)
    throw std::runtime_error("ffmpeg failed for " + out.string() + " (exit " + std::to_string(r.exit_code) +
                             "): " + r.err);
}

// The duration is passed with six decimals, 2.5 as 2.500000. Width and height must be even, since
// yuv420p halves both for colour.
void make_test_clip(const std::filesystem::path& out, double seconds, int width, int height, const std::string& title) {
  std::string t = std::to_string(seconds);
  std::string size = std::to_string(width) + "x" + std::to_string(height);
  // clang-format off
  ffmpeg_generate(out, {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=" + t,
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + t,
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", "-b:a", "64k", "-shortest", "-metadata", "title=" + title});
  // clang-format on
}

// The second input gives a single frame, and attached_pic marks it as the cover and not as a video
// track.
void make_song_with_cover(const std::filesystem::path& out, int seconds, int cover_width, int cover_height) {
  std::string cover = std::to_string(cover_width) + "x" + std::to_string(cover_height);
  // clang-format off
  ffmpeg_generate(out, {"-f", "lavfi", "-i", "sine=d=" + std::to_string(seconds),
                        "-f", "lavfi", "-i", "color=c=red:s=" + cover + ":d=1",
                        "-map", "0", "-map", "1", "-frames:v", "1",
                        "-c:v", "mjpeg", "-disposition:v", "attached_pic", "-c:a", "libmp3lame"});
  // clang-format on
}

}  // namespace vesk::test
