// player_open: a file, an item of a selection or a link in a new engine.
// A link goes through mpv's link hook, which runs yt-dlp: first from the
// extraction stored when it was pasted (no new extraction), then an
// anonymous try and, after a login wall, one try with the user's own cookie
// source. Each failed try is classified for the page.
#include <chrono>
#include <filesystem>

#include "app/core/ignore_error.h"
#include "app/core/json_values.h"
#include "app/core/logger.h"
#include "app/core/threads.h"
#include "app/core/unicode_text.h"
#include "app/info/details/page_paths.h"
#include "app/player/cookie_jar_removal.h"
#include "app/player/engine_options.h"
#include "app/player/native_player.h"
#include "app/player/open_records.h"
#include "app/player/player_diagnostics.h"
#include "app/sites/link_rules.h"
#include "app/tools/binaries.h"
#include "app/tools/ytdlp_features.h"

namespace vesk::player {
namespace {

namespace fs = std::filesystem;

double now_s() { return RetainedMemory::steady_seconds(); }

Json failure(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }

bool starts_with_nocase(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && to_lower_unicode(text.substr(0, prefix.size())) == prefix;
}

bool is_web_link(const std::string& text) {
  return starts_with_nocase(text, "http://") || starts_with_nocase(text, "https://");
}

// A local file as mpv must get it: by absolute path (mpv reads "-" as
// standard input and prefixes such as "av://" or "fd://" as protocols),
// never normalised: through a symbolic link, "link/../x" is not "x".
std::optional<std::string> local_source(const std::string& source) {
  std::error_code ec;
  fs::path path = fs::absolute(path_as_given(source), ec);
  if (ec || !fs::is_regular_file(path, ec)) return std::nullopt;
  return path.string();
}

bool contains(const std::vector<std::string>& lines, std::string_view needle) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

}  // namespace

struct NativePlayer::OpenPlan {
  std::string source;   // as the page gave it
  std::string to_open;  // what an anonymous try loads
  std::string target;   // the link without "ytdl://"
  bool is_link = false;
  bool composition = false;
  int video_index = 1;
  std::optional<std::string> cookies_txt;  // the request's, when not empty
  std::optional<CookieSource> direct_cookies;
  std::string library;
  BaseOptionsInput input;
  double timeout = 0;
};

std::string NativePlayer::ytdlp_path() const {
  return neighbours.ytdlp_path ? neighbours.ytdlp_path() : get_binary_path("yt-dlp");
}

std::optional<std::string> NativePlayer::js_runtimes(const std::string& ytdlp) const {
  // Older yt-dlp releases stop at once on an option they do not know.
  if (!ytdlp_accepts_js_runtimes(ytdlp)) return std::nullopt;
  return js_runtimes_value();
}

std::shared_ptr<VideoEngine> NativePlayer::new_engine(const std::string& library, const MpvOptions& options) {
  MpvOptions all = options;
  all.insert(all.end(), extra_options.begin(), extra_options.end());
  return std::make_shared<VideoEngine>(library, all);
}

void NativePlayer::set_opening(std::shared_ptr<VideoEngine> engine) {
  std::lock_guard current(current_mutex_);
  opening_ = std::move(engine);
}

Json NativePlayer::opened_result(VideoEngine& engine, const std::string& source, bool composition, int swapchain,
                                 bool reused) {
  auto title = engine.text("media-title");
  Json result = {{"ok", true},
                 {"state", engine.state()},
                 {"tracks", filter_link_audio_tracks(engine.tracks(), source)},
                 {"title", title ? Json(*title) : Json(nullptr)}};
  if (composition) {
    result["swapchain"] = swapchain ? Json(swapchain) : Json(nullptr);
    if (reused) result["reused"] = true;
    const bool audio_only = engine.audio_only();
    result["audioOnly"] = audio_only;
    result["audio"] = audio_only ? engine.audio_facts() : Json(nullptr);
  } else if (reused) {
    result["reused"] = true;
  }
  return result;
}

// What an opening loads: the item of the selection, a link only as http(s).
std::optional<Json> NativePlayer::read_source(const Json& p, OpenPlan& plan) const {
  plan.source = p.contains("source") && p["source"].is_string() ? p["source"].get<std::string>() : "";
  if (plan.source.empty()) return failure("No source");
  auto library = mpv_library_path();
  if (!library) return failure("Native player not available");
  plan.library = *library;
  plan.composition = json_truthy(p.value("composition", Json()));
  plan.video_index = video_index_of(p);
  auto item = selection_item(plan.source, plan.video_index);
  if (!item) return failure("Could not open this source");
  plan.is_link = is_web_link(*item) || starts_with_nocase(*item, "ytdl://");
  plan.target = starts_with_nocase(*item, "ytdl://") ? item->substr(7) : *item;
  if (plan.is_link) {
    // Only web links reach the hook: "ytdl://" followed by anything else
    // would hand yt-dlp a search, a file or an option.
    if (!is_web_link(plan.target)) return failure("Could not open this source");
    plan.to_open = *item;
    return std::nullopt;
  }
  auto path = local_source(*item);
  if (!path) return failure("Could not open this source");
  plan.to_open = *path;
  return std::nullopt;
}

void NativePlayer::plan_options(const Json& p, OpenPlan& plan) {
  const int link_index = plan.source.find(kSelectionSeparator) != std::string::npos ? 1 : plan.video_index;
  if (p.contains("cookies_txt") && p["cookies_txt"].is_string() && !p["cookies_txt"].get<std::string>().empty())
    plan.cookies_txt = p["cookies_txt"].get<std::string>();
  // YouTube links never take the request's cookies.
  if (plan.is_link && plan.cookies_txt && !is_youtube_url(plan.target) && neighbours.choose_cookies)
    plan.direct_cookies = neighbours.choose_cookies(plan.target, plan.cookies_txt);
  plan.input.composition = plan.composition;
  plan.input.is_link = plan.is_link;
  plan.input.link_index = link_index;
  plan.input.margins = p.contains("marges") && p["marges"].is_object() ? p["marges"] : Json::object();
  plan.input.bar_share = sub_lift_;
  if (plan.is_link) {
    plan.input.known_audio_only = link_known_audio_only(plan.target, link_index);
    plan.input.ytdlp_path = ytdlp_path();
    plan.input.js_runtimes = js_runtimes(plan.input.ytdlp_path);
  }
  plan.timeout = plan.is_link ? link_timeout_s : open_timeout_s;
}

Json NativePlayer::open(const Json& params) {
  const Json p = params.is_object() ? params : Json::object();
  OpenPlan plan;
  if (auto refused = read_source(p, plan)) return *refused;
  app_log().info("Display=? | HDR active=false | output=SDR | target-peak=203");
  plan_options(p, plan);
  if (plan.composition) set_surface(render_size_of(p.value("taille", Json())));
  const MpvOptions base = base_engine_options(plan.input);
  // Kept for the subtitle placement only once they read as numbers.
  {
    std::lock_guard current(current_mutex_);
    margins_ = plan.input.margins;
  }

  // Declared before the lock: the jar goes once the lock is released, however the opening ends.
  std::optional<TempCookieFile> jar;
  // The jar's file goes before its folder, so that one left behind is told.
  struct JarRemoval {
    std::optional<TempCookieFile>& jar;
    ~JarRemoval() {
      try {
        if (jar) remove_player_jar(jar->path());
      } catch (...) {
        ignore_error("the jar's folder is removed with the jar all the same");
      }
    }
  } jar_removal{jar};
  std::lock_guard lock(player_mutex_);
  if (!json_truthy(p.value("garder_visuel", Json()))) detach_layer();
  close_engine_locked();
  try {
    return open_locked(plan, base, jar);
  } catch (...) {
    set_opening(nullptr);
    throw;
  }
}

Json NativePlayer::open_locked(const OpenPlan& plan, const MpvOptions& base, std::optional<TempCookieFile>& jar) {
  std::shared_ptr<VideoEngine> engine;
  int swapchain = 0;
  if (plan.is_link) {
    if (auto info = player_info_json(plan.target, plan.input.link_index, plan.cookies_txt, neighbours.choose_cookies)) {
      bool cancelled = false;
      if (auto reuse = open_from_info_json(plan.library, base, *info, plan, cancelled)) {
        engine = reuse->first;
        swapchain = reuse->second;
      } else if (cancelled) {
        return failure("Cancelled");
      }
    }
  }
  if (!engine) {
    if (auto answer = run_tries(plan, base, jar, engine)) return *answer;
    if (auto refused = after_load_checks(plan, *engine, swapchain)) return *refused;
  }
  audio_ = plan.composition && engine->audio_only();
  set_engine(engine, plan.source, plan.cookies_txt, plan.video_index);
  // The subtitles of the track the file starts with, for this box and bar.
  place_subtitles(*engine);
  app_log().info("lecteur natif (mpv) : ouverture reussie -- " + plan.source);
  log_hdr_diagnostic(*engine, plan.source);
  return opened_result(*engine, plan.source, plan.composition, swapchain);
}

std::shared_ptr<VideoEngine> NativePlayer::try_engine(const OpenPlan& plan, const MpvOptions& base,
                                                      const std::optional<CookieSource>& cookies,
                                                      std::optional<TempCookieFile>& jar) {
  std::optional<fs::path> jar_path;
  std::optional<std::string> browser;
  if (cookies && cookies->cookies_txt && !cookies->cookies_txt->empty()) {
    try {
      jar.emplace("player", *cookies->cookies_txt);
      jar_path = jar->path();
    } catch (const std::exception& e) {
      app_log().warning(std::string("lecteur : jar de cookies non ecrit (") + e.what() + ")");
    }
  } else if (cookies && cookies->browser_spec) {
    browser = cookies->browser_spec;
  }
  auto engine = new_engine(plan.library, with_raw_options(base, raw_options_of(plan.input, jar_path, browser)));
  engine->authenticated = cookies && cookies->kind != "none";
  return engine;
}

std::optional<Json> NativePlayer::run_tries(const OpenPlan& plan, const MpvOptions& base,
                                            std::optional<TempCookieFile>& jar, std::shared_ptr<VideoEngine>& engine) {
  std::optional<CookieSource> cookies = plan.direct_cookies;
  std::string load = plan.to_open;
  bool retained_try = false;
  // A link that opened only signed in within the hour goes signed in at once.
  if (!cookies && plan.is_link && retained_.link_retained(plan.target) && neighbours.choose_cookies) {
    CookieSource chosen = neighbours.choose_cookies(plan.target, std::nullopt);
    if (chosen.kind != "none") {
      app_log().info("lecteur : lien qui exige le compte, tentative authentifiee directe (" + chosen.kind + ")");
      cookies = chosen;
      retained_try = true;
      load = "ytdl://" + plan.target;
    }
  }
  double started = now_s();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (attempt == 1) started = now_s();
    const double remaining = attempt == 1 ? plan.timeout : plan.timeout - (now_s() - started);
    try {
      engine = try_engine(plan, base, cookies, jar);
    } catch (...) {
      app_log().error("moteur video : " + current_exception_message());
      return failure("Native player failed to start");
    }
    set_opening(engine);
    const double try_started = now_s();
    const bool loaded = engine->open(load, remaining);
    set_opening(nullptr);
    if (plan.is_link) resolution_diagnostics(*engine, plan.source, loaded, now_s() - try_started);
    if (loaded) {
      if (attempt == 2 && !plan.direct_cookies) retained_.retain_link(plan.target);
      return std::nullopt;
    }
    CookieSource next;
    if (auto answer = failure_of_try(*engine, plan, attempt, !cookies.has_value(), started, retained_try, &next))
      return answer;
    cookies = next;
    load = "ytdl://" + plan.target;
  }
  return failure("Could not resolve this link");
}

