/*
 * Fetches a post with gallery-dl, taking the output folder and cookie options from the job's
 * yt-dlp command. The child's merged output is read line by line: lines that name existing files
 * build the result list, and bracketed lines are searched for a login wall. A good run either
 * leaves its files in the job's record for a later conversion, or sends them through the audio
 * step and then announces them. The record's login flag is cleared at the start of a run, set
 * while its lines are read, and looked at afterwards to decide whether the quoted post is worth a
 * second run.
 */
#include "app/jobs/engine/gallery_fallback.h"

#include <charconv>
#include <filesystem>

#include "app/core/ignore_error.h"
#include "app/core/private_temp.h"
#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/jobs/engine/gallery_audio.h"
#include "app/jobs/engine/gallery_probe_run.h"
#include "app/jobs/engine/job_engine.h"
#include "app/sites/cookie_args.h"
#include "app/sites/link_rules.h"
#include "app/sites/ytdlp_errors.h"
#include "app/tools/output_decoding.h"

namespace vesk::jobs {

namespace fs = std::filesystem;
namespace pp = process;

namespace {

// One "[Image Fallback] " line of the job log, from its parts.
template <class... Parts>
void log_line(JobEngine& engine, const Parts&... parts) {
  // Parts are appended as text, so callers convert numbers with std::to_string first.
  std::string line = "[Image Fallback] ";
  (line.append(parts), ...);
  engine.js_append_log(line);
}

bool non_empty(const std::optional<std::string>& s) { return s && !s->empty(); }

// The value after the first of `names` in `cmd` that has a following token,
// with the option's own name.
std::optional<std::pair<std::string, std::string>> option_value(const std::vector<std::string>& cmd,
                                                                std::initializer_list<std::string_view> names) {
  // The order in `cmd` decides, not the order of `names`: with "--cookies-from-browser" before
  // "--cookies", the former is returned. The bound is written as i + 1 < size so that an empty
  // `cmd` does not wrap around and an option in last place is not read past the end.
  for (size_t i = 0; i + 1 < cmd.size(); ++i)
    for (std::string_view name : names)
      if (cmd[i] == name) return std::make_pair(cmd[i], cmd[i + 1]);
  return std::nullopt;
}

// The 1-based media item the link points at ("/photo/N", else "img_index=N").
std::optional<long long> media_index_of(const std::string& url) {
  static const Regex photo(R"(/photo/([0-9]+))");
  static const Regex img_index(R"([?&]img_index=([0-9]+))");
  auto m = photo.search(url);
  if (!m) m = img_index.search(url);
  if (!m) return std::nullopt;
  std::string_view digits = m->view(1);
  long long value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The pattern lets only digits through, so what fails here is a number too large for long long.
  // "0" does pass and is turned down by announce.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;  // beyond any post's size
  return value;
}

bool is_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// One gallery-dl run of the fallback, from its start to its verdict.
class FallbackRun {
 public:
  FallbackRun(JobEngine& engine, const std::string& url, const GalleryFallbackOptions& o)
      : engine_(engine), url_(url), o_(o) {}

  // Runs `argv` and reads its output; the exit status.
  int run(const std::vector<std::string>& argv) {
    pp::SpawnOptions spawn;
    spawn.argv = argv;
    spawn.stdout_mode = pp::Output::Pipe;
    // With both streams in one pipe a single reader sees file names and error messages, and the
    // child cannot stall on a second pipe that nobody empties.
    spawn.stderr_mode = pp::Output::ToStdout;
    ProcHandle child = pp::ChildProcess::spawn(spawn);
    pp::bind_to_app_lifetime(*child);
    if (engine_.neighbours.record_run_command) {
      try {
        engine_.neighbours.record_run_command(argv);
      } catch (...) {
        ignore_error("the command record is a diagnostic: the run goes on without it");
      }
    }
    // A cancel that came while the child was being started missed it: the
    // job's record has its tree killed, as the cancel's would be (a process
    // it already started would otherwise hold the output open).
    engine_.set_proc(child);

    // The output is read to its end before wait() is called; the other way round, a child blocked
    // on a full pipe would never exit.
    SubprocessLines lines(child->stdout_fd());
    while (std::optional<std::string> line = lines.next()) handle_line(*line, argv);
    child->close_stdout();
    return child->wait();
  }

  const std::vector<std::string>& files() const { return files_; }
  int new_files() const { return new_files_; }
  int present_files() const { return present_files_; }
  // Equals files().size(), because handle_line raises one of the two counters for each path it
  // adds.
  int total() const { return new_files_ + present_files_; }

