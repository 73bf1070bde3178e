/*
 * Recognises HEIF pictures stored as a tile grid by asking ffprobe for stream group types, and has
 * ffmpeg render such a grid into a temporary PNG. The two steps are independent; a tool failure in
 * either ends as "no grid" or as no picture, not as an exception.
 */
#include "app/image/heif_sources.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "app/core/ignore_error.h"
#include "app/core/text.h"
#include "app/tools/binaries.h"
#include "platform/process.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kProbeLimit{20};
constexpr std::chrono::seconds kRenderLimit{120};

bool non_empty_file(const fs::path& path) {
  std::error_code ec;
  // On failure file_size returns the largest value, which would pass the size test, so the error
  // code is checked last.
  return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

}  // namespace

bool is_heif_tile_grid(const fs::path& path, const FfprobeOptions& probe) {
  if (!has_heif_name(path)) return false;
  try {
    std::chrono::milliseconds limit = probe.timeout.count() > 0 ? probe.timeout : kProbeLimit;
    FfprobeOutput run = run_ffprobe(
        {probe.program, "-v", "quiet", "-show_entries", "stream_group=type", "-of", "csv=p=0", media_input_arg(path)},
        limit);
    if (run.timed_out) return false;
    std::string out = to_lower_ascii(run.out);
    // Brings both spellings to "tile grid". The replacement no longer matches "tilegrid", so
    // searching again from the same place moves on and the loop ends.
    for (size_t at = out.find("tilegrid"); at != std::string::npos; at = out.find("tilegrid", at))
      out.replace(at, 8, "tile grid");
    return out.find("tile grid") != std::string::npos;
  } catch (...) {
    ignore_error("a grid probe that cannot run means no grid");
    return false;
  }
}

std::optional<fs::path> render_heif_grid(const fs::path& source, const std::string& ffmpeg_program) {
  std::string pattern = (fs::temp_directory_path() / "vesk_heif_XXXXXX.png").string();
  // Replaces the six X in place, keeps the four characters of ".png" and creates the file, which
  // reserves the name.
  int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create the HEIF grid picture");
  ::close(fd);
  fs::path png = pattern;
  try {
    // "-y" is needed because the PNG already exists, empty; for the same reason success is judged
    // by its size as well as the exit code.
    process::RunResult run = process::run_capture({ffmpeg_program, "-v", "error", "-y", "-i", media_input_arg(source),
                                                   "-frames:v", "1", "-update", "1", "-c:v", "png", png.string()},
                                                  kRenderLimit);
    if (!run.timed_out && run.exit_code == 0 && non_empty_file(png)) return png;
  } catch (...) {
    ignore_error("a grid that cannot be rendered is converted as it is");
  }
  // Reached after a failed run and after an exception alike; the error code keeps a failed removal
  // from throwing.
  std::error_code ec;
  fs::remove(png, ec);
  return std::nullopt;
}

}  // namespace vesk
