/*
 * Takes one GIF job from raw parameters to its result. run_gif_conversion claims the job, parses
 * the parameters and hands them to a GifConversion, which probes the source, settles the tier,
 * renders through the pipeline or the size search, and reports on the file. Each outcome travels
 * back as an Ending, and run_gif_conversion alone turns it into the completion event. The stages
 * share tier_, duration_ and source_, so their order matters: later ones read what earlier ones
 * filled in or rewrote.
 */
#include "app/gif/gif_conversion.h"

#include <charconv>
#include <cmath>
#include <future>
#include <system_error>
#include <utility>
#include <vector>

#include "app/core/file_kind_checks.h"
#include "app/core/number_text.h"
#include "app/core/private_temp.h"
#include "app/gif/gif_params.h"
#include "app/gif/gif_probe.h"
#include "app/info/probing/stream_probe.h"
#include "platform/process.h"

namespace vesk::gif {

namespace fs = std::filesystem;

namespace {

constexpr double kMb = 1048576.0;
constexpr double kGb = 1073741824.0;
constexpr double kDefaultAspect = 16.0 / 9.0;

Json cancelled_result() { return Json{{"ok", false}, {"error", "Cancelled by user"}, {"cancelled", true}}; }

// The end of a conversion: the completion event to send (none for a cancel)
// and the command's result. (bugprone-exception-escape is a false positive on
// the implicit default constructor: the null Json it makes cannot throw.)
// NOLINTNEXTLINE(bugprone-exception-escape)
struct Ending {
  std::optional<int> code;
  Json result;
};

// The log gets the prefixed line and the result the bare error; the completion event is left to
// the caller, so a failure is not announced twice.
Ending failed(jobs::JobEngine& jobs, const std::string& line, const std::string& error) {
  jobs.js_append_log(line);
  return {-1, Json{{"ok", false}, {"error", error}}};
}

// Reads parameters that may have failed their check, so a non-object, a missing key or a value
// that is not a string gives "" and does not throw.
std::string raw_text(const Json& params, const char* key) {
  if (!params.is_object()) return "";
  auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : "";
}

class GifConversion {
 public:
  GifConversion(jobs::JobEngine& jobs, const GifParams& p, ProgressScale scale, const GifServices& services)
      : jobs_(jobs), p_(p), run_(jobs, scale), services_(services) {}

  Ending run() {
    if (std::optional<std::string> refusal = non_regular_input_refusal(p_.input_path))
      return failed(jobs_, "[GIF] ERROR: " + *refusal, *refusal);
    // An exception from probing or rendering becomes an ordinary failed Ending here; if it
    // escaped, run_gif_conversion would never send the completion event.
    try {
      PrivateTempDir temp("vesk_gif_");  // everything a tool writes, removed on every ending
      source_.params = &p_;
      source_.input_arg = media_input_arg(p_.input_path);
      source_.palette_per_frame = palette_per_frame_;
      source_.palette_file = temp.path() / "vesk_palette.png";
      source_.temp_gif_file = temp.path() / "vesk_temp.gif";
      source_.opt_gif_file = temp.path() / "vesk_opt.gif";
      temp_dir_ = temp.path();
      return convert();
    } catch (const std::exception& e) {
      return failed(jobs_, std::string("[GIF] ERROR: ") + e.what(), e.what());
    }
  }

  // Both setters count only before run(), which copies the flag into source_.
  void ignore_palette_per_frame() { palette_per_frame_ = false; }
  void set_palette_per_frame(bool v) { palette_per_frame_ = v; }

 private:
  void probe_source() {
    // Zero stands for an unknown length throughout the class; here it makes the source be asked
    // for its own.
    duration_ = clip_length(p_.clip_args).value_or(0);
    // The source's length and its picture are two ffprobe runs: side by side
    // when a thread can be had (each costs ffprobe's start-up).
    std::future<double> whole_length;
    if (duration_ <= 0) {
      try {
        whole_length = std::async(std::launch::async, [path = p_.input_path] { return get_video_duration(path); });
      } catch (const std::system_error&) {
        whole_length = {};  // no thread: asked below, in turn
      }
    }
    std::optional<VideoDimensions> d = get_video_dimensions(p_.input_path);
    if (duration_ <= 0) {
      // A clip cut from a later start lasts what remains of the source.
      double whole = whole_length.valid() ? whole_length.get() : get_video_duration(p_.input_path);
      // With a 60 s source, a start at 45 leaves 15 s. A start at 70 would give -10 and is held at
      // 0, which the later steps treat as unknown.
      duration_ = whole > 0 ? std::max(0.0, whole - clip_start(p_.clip_args)) : 0;
    }
    if (d) {
      src_width_ = d->width;
      src_height_ = d->height;
      if (d->fps > 0) src_fps_ = d->fps;
    }
    // The crop is given as fractions of the picture: 1920 × 0.333 = 639.36 is cut to 639. The
    // floor of 1 keeps a tiny crop from giving a zero side, by which memory_refusal would divide.
    if (p_.crop && src_width_ && src_height_) {
      src_width_ = std::max(1, static_cast<int>(*src_width_ * p_.crop->width));
      src_height_ = std::max(1, static_cast<int>(*src_height_ * p_.crop->height));
    }
    // Decided after the crop, since a crop can turn a wide picture into a tall one. From here
    // src_width_ is the long side and src_height_ the short one: 1080x1920 is kept as 1920 and
    // 1080 with portrait set.
    source_.portrait = src_width_ && src_height_ && *src_height_ > *src_width_;
    if (source_.portrait) std::swap(src_width_, src_height_);
    if (services_.color_tags_fix) source_.color_fix = services_.color_tags_fix(p_.input_path);
    if (!source_.color_fix.empty())
      jobs_.js_append_log("[Color tags] The source has invalid color tags - ignoring them so it can be converted.");
  }

