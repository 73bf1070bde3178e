/*
 * Runs one conversion job from its request to its result. ConversionRun checks the request,
 * prepares the frame settings once, then lets several worker threads take files in list order.
 * Each file is converted into a staging file and moved to its final name only after ffmpeg
 * succeeded. The workers share the queue position, the stop flag, the first error, the running
 * children and the finished outputs under one mutex. When they have all been joined, finish()
 * turns that state into the job's completion and the returned JSON.
 */
#include "app/image/image_conversion.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core/file_kind_checks.h"
#include "app/core/ignore_error.h"
#include "app/core/number_text.h"
#include "app/core/threads.h"
#include "app/core/unicode_text.h"
#include "app/image/child_watchdog.h"
#include "app/image/drawbox_fill.h"
#include "app/image/frame_crop.h"
#include "app/image/frame_export.h"
#include "app/image/heif_sources.h"
#include "app/image/image_base_filters.h"
#include "app/image/image_containers.h"
#include "app/image/image_options.h"
#include "app/image/image_outputs.h"
#include "app/image/image_params.h"
#include "app/image/image_probes.h"
#include "app/info/probing/hdr_tone_map.h"
#include "app/jobs/engine/gallery_fallback.h"
#include "app/tools/binaries.h"
#include "app/tools/output_decoding.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

std::string name_of(const fs::path& path) { return path.filename().string(); }

// What one run owns until it ends: the fetched sources' folder, the HEIF
// pictures made for it, the player's frame path. Removed in every outcome.
struct RunFiles {
  std::optional<fs::path> cleanup_temp_dir;
  std::optional<fs::path> hdr_png;
  std::mutex mutex;
  std::vector<fs::path> heif_grids;  // guarded by mutex
  std::vector<DecodedHeif> decoded;  // guarded by mutex

  // The error_code overload of remove keeps a file that is already gone, or cannot be deleted,
  // from throwing out of the destructor.
  ~RunFiles() {
    if (cleanup_temp_dir) jobs::cleanup_temp_dir_silent(cleanup_temp_dir->string());
    std::error_code ec;
    for (const fs::path& grid : heif_grids) fs::remove(grid, ec);
    if (hdr_png) fs::remove(*hdr_png, ec);
  }
};

// One object serves one run() call. It holds references to the engine, the request and the tools,
// so they must outlive it; the worker threads use its members directly and are joined before run()
// returns.
class ConversionRun {
 public:
  ConversionRun(jobs::JobEngine& jobs, const ImageConversionRequest& request, const ImageConversionTools& tools)
      : jobs_(jobs),
        request_(request),
        tools_(tools),
        ffmpeg_(tools.ffmpeg.empty() ? resolved_binary_path("ffmpeg") : tools.ffmpeg),
        p_(read_image_params(request.params)) {
    files_.cleanup_temp_dir = request.cleanup_temp_dir;
  }

  // Each return goes through refuse() or finish(), and both report the end of the job, so a new
  // early exit must use refuse() as well or the job would stay open.
  Json run() {
    prepare_frame();
    bool automatic = p_.container.empty() || p_.container == "auto";
    // A named container has one spec for the whole run, built here and copied into each job. With
    // "auto" or no name it stays empty and take_next() builds a spec per file.
    if (!automatic) fixed_spec_ = container_spec(p_.container, request_.params);
    if (!automatic && !fixed_spec_) {
      jobs_.js_append_log("[Image] Unsupported container: " + p_.container);
      return refuse("Unsupported image container: " + p_.container);
    }
    if (p_.input_paths.empty()) {
      jobs_.js_append_log("[Image] No source file to convert.");
      return refuse("No source file");
    }
    // An exact output path can name just one file. With several sources it is dropped, and this
    // must precede the choice of folder below, which would otherwise take its parent.
    if (p_.input_paths.size() != 1) p_.output_path.reset();
    fs::path folder = p_.output_path ? fs::path(*p_.output_path).parent_path() : fs::path(p_.output_dir);
    std::error_code ec;
    fs::create_directories(folder, ec);
    // An output path such as "a.png" has no parent folder, so it is refused here rather than
    // written to the working directory.
    if (ec || folder.empty()) {
      std::string error = ec ? ec.message() : "No output folder";
      jobs_.js_append_log("[Image] ERROR creating output dir: " + error);
      return refuse(error);
    }
    // create_directories succeeds on a folder that already exists, writable or not, so trouble
    // with using it can first show here. Catching it locally gives an error that names the folder.
    try {
      outputs_.emplace(folder);
    } catch (const fs::filesystem_error& e) {
      std::string error = "Cannot write to " + folder.string() + ": " + e.code().message();
      jobs_.js_append_log("[Image] ERROR creating output dir: " + error);
      return refuse(error);
    }
    convert_all();
    return finish();
  }

