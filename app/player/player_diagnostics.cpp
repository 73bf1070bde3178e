/*
 * Builds the player's diagnostic lines and writes them to the application log. Most output has two
 * layers: a function that only formats text from values it is given, and a function that reads
 * those values from the VideoEngine and logs the result. Data from outside, such as the resolver's
 * JSON record and the page's samples and events, is checked field by field, and unusable entries
 * are replaced by "None" or skipped. Three kinds of output depend on environment variables or on
 * the engine's diagnostic mode. The only state kept between calls that changes is the time of the
 * last playback health line.
 */
#include "app/player/player_diagnostics.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "app/core/json_parse.h"
#include "app/core/logger.h"
#include "app/core/unicode_text.h"
#include "app/player/video_engine.h"

namespace vesk::player {
namespace {

// Only an unset or empty variable counts as off, so a value of "0" switches the diagnostic on. The
// environment is read again on each call.
bool switched_on(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Wall-clock time, so it can jump when the system clock is set; playback_health measures its
// interval on the steady clock instead.
long long epoch_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A number of the page as a whole number, truncated toward zero.
std::optional<long long> whole(const Json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number()) {
    const double v = value.get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    // 2.9 becomes 2 and -2.9 becomes -2. NaN and infinities were turned away above because they
    // have no integer value.
    return static_cast<long long>(std::trunc(v));
  }
  if (value.is_string()) {
    try {
      size_t used = 0;
      const std::string text = value.get<std::string>();
      const long long v = std::stoll(text, &used);
      // The whole string must be consumed: "12" gives 12, but for "12.5" stoll stops after two of
      // four characters and the result is nullopt. Text without leading digits, or out of range,
      // makes stoll throw and ends up as nullopt too.
      if (used == text.size()) return v;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string as_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Only true integers take this path. A fraction such as 1.5 goes to dump() and keeps its
  // decimals, where whole() would have cut it to 1.
  if (auto n = whole(value); n && value.is_number_integer()) return std::to_string(*n);
  return value.dump();
}

const Json& list_of(const Json& params, const char* key) {
  // Static because the function returns a reference, which must stay valid after the return. In
  // the other case the reference points into params, so the caller must keep params alive while
  // using it.
  static const Json kEmpty = Json::array();
  if (!params.is_object() || !params.contains(key) || params[key].is_null()) return kEmpty;
  const Json& value = params[key];
  // A missing or null key means an empty list, but a value of another type is an error for the
  // caller to handle.
  if (!value.is_array()) throw std::invalid_argument(std::string(key) + " is not a list");
  return value;
}

long long resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long long pages_total = 0, pages_resident = 0;
  if (!(statm >> pages_total >> pages_resident)) return -1;
  // statm counts in pages, hence the page size: 25600 pages of 4096 bytes give 100 MiB. The
  // division drops any fraction, and -1 above marks a failed read.
  return pages_resident * getpagesize() / 1048576;
}

std::string fixed(double value, int decimals, bool sign = false) {
  char text[64];
  std::snprintf(text, sizeof text, sign ? "%+.*f" : "%.*f", decimals, value);
  return text;
}

// How many of the resolver's last error lines the diagnostics keep, and how long each.
constexpr size_t kResolverLines = 40;
constexpr size_t kResolverLineChars = 300;

// Code points, not bytes.
std::string first_chars(const std::string& text, size_t count) {
  size_t at = 0, seen = 0;
  while (at < text.size() && seen < count) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // The lead byte gives the length of the UTF-8 sequence, so the cut never splits a valid
    // character: for "aé" followed by more text, a count of 2 stops at byte 3. A sequence
    // truncated at the end can push the position past the text, which the min below corrects.
    at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++seen;
  }
  return text.substr(0, std::min(at, text.size()));
}

std::string trim_space(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  // Text of nothing but white space ends here, so the search from the end below is sure to find a
  // character.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

}  // namespace

void resolution_diagnostics(VideoEngine& engine, const std::string& source, bool loaded, double seconds) {
  if (!engine.diagnostic_mode()) return;
  // libmpv 0.35 has no user-data properties: nothing is published there.
  const std::string published = engine.text("user-data/mpv/ytdl/json-subprocess-result").value_or("");
  for (const std::string& line : resolution_lines(source, loaded, seconds, published)) app_log().info(line);
}

// Needs no engine and writes no log. The first line returned is the summary; the kept error lines
// follow in their original order.
std::vector<std::string> resolution_lines(const std::string& source, bool loaded, double seconds,
                                          const std::string& published) {
  Json record = Json::object();
  try {
    if (!published.empty()) record = parse_json_exact(published);
    if (!record.is_object()) record = Json::object();
  } catch (...) {
    // A record that can't be parsed is treated like one that was never published, so bad resolver
    // output costs the details but not the summary.
    record = Json::object();
  }
  const std::string err = record.contains("stderr") && record["stderr"].is_string()
                              ? trim_space(record["stderr"].get<std::string>())
                              : std::string();
  std::string status = "None";
  if (record.contains("status") && !record["status"].is_null())
    status = record["status"].is_string() ? record["status"].get<std::string>() : record["status"].dump();
  // Trimming has removed the final newline, so the last line needs the extra one: "a\nb\n" is
  // trimmed to "a\nb", one newline, two lines. This is the total, not the number of lines kept
  // below.
  const size_t line_count = err.empty() ? 0 : static_cast<size_t>(std::count(err.begin(), err.end(), '\n')) + 1;
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.1f", seconds);
  std::vector<std::string> out{"diag ytdl | resultat | " + source + " | charge=" + (loaded ? "True" : "False") +
                               " | duree=" + duration + "s | status=" + status +
                               " | stderr_lignes=" + std::to_string(line_count)};
  const auto lines = split_lines_unicode(err);
  // Starts so that the last kResolverLines remain: 45 lines start at index 5, 12 lines at 0. The
  // comparison comes first because the unsigned subtraction would wrap for a short list.
  for (size_t i = lines.size() > kResolverLines ? lines.size() - kResolverLines : 0; i < lines.size(); ++i)
    out.push_back("diag ytdl | stderr | " + first_chars(lines[i], kResolverLineChars));
  return out;
}

bool full_screen_diagnostics_on() { return switched_on("VESK_DIAG_FS"); }
bool move_diagnostics_on() { return switched_on("VESK_DIAG_DEPLACEMENT"); }

void diag_fs(const std::string& source, const std::string& detail) {
  if (!full_screen_diagnostics_on()) return;
  // Same layout as the page events in write_page_diagnostics, which carry the page's own time in
  // this position.
  app_log().info("diag fs | " + std::to_string(epoch_ms()) + " | " + source + " | " + detail);
}

void write_page_diagnostics(const Json& params) {
  // Both lists are fetched before anything is logged, so a wrongly typed one throws without
  // leaving half the output behind.
  const Json& samples = list_of(params, "echantillons");
  const Json& events = list_of(params, "evenements");
  for (const Json& sample : samples) {
    if (!sample.is_array() || sample.size() < 5) continue;
    std::string line = "diag deplacement | page";
    bool complete = true;
    // One value that whole() refuses drops the entire sample, so a logged line has all five
    // columns. [1, 2.7, "3", 4, 5] is logged as 1 | 2 | 3 | 4 | 5, and elements past the fifth are
    // ignored.
    for (size_t i = 0; i < 5 && complete; ++i) {
      auto v = whole(sample[i]);
      complete = v.has_value();
      if (complete) line += " | " + std::to_string(*v);
    }
    if (complete) app_log().info(line);
  }
  for (const Json& event : events) {
    if (!event.is_array() || event.size() < 3) continue;
    auto t = whole(event[0]);
    if (!t) continue;
    app_log().info("diag fs | " + std::to_string(*t) + " | page | " + as_text(event[1]) + " | " + as_text(event[2]));
  }
}

std::string playback_health_line(double pos, double fps_src, double fps_out, double drop_vo, double drop_dec,
                                 double delayed, double avsync, const std::string& hwdec, long long rss_mib) {
  // Counters arrive as doubles and are printed without decimals, so 3.0 appears as 3.
  auto count = [](double v) { return std::to_string(static_cast<long long>(std::trunc(v))); };
  return "diag lecture | pos=" + fixed(pos, 1) + " | fps_src=" + fixed(fps_src, 2) + " | fps_out=" + fixed(fps_out, 2) +
         " | drop_vo=" + count(drop_vo) + " | drop_dec=" + count(drop_dec) + " | retard_vo=" + count(delayed) +
         " | avsync=" + fixed(avsync, 4, true) + " | hwdec=" + hwdec +
         " | handles=0 | rss_mo=" + std::to_string(rss_mib);
}

// Properties come through the read callback, so the line can be built without an engine. One that
// has no value is shown as None, which keeps the fields and their order the same in each line.
std::string hdr_diagnostic_line(const std::string& source,
                                const std::function<std::optional<std::string>(const char*)>& read) {
  static constexpr const char* kProperties[] = {"video-params/pixelformat",
                                                "video-params/hw-pixelformat",
                                                "video-params/primaries",
                                                "video-params/gamma",
                                                "video-params/colormatrix",
                                                "video-params/colorlevels",
                                                "video-params/light",
                                                "video-params/sig-peak",
                                                "video-params/w",
                                                "video-params/h",
                                                "target-colorspace-hint",
                                                "target-prim",
                                                "target-trc",
                                                "target-peak",
                                                "tone-mapping",
                                                "gamut-mapping-mode",
                                                "hdr-compute-peak",
                                                "current-vo",
                                                "hwdec-current",
                                                "gpu-api"};
  std::string summary;
  for (const char* name : kProperties) {
    if (!summary.empty()) summary += " | ";
    summary += std::string(name) + "=" + read(name).value_or("None");
  }
  return "diagnostic HDR (" + source + ") : " + summary;
}

void log_hdr_diagnostic(VideoEngine& engine, const std::string& source) {
  app_log().info(hdr_diagnostic_line(source, [&](const char* name) { return engine.text(name); }));
}

void playback_health(VideoEngine& engine) {
  if (!switched_on("VESK_DIAG_LECTURE")) return;
  // One line per process every 5 s, whichever state push asks.
  static std::atomic<double> last{0.0};
  const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  double seen = last.load();
  // The exchange succeeds only if no other thread has changed the time since it was loaded. If two
  // threads both saw 100 and arrive at 106, the first stores its time and logs, and the second
  // returns.
  if (now - seen < 5.0 || !last.compare_exchange_strong(seen, now)) return;
  // An unavailable number is logged as 0, so a zero in the line may also mean that the engine had
  // no value.
  auto n = [&](const char* name) { return engine.number(name).value_or(0.0); };
  app_log().info(playback_health_line(n("time-pos"), n("container-fps"), n("estimated-vf-fps"), n("frame-drop-count"),
                                      n("decoder-frame-drop-count"), n("vo-delayed-frame-count"), n("avsync"),
                                      engine.text("hwdec-current").value_or("None"), resident_mib()));
}

}  // namespace vesk::player