 private:
  void handle_line(const std::string& raw, const std::vector<std::string>& argv) {
    std::string line = trim_unicode_end(raw);
    if (line.empty()) return;
    engine_.js_append_log(line);
    // gallery-dl starts its log messages with a bracketed name, so these lines are never tested as
    // file paths.
    if (line.front() == '[') {
      if (is_login_wall_text(line)) report_login_wall(argv);
      return;
    }
    // gallery-dl prints each file it wrote, or "# <path>" for one already
    // there; warnings and tracebacks share the stream, so only a line that
    // names an existing file counts.
    bool present = starts_with(line, "#");
    // "# /out/a.jpg" gives "/out/a.jpg" and counts as present. A line with "#" but no blank after
    // it is tested whole.
    std::string path = starts_with(line, "# ") ? line.substr(2) : line;
    if (path.empty() || !is_file(path)) return;
    files_.push_back(path);
    (present ? present_files_ : new_files_) += 1;
    // Files already present move the bar too. An expected count of 0 is kept out because
    // step_progress divides by it.
    if (o_.expected_count && *o_.expected_count != 0) step_progress(static_cast<long long>(files_.size()));
  }

  void step_progress(long long n) {
    long long expected = *o_.expected_count;
    // The inner cast cuts to a whole percent: 1 of 3 gives 33. When the post holds more than
    // expected, 5 of 4 gives 125 and is capped at 100 below.
    double percent =
        static_cast<double>(static_cast<long long>(static_cast<double>(n) / static_cast<double>(expected) * 100));
    if (percent > 100) percent = 100;
    // The scale function gets the value already cut and capped. Without one the page receives an
    // integer, 33 and not 33.0.
    Json value = o_.progress_scale ? Json(o_.progress_scale(percent)) : Json(static_cast<long long>(percent));
    engine_.call_react_callback("onProgress", {value, "", ""});
    log_line(engine_, "Downloading image ", std::to_string(n), "/", std::to_string(expected), "...");
  }

  void report_login_wall(const std::vector<std::string>& argv) {
    // Set before the early return below, since the decision on the quoted post needs the flag even
    // when no callback is installed.
    engine_.record().set_gallery_login_required(true);
    if (!engine_.neighbours.mark_session_invalid) return;
    std::optional<std::string> sent;
    // The jar's text goes along only when the run's credential was the browser snapshot; for other
    // sources the callback gets nothing in its place.
    if (o_.auth_source == kAuthSourceBrowser) sent = cookies_file_text(argv);
    auto service = service_from_url(url_);
    // The views point into `service` and `sent`, which end with this method, so a callback that
    // needs the text later has to copy it.
    engine_.neighbours.mark_session_invalid(service ? std::optional<std::string_view>(*service) : std::nullopt,
                                            o_.auth_source,
                                            sent ? std::optional<std::string_view>(*sent) : std::nullopt);
  }