std::optional<Json> NativePlayer::after_load_checks(const OpenPlan& plan, VideoEngine& engine, int& swapchain) {
  if (plan.composition && !engine.audio_only()) {
    swapchain = engine.render_token;
    if (swapchain == 0) {
      engine.close();
      return failure("No composition swapchain");
    }
  }
  if (engine.refused_streams() < kRefusedStreamsMax) return std::nullopt;
  app_log().warning("lecteur : flux refuse des l'ouverture (" + std::to_string(engine.refused_streams()) +
                    " refus HTTP)");
  const bool is_private = refusal_means_private(engine.authenticated, engine.refused_429());
  engine.close();
  return is_private ? retained_.private_result(plan.target, neighbours.listed) : stream_refused_result();
}

std::optional<Json> NativePlayer::failure_of_try(VideoEngine& engine, const OpenPlan& plan, int attempt, bool anonymous,
                                                 double started, bool retained_try, CookieSource* next_source) {
  if (retained_try) retained_.forget_link(plan.target);
  const bool cancelled = engine.cancelled;
  engine.close();
  if (cancelled) return failure("Cancelled");
  if (!plan.is_link) return failure("Could not open this source");
  const std::vector<std::string> errors = engine.ytdl_errors();
  if (contains(errors, "DRM protected"))
    return failure("This content is DRM protected: it can't be played or downloaded");
  if (auto block = hook_block(errors)) return blocked_result(*block);
  if (contains(errors, "Requested format is not available")) return failure(std::string(kNoFormatMessage));
  auto wall = login_wall_result(errors, plan.target, neighbours.listed);
  if (!wall) {
    if (engine.expired())
      return failure("Could not resolve this link within " + std::to_string(static_cast<long long>(plan.timeout)) +
                     " s");
    return failure("Could not resolve this link");
  }
  if (attempt == 1 && anonymous) {
    if (retained_.site_retained(site_key(plan.target))) return retained_.private_result(plan.target, neighbours.listed);
    if ((*wall)["reason"] == "login_required" && neighbours.choose_cookies) {
      CookieSource chosen = neighbours.choose_cookies(plan.target, std::nullopt);
      if (chosen.kind != "none" && now_s() - started < plan.timeout) {
        app_log().info("lecteur : mur de connexion, une tentative authentifiee (" + chosen.kind + ")");
        *next_source = chosen;
        return std::nullopt;
      }
    }
  }
  (*wall)["authTried"] = engine.authenticated.load();
  return wall;
}

