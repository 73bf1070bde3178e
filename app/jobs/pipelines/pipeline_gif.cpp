// A link turned into an animated GIF: the video is fetched with yt-dlp
// (0-30 % of the bar), converted (30-100 %), then the fetched video deleted.
#include <filesystem>

#include "app/core/json_values.h"
#include "app/core/logger.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/jobs/pipelines/download_pipelines.h"
#include "app/jobs/pipelines/pipeline_commands.h"
#include "app/sites/command_tokenizers.h"
#include "app/sites/url_split.h"

namespace vesk::jobs {

namespace fs = std::filesystem;

namespace {

// A downloader's partial or side file, never the fetched video itself.
bool is_partial_or_side_file(const std::string& name) {
  return ends_with(name, ".part") || ends_with(name, ".ytdl") || ends_with(name, ".temp") ||
         name.find(".part-") != std::string::npos || !is_ytdlp_media_destination(name);
}

struct Fetched {
  fs::path path;
  std::string file_title;  // only when found through the name prefix
};

// The video the fetch left in `folder` under "<prefix>_...": the first media
// file of the folder's listing.
std::optional<Fetched> find_by_prefix(const std::string& folder, const std::string& prefix) {
  std::string start = prefix + "_";
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (!starts_with(name, start) || !it->is_regular_file(type_ec) || is_partial_or_side_file(name)) continue;
    std::string stem = it->path().stem().string();
    return Fetched{it->path(), stem.size() >= start.size() ? stem.substr(start.size()) : ""};
  }
  return std::nullopt;
}

// "copy" for 0 or an empty value; the default when the pair is absent.
std::string size_label(const Json& pairs, const char* key, const char* fallback) {
  if (!pairs.contains(key)) return fallback;
  std::string v = pair_value(pairs, key);
  return v == "0" || v.empty() ? "copy" : v;
}

// The GIF beside a fetched file named without a title: only the extension
// changes, and never onto the fetched file itself.
fs::path gif_beside(const fs::path& fetched) {
  fs::path gif = fs::path(fetched).replace_extension(".gif");
  if (gif == fetched) gif = fetched.parent_path() / (fetched.stem().string() + "_gif.gif");
  return gif;
}

}  // namespace

Json DownloadPipelines::gif_link_pipeline(const std::string& command, const std::optional<std::string>& cookies_txt) {
  std::string fetch_command = trim_unicode(split_at_first(command, kGifLinkMarker).before);
  Json pairs = read_pipeline_pairs(piece_after_marker(command, kGifLinkMarker));
  std::string tempprefix = pair_value(pairs, "tempprefix");
  std::string output_folder = folder_part(pair_value(pairs, "output"));

  jobs_.js_append_log("[GIF Pipeline] Phase 1: Downloading video...");
  Fetch f = fetch(phase_one_request(fetch_command, {0, 30}, cookies_txt));
  if (!f.started) return refused_fetch(f.launch);
  if (f.cancelled || !jobs_.job_in_progress()) return cancelled_result();
  if (f.code != 0) {
    jobs_.js_append_log("[GIF Pipeline] Download failed with code " + std::to_string(f.code));
    jobs_.js_pipeline_failed();
    return Json{{"ok", false}, {"error", "Download failed"}};
  }

  std::optional<Fetched> fetched;
  if (!tempprefix.empty()) {
    fetched = find_by_prefix(output_folder, tempprefix);
  } else if (std::optional<std::string> path = quoted_output_path(fetch_command)) {
    fetched = Fetched{*path, ""};
  }
  std::error_code ec;
  if (!fetched || !fs::exists(fetched->path, ec)) {
    jobs_.js_append_log("[GIF Pipeline] ERROR: downloaded video not found, nothing to convert");
    jobs_.js_pipeline_failed();
    return Json{{"ok", false}, {"error", "Downloaded video not found"}};
  }

  jobs_.js_append_log("[GIF Pipeline] Phase 2: Converting to GIF...");
  // The labels go into a file name: cleaned like the title.
  std::string res_label = gif_title_stem(size_label(pairs, "res", "480"));
  std::string fps_label = gif_title_stem(size_label(pairs, "fps", "15"));
  std::string title = utf8_prefix(percent_decode(pair_value(pairs, "title")), 100);
  if (title.empty()) title = fetched->file_title;

  fs::path gif_path;
  if (!title.empty())
    gif_path = fs::path(output_folder) / (gif_title_stem(title) + "_" + res_label + "_" + fps_label + ".gif");
  else if (pairs.contains("output")) gif_path = pair_value(pairs, "output");
  else gif_path = gif_beside(fetched->path);

  Json gif_params = gif_params_from_pairs(pairs, false);
  gif_params["input_path"] = fetched->path.string();
  gif_params["output_path"] = gif_path.string();
  Json result = phases_.run_gif_conversion(gif_params, {30, 100});
  end_job_left_open();

  try {
    if (fs::exists(fetched->path, ec) && fs::remove(fetched->path, ec))
      jobs_.js_append_log("[GIF Pipeline] Cleaned up temporary video");
  } catch (const std::exception& e) {
    app_log().warning("GIF pipeline: cannot remove the temporary video " + fetched->path.string() + ": " + e.what());
  }

  if (result.is_object() && !result.empty() && json_truthy(json_member(result, "ok"))) {
    jobs_.js_append_log("[GIF Pipeline] GIF created successfully!");
    return Json{{"ok", true}};
  }
  const Json& error = json_member(result, "error");
  std::string text =
      error.is_string() && !error.get<std::string>().empty() ? error.get<std::string>() : "unknown error";
  jobs_.js_append_log("[GIF Pipeline] GIF conversion failed: " + text);
  return Json{{"ok", false}, {"error", text}};
}

}  // namespace vesk::jobs