  JobEngine& engine_;
  // Held by reference, as are the engine and the options: the caller's objects must outlive this
  // one.
  const std::string& url_;
  const GalleryFallbackOptions& o_;
  std::vector<std::string> files_;
  int new_files_ = 0;
  int present_files_ = 0;
};

// The file announced to the page, or the list kept for the completion event.
void announce(JobEngine& engine, const std::string& url, const std::vector<std::string>& files, bool images_only) {
  // With "/photo/2" and three files, files[1] is announced. When the videos were left out,
  // positions in the list no longer match the post's numbering, so the index is not used. An index
  // beyond the list falls through: if a range fetched only item 2, the single file is announced by
  // the next branch. An empty list announces nothing.
  std::optional<long long> index = images_only ? std::nullopt : media_index_of(url);
  if (index && *index >= 1 && *index <= static_cast<long long>(files.size()))
    engine.call_react_callback("onOutputDetected", {files[static_cast<size_t>(*index - 1)]});
  else if (files.size() == 1) engine.call_react_callback("onOutputDetected", {files.front()});
  else if (files.size() > 1) engine.record().put_gallery_files(files);
}

}  // namespace

bool run_gallery_dl_fallback(JobEngine& engine, const std::string& url, const std::vector<std::string>& cmd,
                             const GalleryFallbackOptions& o) {
  // Cleared first so that a login wall met by an earlier run does not count against this one.
  engine.record().set_gallery_login_required(false);
  if (!gallery_dl_installed()) {
    log_line(engine, "gallery-dl.exe not found -- skipping.");
    return false;
  }
  auto output = option_value(cmd, {"-o"});
  if (!output) {
    log_line(engine, "No output directory known -- skipping.");
    return false;
  }
  const std::string& output_path = output->second;
  std::string output_dir = fs::path(output_path).parent_path().string();
  // A bare file name such as "a.mp4" has no parent path; the current folder is meant.
  if (output_dir.empty()) output_dir = ".";

  std::optional<std::string> temp_dir;
  if (o.convert_to_temp) {
    // The random part keeps two runs with the same output folder from sharing, and later deleting,
    // each other's files.
    temp_dir = (fs::path(output_dir) / ("__temp_img_" + random_hex_digits(10))).string();
    fs::create_directories(*temp_dir);
  }

  // Names go without a number only when exactly one file is expected, no range is set and videos
  // are not filtered out. An unknown count compares unequal to 1 and so gives numbered names,
  // which keeps several files under one title apart.
  bool numbered = !(o.expected_count == 1 && !non_empty(o.range_limit) && !o.images_only);
  std::optional<std::string> title = non_empty(o.title) ? o.title : gallery_title_from_output(output_path);
  std::optional<std::string> name_template = gallery_dl_filename(title, numbered);

  // "-D" names the exact target folder; gallery-dl would otherwise add its own subfolders per site
  // and user.
  std::vector<std::string> gdl = {gallery_dl_program(), "-D", temp_dir.value_or(output_dir)};
  if (o.quoted) gdl.insert(gdl.end(), {"-o", "quoted=true"});
  if (non_empty(o.range_limit)) gdl.insert(gdl.end(), {"--range", *o.range_limit});
  if (o.images_only) gdl.insert(gdl.end(), {"--filter", kGalleryImagesOnlyFilter});
  if (non_empty(name_template)) gdl.insert(gdl.end(), {"-f", *name_template});
  else gdl.insert(gdl.end(), {"-o", kDirectLinkOwnName});
  if (auto cookies = option_value(cmd, {"--cookies", "--cookies-from-browser"}))
    gdl.insert(gdl.end(), {cookies->first, cookies->second});
  // After "--" the link cannot be taken for an option, even if it starts with a dash.
  gdl.insert(gdl.end(), {"--", url});
  gdl = with_utf8_output(gdl);

  log_line(engine, "No video track on this post -- retrying as an image gallery (gallery-dl)...");

  try {
    FallbackRun run(engine, url, o);
    int code = run.run(gdl);

    // Both are needed: gallery-dl can exit with 0 without listing a file, and can list some files
    // and still end with an error.
    if (code == 0 && run.total() > 0) {
      if (o.convert_to_temp) {
        // From here the temporary folder belongs to the job's record, so this path does not remove
        // it.
        engine.record().put_temp_gallery(run.files(), temp_dir);
        log_line(engine, "Downloaded ", std::to_string(run.new_files()), " image(s) to convert.");
        return true;
      }
      // Only the list changes here; the counts logged below still come from the download itself.
      std::vector<std::string> files = gallery_files_to_audio(engine, run.files(), cmd);
      announce(engine, url, files, o.images_only);
      if (run.present_files() > 0)
        log_line(engine, std::to_string(run.new_files()), " new image(s), ", std::to_string(run.present_files()),
                 " already present (", std::to_string(run.total()), " total).");
      else log_line(engine, "Downloaded ", std::to_string(run.new_files()), " image(s).");
      return true;
    }

    log_line(engine, "gallery-dl found nothing to download (code ", std::to_string(code), ").");
    cleanup_temp_dir_silent(temp_dir);
    // The second run is made only when the post gave no file at all, and not after a login wall or
    // a cancel. `quoted` is set in the copied options, so the call below cannot recurse again.
    // That call makes its own temporary folder, which is why this run's folder is removed first.
    if (!o.quoted && run.total() == 0 && service_from_url(url) == "twitter" && !engine.state().gallery.login_required &&
        !engine.record().cancel_requested()) {
      log_line(engine, "Nothing on the post itself -- trying its quoted post.");
      GalleryFallbackOptions retry = o;
      retry.quoted = true;
      return run_gallery_dl_fallback(engine, url, cmd, retry);
    }
    return false;
  } catch (const std::exception& e) {
    // A failed start of gallery-dl or of ffmpeg in the audio step also ends here.
    log_line(engine, "gallery-dl error: ", e.what());
    cleanup_temp_dir_silent(temp_dir);
    return false;
  }
}

void cleanup_temp_dir_silent(const std::optional<std::string>& temp_dir) {
  try {
    if (!temp_dir || temp_dir->empty()) return;
    // The error_code overloads report file system errors without throwing; the catch is left for
    // the rest, such as a failed allocation.
    std::error_code ec;
    if (fs::is_directory(*temp_dir, ec)) fs::remove_all(*temp_dir, ec);
  } catch (...) {
    ignore_error("best effort: a temporary folder that stays never fails the run");
  }
}

}  // namespace vesk::jobs
