#pragma once
// A small video site on 127.0.0.1 that yt-dlp's generic extractor reads for
// real: each page carries a JSON-LD VideoObject (title, thumbnail, duration)
// whose content is the DASH manifest of a clip generated with ffmpeg, from
// which yt-dlp takes codecs, picture size, frame rate and audio rate. Pages
// without a video stand for broken links ("Unsupported URL").
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/loopback_server.h"

namespace vesk::test {

class VideoSite {
 public:
  // Makes the clip (H.264/AAC, 25 fps) and its manifest in `dir`, then serves them.
  explicit VideoSite(const std::filesystem::path& dir, int width = 1280, int height = 720, double seconds = 2.0);
  ~VideoSite();

  // "/<name>.html": a page with the clip, titled `title`; `thumbnail` is the
  // thumbnail's link (none when empty).
  void add_page(const std::string& name, const std::string& title, const std::string& thumbnail = "");
  // "/<name>.html": a page titled `title` holding `count` <video> elements
  // of the clip, which yt-dlp lists as a playlist of "<title> (1)"... (give
  // it a name with "playlist" in it for the page's playlist view).
  void add_playlist_page(const std::string& name, const std::string& title, int count);
  // "/<name>.html": a post titled `title` with one <video> per colour of
  // `colours`, each a clip of that solid colour (H.264, 320x180, `seconds`
  // long), which yt-dlp lists as "<title> (1)"... in that order.
  void add_post_page(const std::string& name, const std::string& title, const std::vector<std::string>& colours);
  // "/<name>.html": a page titled `title` with one <video> of `clip` (a file
  // the site makes: a one-second VP9/Opus WebM, which video editors do not
  // open) and one WebVTT <track> per language code of `subtitles`.
  void add_webm_page(const std::string& name, const std::string& title, const std::vector<std::string>& subtitles = {});
  // "/<name>.html": a page titled `title` with one <video> of the site's
  // H.264/AAC MP4 clip (one file, nothing to merge) and one WebVTT <track>
  // per language code of `subtitles`.
  void add_mp4_page(const std::string& name, const std::string& title, const std::vector<std::string>& subtitles);
  // "/<name>.html": a page titled `title` with one <video> of the site's
  // clip remuxed to Matroska (H.264/AAC in an .mkv).
  void add_mkv_page(const std::string& name, const std::string& title);
  // "/<name>.html": a page with no video on it.
  void add_empty_page(const std::string& name);
  // Every page answer waits this long first.
  void set_delay(std::chrono::milliseconds delay) { delay_ms_ = delay.count(); }
  // Page answers wait until release() (or the site's end): a lookup that
  // stays under way as long as a test needs.
  void hold();
  void release();

  std::string url(const std::string& name) const;
  // The generated clip itself ("/files/clip.mp4"), served straight.
  std::string clip_url() const;
  // How many times the page was asked for.
  int requests(const std::string& name) const;
  // The Cookie header of each request for the page, in order ("" for none).
  std::vector<std::string> cookie_headers(const std::string& name) const;
  double seconds() const { return seconds_; }

 private:
  struct Page {
    std::string title;
    std::string thumbnail;
    bool video = true;
    int videos = 0;                       // <video> elements instead of the JSON-LD record
    std::vector<std::string> clips = {};  // files of <video> elements of their own
    bool webm = false;
    std::vector<std::string> subtitles = {};
    std::string clip_file = {};  // the one <video>'s file, with the tracks
  };
  std::string html(const Page& page) const;

  double seconds_;
  std::filesystem::path dir_;
  std::unique_ptr<LoopbackServer> server_;
  mutable std::mutex mutex_;
  std::map<std::string, Page> pages_;
  std::map<std::string, int> requests_;
  std::map<std::string, std::vector<std::string>> cookie_headers_;
  std::atomic<long long> delay_ms_{0};
  std::condition_variable released_;
  bool held_ = false;
};

}  // namespace vesk::test