 private:
  // What a worker needs for one file, filled under the lock by take_next() and then used by that
  // worker alone. ffmpeg writes to staging, and output is the final name.
  struct FileJob {
    size_t index = 0;
    fs::path source;
    std::string container;
    ContainerSpec spec;
    fs::path output;
    fs::path staging;
  };

  Json refuse(const std::string& error) {
    jobs_.js_download_finished_unless_cancelled(-1);
    return Json{{"ok", false}, {"error", error}};
  }

  // Runs before any worker starts. From then on frame_ is only read, which is why the workers use
  // it without the lock. Without a frame time, nothing but that empty time is set.
  void prepare_frame() {
    frame_.frame_time = p_.frame_time;
    if (!p_.frame_time) return;
    std::optional<fs::path> first;
    // Only a regular file is probed (a FIFO would hold ffprobe for ever); any
    // other input is refused when its turn comes.
    std::error_code ec;
    if (!p_.input_paths.empty() && fs::is_regular_file(p_.input_paths.front(), ec))
      first = fs::path(p_.input_paths.front());
    // The tone mapping and the pixel correction come from the first input and are applied to the
    // whole run; other inputs are not probed for them.
    frame_.hdr_chain = hdr_tone_map_chain_cached(first, tools_.probe);
    if (first) frame_.pixel_fix = non_square_pixel_fix(*first, tools_.probe);
    if (auto zone = frame_crop_value(p_.crop)) frame_.crop = frame_crop_filter(*zone);
    if (frame_.hdr_chain && first) {
      auto now = std::chrono::system_clock::now().time_since_epoch();
      // The process id and a nanosecond clock keep the name apart from those of other runs. It is
      // stored before rendering, so the destructor also removes a partly written picture.
      files_.hdr_png = fs::temp_directory_path() /
                       ("vesk_hdr_" + std::to_string(::getpid()) + "_" +
                        std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + ".png");
      jobs_.js_append_log("[Image] HDR source: rendering the frame with the player engine (mpv)...");
      if (!render_frame_like_player(*first, *p_.frame_time, *files_.hdr_png))
        jobs_.js_append_log("[Image] Player engine unavailable - falling back to ffmpeg tone mapping.");
    }
  }

  // The next file's container, output and log line, in list order; nullopt
  // once every file is taken or the run stops.
  std::optional<FileJob> take_next() {
    // The lock covers the naming as well as the counter. Output names are thus chosen one at a
    // time in list order, and two sources with the same stem do not choose at the same moment.
    std::lock_guard lock(mutex_);
    if (stop_ || next_ >= p_.input_paths.size()) return std::nullopt;
    FileJob job;
    job.index = next_++;
    job.source = p_.input_paths[job.index];
    if (fixed_spec_) {
      job.container = p_.container;
      job.spec = *fixed_spec_;
    } else {
      job.container = auto_image_container(job.source);
      // Dereferenced without a check because auto_image_container() returns a name from its table
      // or "png", and container_spec() knows all of those. A name added to that table needs a spec
      // too.
      job.spec = *container_spec(job.container, request_.params);
      jobs_.js_append_log("[Image] Auto: " + name_of(job.source) + " -> " + job.container);
    }
    std::optional<fs::path> exact;
    if (p_.output_path) exact = fs::path(*p_.output_path);
    // Without a requested stem the source's own is used: "photo.heic" converted to jpeg asks for
    // "photo" with ".jpg".
    job.output = outputs_->choose(exact, p_.output_stem.value_or(job.source.stem().string()), job.spec.ext);
    job.staging = outputs_->staging(job.index, job.spec.ext);
    jobs_.js_append_log("[Image] Converting " + std::to_string(job.index + 1) + "/" +
                        std::to_string(p_.input_paths.size()) + ": " + name_of(job.source) + " -> " +
                        name_of(job.output));
    return job;
  }

