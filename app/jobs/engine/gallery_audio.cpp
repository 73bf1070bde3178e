/*
 * Turns the videos of a gallery download into audio files when the command asks for extraction.
 * The format value is picked from the command's tokens and mapped to a file extension and an
 * ordered list of ffmpeg argument sets. Each video goes through those sets until one gives a
 * usable file. The job's cancel flag is read before each video and before each try, and a path
 * that is not converted is passed on as it came.
 */
#include "app/jobs/engine/gallery_audio.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/jobs/engine/job_engine.h"
#include "app/tools/binaries.h"
#include "platform/process.h"

namespace vesk::jobs {

namespace fs = std::filesystem;
namespace pp = process;

namespace {

// Entries are lower case and carry the dot, because they are compared with the lower-cased result
// of extension(), which keeps its dot.
constexpr const char* kVideoExtensions[] = {".mp4", ".mkv", ".webm", ".mov", ".m4v", ".flv", ".ts"};

bool is_video_file(const fs::path& path) {
  std::string ext = to_lower_ascii(path.extension().string());
  return std::any_of(std::begin(kVideoExtensions), std::end(kVideoExtensions), [&](const char* v) { return ext == v; });
}

bool contains(const std::vector<std::string>& tokens, std::string_view token) {
  return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

// The "--audio-format" value, lower-cased; "" when absent or last.
std::string audio_format_of(const std::vector<std::string>& tokens) {
  // The first occurrence decides: "--audio-format mp3 --audio-format flac" gives "mp3".
  auto it = std::find(tokens.begin(), tokens.end(), "--audio-format");
  if (it == tokens.end() || std::next(it) == tokens.end()) return "";
  return to_lower_ascii(*std::next(it));
}

bool non_empty_file(const fs::path& path) {
  std::error_code ec;
  // On an error file_size returns the largest value of its type, which would pass the test for
  // more than zero, so ec has to be checked as well.
  return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

// Runs one ffmpeg try as the job's process; true when it made a non-empty target.
bool run_try(JobEngine& engine, const std::string& ffmpeg, const fs::path& video, const AudioTry& audio_args,
             const fs::path& target) {
  pp::SpawnOptions spawn;
  // "-y" lets a later try overwrite what a failed one left at the same target, and "-vn" keeps the
  // picture stream out of the audio file.
  spawn.argv = {ffmpeg, "-v", "error", "-y", "-i", video.string(), "-vn"};
  spawn.argv.insert(spawn.argv.end(), audio_args.begin(), audio_args.end());
  spawn.argv.push_back(target.string());
  // Nobody reads this child's output, and an unread pipe could fill up and block it.
  spawn.stdout_mode = pp::Output::Null;
  spawn.stderr_mode = pp::Output::Null;
  ProcHandle child = pp::ChildProcess::spawn(spawn);
  pp::bind_to_app_lifetime(*child);
  engine.set_proc(child);  // stopped at once while the job is paused
  return child->wait() == 0 && non_empty_file(target);
}

}  // namespace

AudioTarget audio_target_for(const std::string& format) {
  static const std::map<std::string, AudioTarget> table = {
      {"mp3", {"mp3", {{"-c:a", "libmp3lame", "-q:a", "2"}}}},
      {"opus", {"opus", {{"-c:a", "libopus"}}}},
      {"flac", {"flac", {{"-c:a", "flac"}}}},
      {"wav", {"wav", {{"-c:a", "pcm_s16le"}}}},
      {"ogg", {"ogg", {{"-c:a", "libvorbis"}}}},
      {"vorbis", {"ogg", {{"-c:a", "libvorbis"}}}},
  };
  // "" becomes "m4a", which has no table entry, so it gets the two tries below; "vorbis" has one
  // and gives an ".ogg" file.
  std::string name = format.empty() || format == "best" ? "m4a" : format;
  if (auto it = table.find(name); it != table.end()) return it->second;
  // Copying loses no quality but fails when the target container does not take the source's codec;
  // the AAC encode is there for that case.
  return {name, {{"-c:a", "copy"}, {"-c:a", "aac", "-b:a", "192k"}}};
}

std::vector<std::string> split_command_text(std::string_view text) {
  // The quoted form comes first in the pattern, so `-o "my dir/a.mp4"` gives two tokens, "-o" and
  // "my dir/a.mp4", instead of breaking at the blank.
  static const Regex token(std::string(R"("[^"]*"|)").append(kRegexNonSpace).append("+"));
  std::vector<std::string> tokens;
  for (const RegexMatch& m : token.find_all(text)) {
    std::string_view t = m.view();
    size_t b = t.find_first_not_of('"');
    // A token of quotes only stays in the list as an empty string, so an option followed by ""
    // still has a value after it.
    tokens.emplace_back(b == std::string_view::npos ? std::string_view()
                                                    : t.substr(b, t.find_last_not_of('"') - b + 1));
  }
  return tokens;
}

std::vector<std::string> gallery_files_to_audio(JobEngine& engine, const std::vector<std::string>& files,
                                                const std::vector<std::string>& cmd) {
  if (!contains(cmd, "-x") && !contains(cmd, "--extract-audio")) return files;
  AudioTarget target_format = audio_target_for(audio_format_of(cmd));
  const std::string ffmpeg = get_binary_path("ffmpeg");

  std::vector<std::string> out;
  out.reserve(files.size());
  for (const std::string& file : files) {
    fs::path video(file);
    if (!is_video_file(video) || engine.record().cancel_requested()) {
      out.push_back(file);
      continue;
    }
    fs::path target = fs::path(video).replace_extension(target_format.extension);
    bool converted = false;
    for (const AudioTry& audio_args : target_format.tries) {
      // A cancel can end the running ffmpeg, which looks like a failed try; without this test the
      // next try would start.
      if (engine.record().cancel_requested()) break;
      if ((converted = run_try(engine, ffmpeg, video, audio_args, target))) break;
    }
    if (converted) {
      std::error_code ec;
      // The video is deleted only after its audio file was found non-empty. A failed deletion is
      // ignored, and the audio file is listed all the same.
      fs::remove(video, ec);
      engine.js_append_log("[Gallery Fallback] Audio extracted: " + target.filename().string());
      out.push_back(target.string());
    } else {
      engine.js_append_log("[Gallery Fallback] Audio extraction failed, keeping " + video.filename().string());
      out.push_back(file);
    }
  }
  return out;
}

std::vector<std::string> gallery_files_to_audio(JobEngine& engine, const std::vector<std::string>& files,
                                                std::string_view cmd_text) {
  return gallery_files_to_audio(engine, files, split_command_text(cmd_text));
}

}  // namespace vesk::jobs
