/*
 * Finds the largest edge of an image and makes fitted PNG or JPEG copies by running ffprobe and
 * ffmpeg as child processes. image_viewer_convert builds its command from
 * image_viewer_convert_args, feeds in-memory bytes through standard input and reads the result
 * from standard output. Failures come back as 0 or as nothing, and a program that can't be started
 * counts as one.
 */
#include "app/previews/image_preview_convert.h"

#include "app/core/text.h"
#include "app/info/probing/stream_probe.h"
#include "app/previews/image_sniff.h"
#include "app/tools/binaries.h"
#include "platform/process.h"

namespace vesk {

namespace {

std::optional<long long> whole_number(const std::string& text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  std::size_t used = 0;
  try {
    long long value = std::stoll(t, &used);
    // stoll stops at the first character it can't use, so "640x" gives 640 with `used` 3 of 4 and
    // is refused.
    if (used != t.size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

int image_viewer_max_edge(const std::filesystem::path& file) {
  // PNG and JPEG sizes come from the header, which saves starting ffprobe.
  if (auto size = preview_header_size(file)) return static_cast<int>(std::max(size->first, size->second));
  try {
    process::RunResult r =
        process::run_capture({resolved_binary_path("ffprobe"), "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=width,height", "-of", "csv=p=0", media_input_arg(file)},
                             std::chrono::seconds(15));
    if (r.timed_out) return 0;
    std::vector<std::string> fields;
    std::string out = trim(r.out);
    // "1920,1080" splits at index 4 into two fields. `<=` still yields one empty field for empty
    // output, which whole_number refuses, so the answer is 0.
    for (std::size_t from = 0; from <= out.size();) {
      std::size_t comma = std::min(out.find(',', from), out.size());
      fields.push_back(out.substr(from, comma - from));
      from = comma + 1;
    }
    long long largest = 0;
    for (std::size_t i = 0; i < fields.size() && i < 2; ++i) {
      auto value = whole_number(fields[i]);
      if (!value) return 0;
      largest = std::max(largest, *value);
    }
    return fields.empty() ? 0 : static_cast<int>(largest);
  } catch (const process::SpawnError&) {
    return 0;
  }
}

std::vector<std::string> image_viewer_convert_args(const ImageSource& source, const std::string& format,
                                                   const ImageViewerSourceOptions& options) {
  const std::vector<std::string>& decoder_options = options.decoder_options;
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error"};
  if (const auto* file = std::get_if<std::filesystem::path>(&source)) {
    // Only for a file: with bytes, standard input carries the image.
    args.emplace_back("-nostdin");
    if (to_lower_ascii(file->extension().string()) == ".exr") args.insert(args.end(), {"-apply_trc", "iec61966_2_1"});
    // ffmpeg applies options to the next file named, so decoder options must stand before -i.
    args.insert(args.end(), decoder_options.begin(), decoder_options.end());
    args.insert(args.end(), {"-i", media_input_arg(*file)});
  } else {
    args.insert(args.end(), decoder_options.begin(), decoder_options.end());
    args.insert(args.end(), {"-i", "pipe:0"});
  }
  const std::string n = std::to_string(kImageViewerMaxEdge);
  // min() with iw and ih never enlarges: 8192x2048 gets a 4096x2048 box and, with its shape kept,
  // becomes 4096x1024.
  std::string fit = "scale=w='min(" + n + ",iw)':h='min(" + n + ",ih)':force_original_aspect_ratio=decrease";
  // The caller's filter runs first, so a turn is done before the edges are fitted.
  args.insert(args.end(), {"-frames:v", "1", "-vf", options.filter.empty() ? fit : options.filter + "," + fit});
  if (format == "jpeg") args.insert(args.end(), {"-c:v", "mjpeg", "-q:v", "3"});
  else args.insert(args.end(), {"-pix_fmt", "rgba", "-c:v", "png", "-compression_level", "1"});
  args.insert(args.end(), {"-f", "image2pipe", "-"});
  return args;
}

std::optional<std::string> image_viewer_convert(const ImageSource& source, const std::string& format,
                                                const ImageViewerSourceOptions& options) {
  std::vector<std::string> argv = image_viewer_convert_args(source, format, options);
  argv.insert(argv.begin(), resolved_binary_path("ffmpeg"));
  std::optional<std::string> input;
  if (const auto* bytes = std::get_if<std::string>(&source)) input = *bytes;
  try {
    process::RunResult r = process::run_capture(argv, kImageViewerConvertTimeout, input);
    if (r.timed_out || r.exit_code != 0) return std::nullopt;
    const std::string_view signature = format == "jpeg" ? std::string_view("\xFF\xD8") : std::string_view("\x89PNG");
    // A zero exit code alone is not enough; the output must also begin as the chosen format does.
    if (!r.out.starts_with(signature)) return std::nullopt;
    return std::move(r.out);
  } catch (const process::SpawnError&) {
    return std::nullopt;
  }
}

}  // namespace vesk