  // The input ffmpeg reads for a source: a HEIF made readable, or the source.
  fs::path readable_input(const fs::path& source) {
    // A tile grid is rendered with ffmpeg, and other files with a HEIF name go through
    // decode_heif(). If either gives nothing, the source itself is returned and ffmpeg's own
    // result decides.
    if (is_heif_tile_grid(source, tools_.probe)) {
      if (std::optional<fs::path> grid = render_heif_grid(source, ffmpeg_)) {
        std::lock_guard lock(files_.mutex);
        files_.heif_grids.push_back(*grid);
        return *grid;
      }
    } else if (has_heif_name(source)) {
      if (std::optional<DecodedHeif> decoded = decode_heif(source)) {
        fs::path png = decoded->png;
        // Locked only now, so the slow decoding of one file does not hold up the others. The path
        // was copied out first because the record is moved into the list, where it is kept until
        // the run ends.
        std::lock_guard lock(files_.mutex);
        files_.decoded.push_back(std::move(*decoded));
        return png;
      }
    }
    return source;
  }

  // Builds the command from the inside out: encoder options, base edits, frame settings, then late
  // output options. Each insertion counts on the staging path being last, so nothing may be
  // appended after it.
  std::vector<std::string> ffmpeg_args(const FileJob& job, const fs::path& input) const {
    Json settings = validated_image_params(job.container, request_.params);
    std::optional<ImageSize> size;
    // The size is probed just for the two containers whose steps here use it, which spares the
    // others an extra look at the file.
    if (job.container == "webp" || job.container == "jpeg2000") size = image_source_size(input, tools_.probe);
    bool alpha = image_source_has_alpha(input, tools_.probe);
    BackgroundFill fill = alpha && ffmpeg_fills_alpha_with_drawbox_replace(ffmpeg_) ? BackgroundFill::DrawboxReplace
                                                                                    : BackgroundFill::OpaqueCopy;
    std::optional<std::string> base = image_base_filters(settings, job.container, alpha, size, fill);
    ImageArgs args =
        with_frame(merge_image_filters(job.spec.build_args(media_input_arg(input), job.staging.string()), base), frame_,
                   tools_.probe);
    if (job.container == "jpeg2000" && size) {
      ImageSize out = image_output_size(settings, size->width, size->height);
      // Judged on the size after the edits, since a crop or scale can shrink the picture. An
      // output of 300x20 gives 5 levels and passes "-numresolution 5"; 640x480 reaches the cap of
      // 6 and the option is left out.
      int levels = jpeg2000_numresolution(out.width, out.height);
      if (levels < kJpeg2000MaxResolutions) insert_before_output(args, {"-numresolution", std::to_string(levels)});
    }
    // An animated or video source would yield many pictures, so ffmpeg stops after one. "-update"
    // lets its image writer accept a file name without a number pattern.
    insert_before_output(args, {"-update", "1", "-frames:v", "1"});
    args.insert(args.begin(), ffmpeg_);
    return args;
  }

  // The running children, shown to the job as its child and its side-by-side runs.
  void publish_children() {
    // Call with mutex_ held. The oldest child is shown as the job's process and the rest as side
    // runs: when A of A, B, C ends, B moves to the front and C alone stays beside it.
    jobs_.set_proc(running_.empty() ? nullptr : running_.front());
    jobs_.set_gif_trials(running_.size() > 1 ? std::vector<jobs::ProcHandle>(running_.begin() + 1, running_.end())
                                             : std::vector<jobs::ProcHandle>{});
  }

