#pragma once
// The gallery-dl fallback of a job: image posts that yt-dlp cannot take are
// fetched with gallery-dl as the job's child process (stored in the job's
// `proc`, so that cancel, pause and resume reach it), file by file: each file
// gallery-dl lists is one step of the progress bar, the produced file is
// announced to the page (several files go with the completion event), a
// login wall is reported, an X post that gave nothing is tried once more for
// its quoted post, and an audio job gets audio files.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/sessions/cookie_sources.h"
#include "app/sites/gallery_rules.h"

namespace vesk::jobs {

class JobEngine;

// Reports a refusal met by a gallery-dl run: the link's service (or
// nothing), the credential the run used, and the snapshot jar it really sent
// (or nothing).
using MarkSessionInvalid = std::function<void(std::optional<std::string_view> service, std::string_view auth_source,
                                              std::optional<std::string_view> cookies_txt)>;

struct GalleryFallbackOptions {
  std::optional<std::string> range_limit;        // gallery-dl's item range; none: the whole post
  std::optional<int> expected_count;             // enables the stepped progress
  bool images_only = false;                      // leave the post's videos out
  bool convert_to_temp = false;                  // into a temporary folder for a later phase
  std::function<double(double)> progress_scale;  // maps 0-100 into the job's range
  std::string auth_source = kAuthSourceNone;
  std::optional<std::string> title;
  bool quoted = false;
};

// gallery-dl's filter that leaves a post's videos out.
inline constexpr const char* kGalleryImagesOnlyFilter = "extension not in ('mp4', 'mov', 'webm', 'mkv', 'm4v')";
// Without a title to name them by, a direct link's files keep their own
// names: gallery-dl's default for them leads with the host and its port
// ("127.0.0.1:18765__pic.jpg").
inline constexpr const char* kDirectLinkOwnName = "extractor.directlink.filename={filename}.{extension}";

// Downloads the post at `url` with the output folder ("-o") and the cookie
// options of the yt-dlp argument list `cmd`; true when gallery-dl exited with
// status 0 and listed at least one file. Only lines naming an existing file
// count as files. With `convert_to_temp` the files go to a "__temp_img_"
// folder inside the output folder and are handed over in
// the job record's temporary gallery (JobState::take_temp_gallery) instead
// of announced.
// Failures inside the run are logged ("[Image Fallback] gallery-dl error: ")
// and give false.
bool run_gallery_dl_fallback(JobEngine& engine, const std::string& url, const std::vector<std::string>& cmd,
                             const GalleryFallbackOptions& options);

// Removes `temp_dir` with everything in it when it names a folder; never fails.
void cleanup_temp_dir_silent(const std::optional<std::string>& temp_dir);

}  // namespace vesk::jobs
