/*
 * Serves test pages over loopback HTTP and generates the media they point to. The constructor
 * makes one MP4 clip and its DASH manifest, then starts the server; the add methods create further
 * files where needed and record a page by name, and its HTML is built anew when it is requested.
 * Server threads and the test share the pages, request counts, cookies and hold flag under one
 * mutex, so ffmpeg work is done before taking it.
 */
#include "tests/support/video_site.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/media.h"

namespace vesk::test {

namespace fs = std::filesystem;

namespace {

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '<') {
      out += "\\u003c";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

VideoSite::VideoSite(const fs::path& dir, int width, int height, double seconds) : seconds_(seconds), dir_(dir) {
  fs::path clip = dir / "clip.mp4";
  make_test_clip(clip, seconds, width, height, "Loopback clip");
  fs::path dash = dir / "dash";
  ffmpeg_generate(dash / "manifest.mpd", {"-i", clip.string(), "-c", "copy", "-f", "dash"});
  // yt-dlp reads a frame rate only when it is a whole number.
  std::ifstream in(dash / "manifest.mpd");
  std::stringstream text;
  text << in.rdbuf();
  // The closing quote in the pattern limits the change to whole rates: 25/1 becomes 25, while
  // 30000/1001 stays as it is.
  std::string manifest = std::regex_replace(text.str(), std::regex(R"(frameRate="(\d+)/1")"), R"(frameRate="$1")");
  // The old text is already in memory, so the same file can be truncated here; the temporary
  // stream closes at the end of the statement, before the folder is served.
  std::ofstream(dash / "manifest.mpd", std::ios::trunc) << manifest;

  server_ = std::make_unique<LoopbackServer>();
  server_->serve_folder("/dash", dash);
  server_->serve_folder("/files", dir);
  server_->server().Get(R"(/(\w+)\.html)", [this](const httplib::Request& req, httplib::Response& res) {
    // The delay runs before the lock is taken, so a slow answer does not block other requests or
    // the test's own calls.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_.load()));
    std::unique_lock lock(mutex_);
    std::string name = req.matches[1];
    // Counted before the hold and the lookup: a test can see that a request has arrived while its
    // answer is still held, and requests for unknown pages count too.
    ++requests_[name];
    cookie_headers_[name].push_back(req.get_header_value("Cookie"));
    // Waiting gives up the mutex, so pages can be added and counts read meanwhile; the page is
    // looked up only afterwards.
    released_.wait(lock, [this] { return !held_; });
    auto page = pages_.find(name);
    if (page == pages_.end()) {
      res.status = 404;
      return;
    }
    res.set_content(html(page->second), "text/html; charset=utf-8");
  });
  server_->start();
}

// The server stops first: its handlers use the pages and counts until then.
VideoSite::~VideoSite() {
  // A handler still waiting on the hold would never return, so it is let go before the server is
  // stopped.
  release();
  server_->stop();
}

void VideoSite::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void VideoSite::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

void VideoSite::add_page(const std::string& name, const std::string& title, const std::string& thumbnail) {
  std::lock_guard lock(mutex_);
  pages_[name] = Page{title, thumbnail, true};
}

void VideoSite::add_playlist_page(const std::string& name, const std::string& title, int count) {
  std::lock_guard lock(mutex_);
  // With video false the JSON-LD record is left out, and html() repeats the shared clip count
  // times instead.
  pages_[name] = Page{title, "", false, count};
}

void VideoSite::add_post_page(const std::string& name, const std::string& title,
                              const std::vector<std::string>& colours) {
  std::vector<std::string> clips;
  for (const std::string& colour : colours) {
    const std::string file = name + "_" + colour + ".mp4";
    ffmpeg_generate(dir_ / file,
                    {"-f", "lavfi", "-i", "color=c=" + colour + ":s=320x180:r=25:d=" + std::to_string(seconds_),
                     "-pix_fmt", "yuv420p", "-c:v", "libx264"});
    clips.push_back(file);
  }
  std::lock_guard lock(mutex_);
  Page page{title, "", false};
  page.clips = std::move(clips);
  pages_[name] = page;
}

void VideoSite::add_webm_page(const std::string& name, const std::string& title,
                              const std::vector<std::string>& subtitles) {
  if (!fs::exists(dir_ / "clip.webm")) {
    // clang-format off
    ffmpeg_generate(dir_ / "clip.webm", {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=1",
                                         "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                                         "-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus", "-shortest"});
    // clang-format on
  }
  for (const std::string& language : subtitles) {
    // The cue ends at 0.9 s, inside the one-second clip. Pages naming the same language share the
    // file, which is rewritten with the same text.
    std::ofstream(dir_ / (language + ".vtt")) << "WEBVTT\n\n00:00.000 --> 00:00.900\nLine in " << language << "\n";
  }
  std::lock_guard lock(mutex_);
  Page page{title, "", false};
  page.webm = true;
  page.subtitles = subtitles;
  pages_[name] = page;
}

void VideoSite::add_mp4_page(const std::string& name, const std::string& title,
                             const std::vector<std::string>& subtitles) {
  for (const std::string& language : subtitles)
    std::ofstream(dir_ / (language + ".vtt")) << "WEBVTT\n\n00:00.000 --> 00:00.900\nLine in " << language << "\n";
  std::lock_guard lock(mutex_);
  Page page{title, "", false};
  page.clip_file = "clip.mp4";
  page.subtitles = subtitles;
  pages_[name] = page;
}

void VideoSite::add_mkv_page(const std::string& name, const std::string& title) {
  if (!fs::exists(dir_ / "clip.mkv"))
    ffmpeg_generate(dir_ / "clip.mkv", {"-i", (dir_ / "clip.mp4").string(), "-c", "copy"});
  std::lock_guard lock(mutex_);
  Page page{title, "", false};
  page.clip_file = "clip.mkv";
  pages_[name] = page;
}

void VideoSite::add_empty_page(const std::string& name) {
  std::lock_guard lock(mutex_);
  pages_[name] = Page{"Nothing to see", "", false};
}

std::string VideoSite::url(const std::string& name) const { return server_->url("/" + name + ".html"); }

std::string VideoSite::clip_url() const { return server_->url("/files/clip.mp4"); }

int VideoSite::requests(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = requests_.find(name);
  return it == requests_.end() ? 0 : it->second;
}

std::vector<std::string> VideoSite::cookie_headers(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = cookie_headers_.find(name);
  return it == cookie_headers_.end() ? std::vector<std::string>{} : it->second;
}

// Takes no lock itself: the request handler calls it with mutex_ held, which also keeps the page
// reference valid.
std::string VideoSite::html(const Page& page) const {
  std::string head = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + page.title + "</title>\n";
  if (page.video) {
    // Fractions are cut off, so a 2.5 second clip is announced as PT2S.
    int whole = static_cast<int>(seconds_);
    head +=
        "<script type=\"application/ld+json\">{\"@context\": \"https://schema.org\", \"@type\": \"VideoObject\", "
        "\"name\": " +
        json_text(page.title) + ", \"description\": \"A clip made for the tests\", " +
        (page.thumbnail.empty() ? "" : "\"thumbnailUrl\": " + json_text(page.thumbnail) + ", ") +
        "\"uploadDate\": \"2024-01-02\", \"duration\": \"PT" + std::to_string(whole) + "S\", " +
        "\"contentUrl\": " + json_text(server_->url("/dash/manifest.mpd")) + "}</script>\n";
  }
  std::string body = "<p>" + page.title + "</p>";
  // The webm flag wins over clip_file, and subtitle tracks are written only in this branch.
  if (page.webm || !page.clip_file.empty()) {
    body += "<video src=\"" + server_->url("/files/" + (page.webm ? std::string("clip.webm") : page.clip_file)) + "\">";
    for (const std::string& language : page.subtitles) {
      body += "<track kind=\"subtitles\" srclang=\"" + language + "\" src=\"" +
              server_->url("/files/" + language + ".vtt") + "\">";
    }
    body += "</video>";
  }
  for (int i = 0; i < page.videos; ++i) body += "<video src=\"" + server_->url("/files/clip.mp4") + "\"></video>";
  for (const std::string& clip : page.clips) body += "<video src=\"" + server_->url("/files/" + clip) + "\"></video>";
  return head + "</head><body>" + body + "</body></html>\n";
}

}  // namespace vesk::test