  // Runs ffmpeg to its end: its exit code (-1 when the watchdog killed it).
  int run_ffmpeg(const std::vector<std::string>& argv, const fs::path& output) {
    process::SpawnOptions spawn;
    spawn.argv = argv;
    // ffmpeg logs to stderr. Sending it into stdout leaves a single pipe to drain, so the child
    // cannot block on a second one that nobody reads.
    spawn.stderr_mode = process::Output::ToStdout;
    jobs::ProcHandle child = process::ChildProcess::spawn(spawn);
    process::bind_to_app_lifetime(*child);
    {
      std::lock_guard lock(mutex_);
      running_.push_back(child);
      publish_children();
    }
    if (jobs_.neighbours.record_run_command) {
      // A failing recorder must not end the conversion: the child is already running and
      // registered, and an exception here would skip the wait and the removal below.
      try {
        jobs_.neighbours.record_run_command(argv);
      } catch (...) {
        ignore_error("the command record is a diagnostic: the run goes on without it");
      }
    }
    int code = -1;
    bool timed_out = false;
    {
      ChildWatchdog watchdog(child, tools_.ffmpeg_limit);
      SubprocessLines lines(child->stdout_fd());
      // Reads until the child closes its output, and only then waits for it. Waiting first could
      // hang, with the child stuck on a full pipe.
      while (std::optional<std::string> line = lines.next()) {
        std::string text = trim_unicode_end(*line);
        if (!text.empty()) jobs_.js_append_log(text);
      }
      child->close_stdout();
      code = child->wait();
      // Asked after wait(), when the outcome is settled, and while the watchdog still exists, as
      // it is gone at the end of this block.
      timed_out = watchdog.fired();
    }
    {
      std::lock_guard lock(mutex_);
      running_.erase(std::find(running_.begin(), running_.end(), child));
      publish_children();
    }
    if (timed_out) {
      jobs_.js_append_log("[Image] " + name_of(output) + " timed out after 10 minutes");
      // A killed child may report some other code, so the timeout is given one fixed failure
      // value.
      code = -1;
    }
    return code;
  }

  // One file from its input to its placed output; the error text, or "".
  std::string convert(const FileJob& job) {
    // Works without the lock except to record its result, so files convert side by side. The
    // checks run in the order in which a later one relies on an earlier one.
    std::error_code ec;
    if (!fs::is_regular_file(job.source, ec)) return name_of(job.source) + " is not a file";
    fs::path input = readable_input(job.source);
    int code = run_ffmpeg(ffmpeg_args(job, input), job.output);
    // Comes before the exit code check: a child killed by a cancel or by another file's failure
    // also exits with an error, which is not this file's own. The empty text means no new error.
    if (jobs_.record().cancel_requested() || stopped()) return "";
    if (code != 0) return "ffmpeg failed on " + name_of(job.source) + " (code " + std::to_string(code) + ")";
    // ffmpeg can exit with 0 and write nothing, for instance when the frame time lies past the
    // end. The final test of ec catches a failed size query, which returns a huge number and not
    // 0.
    if (!fs::is_regular_file(job.staging, ec) || fs::file_size(job.staging, ec) == 0 || ec) {
      if (p_.frame_time)
        return "No frame at " + fixed_decimal(*p_.frame_time, 3) + " s in " + name_of(job.source) + " (past the end?)";
      return "ffmpeg wrote no file for " + name_of(job.source);
    }
    if (std::optional<std::string> refusal = non_regular_destination_refusal(job.output))
      return "Cannot write " + name_of(job.output) + ": " + *refusal;
    try {
      // Reached only with a complete staging file, so a failed conversion leaves an existing file
      // of that name as it was.
      ImageOutputs::place(job.staging, job.output);
    } catch (const fs::filesystem_error& e) {
      return "Cannot write " + name_of(job.output) + ": " + e.code().message();
    }
    std::lock_guard lock(mutex_);
    // Workers finish in any order, so the list index is kept with the path for finish() to sort
    // by. The size of this list also drives the progress: 1 of 4 files done passes 25 to
    // outer_scale().
    outputs_done_.emplace_back(job.index, job.output.string());
    jobs_.call_react_callback(
        "onProgress", {outer_scale(request_.progress_range, static_cast<double>(outputs_done_.size()) /
                                                                static_cast<double>(p_.input_paths.size()) * 100),
                       "", ""});
    return "";
  }

  // Later files are not attempted, and files still converting beside the one
  // that failed are stopped: nothing is placed once the run has failed.
  void stop_with(const std::string& error) {
    std::lock_guard lock(mutex_);
    // The first error is the one reported; a later one from another worker is neither stored nor
    // logged.
    if (!error.empty() && error_.empty()) {
      error_ = error;
      jobs_.js_append_log("[Image] ERROR: " + error + " -- stopping.");
    }
    stop_ = true;
    // Killing under the lock keeps the list from changing meanwhile. A worker whose child dies
    // finds stop_ set in convert() and returns without an error.
    for (const jobs::ProcHandle& child : running_) child->kill();
  }