  // The refusal of a reversal that would not fit in memory, if any.
  std::optional<std::string> memory_refusal() const {
    // Forward play is not checked, and without a known length there is nothing to estimate from.
    if (p_.direction == "forward" || duration_ <= 0) return std::nullopt;
    double ratio = src_width_ && src_height_ ? static_cast<double>(*src_width_) / *src_height_ : kDefaultAspect;
    double needed = gif_reverse_memory_bytes(duration_, p_.speed, tier_.fps, tier_.height, ratio);
    auto query = services_.available_memory ? services_.available_memory : process::available_memory_bytes;
    std::optional<unsigned long long> available = query();
    if (!available) return std::nullopt;
    // Only a share of the free memory may be used: with 8 GB available and a share of 0.7, 5.6 GB
    // is allowed, so a need of 6 GB is refused.
    double allowed = static_cast<double>(*available) * kGifReverseRamShare;
    if (needed <= allowed) return std::nullopt;
    return "Not enough memory to play this GIF " + p_.direction + " (" + fixed_decimal(needed / kGb, 1) +
           " GB needed, " + fixed_decimal(allowed / kGb, 1) +
           " GB free). Shorten the clip or lower the resolution or FPS.";
  }

  Ending convert() {
    probe_source();
    tier_ = GifTier{p_.fps, p_.height, p_.colors, p_.lossy};
    // A height of zero or less means the source's own, in its short side after the crop, or 480
    // when the probe found none.
    if (tier_.height <= 0) tier_.height = src_height_ && *src_height_ > 0 ? *src_height_ : 480;
    if (tier_.fps <= 0) tier_.fps = src_fps_.value_or(15);
    // Frames above the source's rate repeat pictures it never had; a huge
    // value would only make ffmpeg duplicate frames for ever.
    if (src_fps_ && *src_fps_ > 0 && tier_.fps > *src_fps_) tier_.fps = *src_fps_;
    // Copied after the defaults and the frame rate cap, so the report does not list those as
    // optimizations: 60 fps asked of a 30 fps source is already 30 here.
    GifTier original = tier_;
    // Has to come before duration_ is rewritten below, because the estimate is given the source's
    // length and the speed separately.
    if (std::optional<std::string> refusal = memory_refusal()) return failed(jobs_, "[ERROR] " + *refusal, *refusal);
    if (duration_ > 0 && (p_.speed != 1.0 || p_.direction == "boomerang"))
      duration_ = gif_output_duration(duration_, p_.speed, p_.direction);

    // With an unknown length a size limit does not start the search: the plain pipeline runs, and
    // the limit is only compared with the result in report.
    if (p_.size_limit_mb > 0 && duration_ > 0) {
      if (!services_.size_search)
        return failed(jobs_, std::string("[GIF] ERROR: ") + kSizeLimitNotAvailable, kSizeLimitNotAvailable);
      // tier_ goes in by reference, so the tier the search settles on is the one report compares
      // with original.
      GifSizeSearchContext context{run_, source_, tier_, original, duration_, src_width_, src_height_, temp_dir_};
      GifSizeSearchOutcome out = services_.size_search(context);
      switch (out.end) {
        case GifSizeSearchOutcome::End::Delivered: break;
        case GifSizeSearchOutcome::End::Cancelled: return {std::nullopt, cancelled_result()};
        case GifSizeSearchOutcome::End::NothingProduced:
          return failed(jobs_, "[GIF] ERROR: aucun encodage n'a pu être produit", "GIF encoding failed");
        case GifSizeSearchOutcome::End::MoveFailed: return failed(jobs_, "[GIF] ERROR: " + out.error, out.error);
      }
    } else {
      StepOutcome r = build_and_run_pipeline(run_, source_, tier_, duration_);
      if (!r.ok) {
        // Asked before the error is used, so that a pipeline that failed under a cancel ends as
        // cancelled, with no code, and not as an error.
        if (jobs_.record().cancel_requested()) return {std::nullopt, cancelled_result()};
        return failed(jobs_, "[GIF] ERROR: " + r.error, r.error);
      }
    }
    return report(original);
  }