std::optional<std::pair<std::shared_ptr<VideoEngine>, int>> NativePlayer::open_from_info_json(
    const std::string& library, const MpvOptions& base, const fs::path& info_json, const OpenPlan& plan,
    bool& cancelled) {
  // The stored extraction is the wanted video: no cookies, no playlist entry.
  std::string raw;
  if (plan.input.js_runtimes) raw = "js-runtimes=" + mpv_kv_value(*plan.input.js_runtimes) + ",";
  raw += "load-info-json=" + mpv_kv_value(info_json.string());
  std::shared_ptr<VideoEngine> engine;
  try {
    engine = new_engine(library, with_raw_options(base, raw));
  } catch (...) {
    app_log().error("moteur video : " + current_exception_message());
    return std::nullopt;
  }
  engine->authenticated = false;
  set_opening(engine);
  const double started = now_s();
  const double delay = std::min(plan.timeout, info_json_timeout_s);
  bool loaded = false;
  try {
    loaded = engine->open("ytdl://" + plan.target, delay);
  } catch (...) {
    set_opening(nullptr);
    throw;
  }
  set_opening(nullptr);
  resolution_diagnostics(*engine, plan.source, loaded, now_s() - started);
  if (loaded) loaded = engine->wait_for_stream(std::max(0.0, delay - (now_s() - started)));
  if (loaded) {
    const bool audio = plan.composition && engine->audio_only();
    const int surface = plan.composition && !audio ? engine->render_token.load() : 0;
    if ((surface != 0 || !plan.composition || audio) && engine->refused_streams() < kRefusedStreamsMax) {
      app_log().info("lecteur : video ouverte depuis le JSON du collage (aucune extraction)");
      return std::make_pair(engine, surface);
    }
  }
  cancelled = engine->cancelled;
  engine->close();
  if (!cancelled) app_log().info("lecteur : JSON du collage inutilisable, resolution normale");
  return std::nullopt;
}

}  // namespace vesk::player