  bool stopped() {
    std::lock_guard lock(mutex_);
    return stop_;
  }

  void worker() {
    while (std::optional<FileJob> job = take_next()) {
      std::string error;
      try {
        // finish() learns of failures through error_ alone, so an exception is recorded there as
        // well, unless an earlier error is already stored.
        error = convert(*job);
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex_);
        if (error_.empty()) {
          error_ = e.what();
          jobs_.js_append_log(std::string("[Image] ERROR: ") + e.what());
        }
        stop_ = true;
        return;
      }
      if (!error.empty()) stop_with(error);
      // A cancelled file returns no error text, so the flag has to be set here to keep the workers
      // from taking further files.
      if (jobs_.record().cancel_requested()) {
        std::lock_guard lock(mutex_);
        stop_ = true;
      }
    }
  }

  void convert_all() {
    unsigned slots = tools_.parallel != 0 ? tools_.parallel : std::max(1u, process::processor_count());
    // No more workers than files: 3 files on 8 processors give 3, made up of two helpers and the
    // calling thread, which is why the loop below starts at 1.
    size_t count = std::min<size_t>(slots, p_.input_paths.size());
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < count; ++i)
      helpers.emplace_back([this] { run_guarded("image conversion", [this] { worker(); }); });
    worker();
    // Joining makes the results final, so finish() can read and sort them without the lock.
    for (std::thread& t : helpers) t.join();
  }

  Json finish() {
    // Read once, so that a cancel arriving during this function cannot make the log, the
    // completion and the returned JSON disagree about success.
    bool cancelled = jobs_.record().cancel_requested();
    std::sort(outputs_done_.begin(), outputs_done_.end());
    bool success = !cancelled && error_.empty() && !outputs_done_.empty();
    if (success) {
      jobs_.js_append_log("[Image] Converted " + std::to_string(outputs_done_.size()) + " image(s).");
      // One output is announced by a callback, several are stored as the job's gallery in source
      // order. Outputs placed before a failure or a cancel are not announced.
      if (outputs_done_.size() == 1) {
        jobs_.call_react_callback("onOutputDetected", {outputs_done_.front().second});
      } else {
        jobs::PathList paths;
        for (const auto& [index, path] : outputs_done_) paths.push_back(path);
        jobs_.record().put_gallery_files(paths);
      }
    } else if (!cancelled && error_.empty()) {
      // Gives the caller a reason even when no output was made and no worker recorded an error.
      error_ = "No image converted";
    }
    jobs_.js_download_finished_unless_cancelled(success ? 0 : -1);
    if (success) return Json{{"ok", true}};
    return Json{{"ok", false}, {"error", cancelled ? Json(nullptr) : Json(error_)}};
  }

  jobs::JobEngine& jobs_;
  const ImageConversionRequest& request_;
  const ImageConversionTools& tools_;
  std::string ffmpeg_;
  ImageParams p_;
  FrameExport frame_;
  std::optional<ContainerSpec> fixed_spec_;
  RunFiles files_;  // declared before outputs_: the staging folder goes first
  std::optional<ImageOutputs> outputs_;

  std::mutex mutex_;  // guards what follows
  size_t next_ = 0;
  bool stop_ = false;
  std::string error_;
  std::vector<jobs::ProcHandle> running_;
  std::vector<std::pair<size_t, std::string>> outputs_done_;
};

}  // namespace

Json run_image_conversion(jobs::JobEngine& jobs, const ImageConversionRequest& request,
                          const ImageConversionTools& tools) {
  // The refusal sends no completion, because the job in progress belongs to someone else. A job
  // that a pipeline has already begun is not begun a second time.
  if (!request.job_begun && !jobs.try_begin_job()) return jobs::JobEngine::busy_refusal();
  try {
    // The run is local to the try block, so its destructor has removed the temporary files before
    // the handler reports the failure.
    ConversionRun run(jobs, request, tools);
    return run.run();
  } catch (const std::exception& e) {
    // Only before the files: the parameters' own failures.
    jobs.js_append_log(std::string("[Image] ERROR: ") + e.what());
    jobs.js_download_finished_unless_cancelled(-1);
    return Json{{"ok", false}, {"error", e.what()}};
  }
}

}  // namespace vesk