  Ending report(const GifTier& original) {
    // The file is looked up on disk even after a successful render. The error_code forms turn a
    // missing file into this method's own message instead of an exception.
    std::error_code ec;
    auto bytes = fs::file_size(p_.output_path, ec);
    if (ec || !fs::is_regular_file(p_.output_path, ec)) {
      std::string error = "The GIF was not written to " + p_.output_path;
      return failed(jobs_, "[GIF] ERROR: " + error, error);
    }
    // The page learns where the GIF is (a link's GIF is named by the pipeline).
    jobs_.call_react_callback("onOutputDetected", {p_.output_path});
    double final_mb = static_cast<double>(bytes) / kMb;
    std::string size = fixed_decimal(final_mb, 2);
    jobs_.js_append_log("[GIF] Final size: " + size + " MB");
    if (p_.size_limit_mb > 0) {
      std::string limit = limit_text(p_.size_limit_mb);
      // The unrounded size is compared, so 10.004 MB against a limit of 10 gets the warning
      // although it prints as 10.00. Missing the target is still a success.
      jobs_.js_append_log(final_mb <= p_.size_limit_mb
                              ? "[GIF] Target met: " + size + " MB <= " + limit + " MB ✓"
                              : "[GIF] Warning: Final size " + size + " MB > target " + limit + " MB");
    }
    std::vector<std::string> changes;
    // Adds an entry only for a value that moved, such as "resolution: 480p→360p"; with none, the
    // summary line is left out.
    auto note = [&](const char* what, int before, int after, const char* unit) {
      if (before != after)
        changes.push_back(std::string(what) + std::to_string(before) + unit + "→" + std::to_string(after) + unit);
    };
    note("fps: ", original.fps, tier_.fps, "");
    note("resolution: ", original.height, tier_.height, "p");
    note("colors: ", original.colors, tier_.colors, "");
    note("lossy: ", original.lossy, tier_.lossy, "");
    if (!changes.empty()) {
      std::string line = "[GIF] Applied optimizations: ";
      for (size_t i = 0; i < changes.size(); ++i) line += (i ? ", " : "") + changes[i];
      jobs_.js_append_log(line);
    }
    jobs_.js_append_log("[GIF] Conversion complete!");
    return {0, Json{{"ok", true}}};
  }

  jobs::JobEngine& jobs_;
  // Refers to the caller's parameters, which must outlive this object; source_ also keeps a
  // pointer to them.
  const GifParams& p_;
  GifStepRunner run_;
  const GifServices& services_;
  bool palette_per_frame_ = false;
  GifRenderSource source_;
  // Names a folder that exists only while run() is executing.
  fs::path temp_dir_;
  GifTier tier_;
  // In seconds: the source clip's length after probe_source, then the output's length once convert
  // has applied speed and direction.
  double duration_ = 0;
  std::optional<int> src_width_, src_height_, src_fps_;
};

}  // namespace

std::string limit_text(double mb) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, mb);
  std::string text(buf, res.ptr);
  // 10 comes out as "10" and gets ".0", while 2.5 stays as it is. The letters catch exponents, inf
  // and nan, which must not get a suffix.
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

Json run_gif_conversion(jobs::JobEngine& jobs, const Json& gif_params, ProgressScale range, const GifServices& services,
                        bool job_begun) {
  if (jobs.state().worker_busy) return jobs::JobEngine::busy_refusal();
  // A caller that already holds the job skips the claim, which would otherwise be tried a second
  // time. Past this line the job is begun, so failures must run down to the end of the function
  // and not return early.
  if (!job_begun && !jobs.try_begin_job()) return jobs::JobEngine::busy_refusal();

  // Read and checked before the job's start is logged: a refused value still
  // ends the job with exactly one completion.
  std::optional<GifParams> params;
  std::string refusal;
  try {
    params = read_gif_params(gif_params);
  } catch (const std::exception& e) {
    refusal = e.what();
  }
  std::optional<double> started = jobs.job_started_at();
  // A job that already has a start time gets no second start line. The text uses the raw
  // parameters because the checked ones may not exist.
  if (!started || *started == 0)
    jobs.log_job_start("gif " + raw_text(gif_params, "input_path") + " -> " + raw_text(gif_params, "output_path"));

  Ending end;
  if (!params) {
    end = failed(jobs, "[GIF] ERROR: " + refusal, refusal);
  } else {
    GifConversion conversion(jobs, *params, range, services);
    conversion.set_palette_per_frame(params->palette_per_frame);
    // Must follow the setter above, which would otherwise switch the flag back on.
    if (params->palette_per_frame && params->size_limit_mb > 0) {
      conversion.ignore_palette_per_frame();
      jobs.js_append_log("[GIF] Per-frame palette ignored: a size limit is set.");
    }
    end = conversion.run();
  }
  if (end.code) jobs.js_download_finished_unless_cancelled(*end.code);
  return end.result;
}

}  // namespace vesk::gif
