/*
 * Reads yt-dlp argument lists against two fixed tables that say how many values an option takes
 * and whether the page may write it. read_option turns one token into a ReadOption, and both list
 * walkers rely on it: find_unlisted_ytdlp_option to pick out the first argument that is not
 * allowed, with_links_after_double_dash to tell values from links. The value counts hold this
 * together: a wrong count in a table would make a value pass for an option or a link, or the
 * reverse. The last two functions turn a list back into one command text.
 */
#include "app/jobs/pipelines/ytdlp_options.h"

#include <filesystem>
#include <map>

#include "app/core/text.h"
#include "app/core/unicode_text.h"

namespace vesk::jobs {

namespace {

namespace fs = std::filesystem;

// An Own option is still known to the tables, so its values stay with it when links are moved, yet
// find_unlisted_ytdlp_option refuses it.
enum class Use { Page, Own };  // own: only the run builders write it

// The number of separate arguments that belong to the option: 0 for a flag, up to 3 for
// "--replace-in-metadata". An entry written as {1} keeps the default use, Page.
struct OptionSpec {
  int values;
  Use use = Use::Page;
};

// Long options by name. Whatever is missing is refused.
const std::map<std::string, OptionSpec, std::less<>>& long_options() {
  // clang-format off
  static const auto* table = new std::map<std::string, OptionSpec, std::less<>>{
      // General and verbosity
      {"--ignore-errors", {0}}, {"--no-abort-on-error", {0}}, {"--abort-on-error", {0}},
      {"--ignore-config", {0}}, {"--no-config", {0}}, {"--no-config-locations", {0}},
      {"--quiet", {0}}, {"--no-quiet", {0}}, {"--no-warnings", {0}}, {"--verbose", {0}},
      {"--simulate", {0}}, {"--no-simulate", {0}}, {"--skip-download", {0}}, {"--no-download", {0}},
      {"--ignore-no-formats-error", {0}}, {"--no-ignore-no-formats-error", {0}},
      {"--print", {1}}, {"--dump-json", {0}}, {"--dump-single-json", {0}},
      {"--newline", {0}}, {"--no-progress", {0}}, {"--progress", {0}}, {"--console-title", {0}},
      {"--progress-template", {1}}, {"--progress-delta", {1}}, {"--no-color", {0}}, {"--color", {1}},
      {"--encoding", {1}}, {"--compat-options", {1}}, {"--preset-alias", {1}},
      {"--list-formats", {0}}, {"--list-subs", {0}}, {"--list-thumbnails", {0}},
      // Links and playlists
      {"--no-playlist", {0}}, {"--yes-playlist", {0}}, {"--flat-playlist", {0}}, {"--no-flat-playlist", {0}},
      {"--playlist-items", {1}}, {"--playlist-start", {1}}, {"--playlist-end", {1}},
      {"--playlist-reverse", {0}}, {"--no-playlist-reverse", {0}}, {"--playlist-random", {0}},
      {"--lazy-playlist", {0}}, {"--no-lazy-playlist", {0}}, {"--max-downloads", {1}},
      {"--break-on-existing", {0}}, {"--break-per-input", {0}}, {"--skip-playlist-after-errors", {1}},
      {"--match-filters", {1}}, {"--match-filter", {1}}, {"--no-match-filters", {0}},
      {"--date", {1}}, {"--datebefore", {1}}, {"--dateafter", {1}},
      {"--min-filesize", {1}}, {"--max-filesize", {1}}, {"--age-limit", {1}},
      {"--live-from-start", {0}}, {"--no-live-from-start", {0}},
      {"--wait-for-video", {1}}, {"--no-wait-for-video", {0}}, {"--mark-watched", {0}}, {"--no-mark-watched", {0}},
      // Network and download
      {"--socket-timeout", {1}}, {"--force-ipv4", {0}}, {"--force-ipv6", {0}},
      {"--legacy-server-connect", {0}}, {"--no-check-certificates", {0}}, {"--no-check-certificate", {0}},
      {"--prefer-insecure", {0}}, {"--impersonate", {1}}, {"--geo-bypass", {0}}, {"--no-geo-bypass", {0}},
      {"--xff", {1}}, {"--user-agent", {1}}, {"--referer", {1}}, {"--add-header", {1}},
      {"--limit-rate", {1}}, {"--throttled-rate", {1}}, {"--retries", {1}}, {"--file-access-retries", {1}},
      {"--fragment-retries", {1}}, {"--extractor-retries", {1}}, {"--retry-sleep", {1}},
      {"--skip-unavailable-fragments", {0}}, {"--no-skip-unavailable-fragments", {0}},
      {"--abort-on-unavailable-fragments", {0}}, {"--keep-fragments", {0}}, {"--no-keep-fragments", {0}},
      {"--concurrent-fragments", {1}}, {"--buffer-size", {1}}, {"--resize-buffer", {0}},
      {"--no-resize-buffer", {0}}, {"--http-chunk-size", {1}}, {"--hls-use-mpegts", {0}},
      {"--no-hls-use-mpegts", {0}}, {"--hls-split-discontinuity", {0}}, {"--no-hls-split-discontinuity", {0}},
      {"--allow-dynamic-mpd", {0}}, {"--ignore-dynamic-mpd", {0}}, {"--download-sections", {1}},
      {"--sleep-requests", {1}}, {"--sleep-interval", {1}}, {"--min-sleep-interval", {1}},
      {"--max-sleep-interval", {1}}, {"--sleep-subtitles", {1}},
      // Output files (one template: a second one would write elsewhere)
      {"--output", {1}}, {"--output-na-placeholder", {1}}, {"--restrict-filenames", {0}},
      {"--no-restrict-filenames", {0}}, {"--windows-filenames", {0}}, {"--no-windows-filenames", {0}},
      {"--trim-filenames", {1}}, {"--no-overwrites", {0}}, {"--force-overwrites", {0}},
      {"--no-force-overwrites", {0}}, {"--continue", {0}}, {"--no-continue", {0}}, {"--part", {0}},
      {"--no-part", {0}}, {"--mtime", {0}}, {"--no-mtime", {0}}, {"--no-cache-dir", {0}}, {"--rm-cache-dir", {0}},
      {"--write-description", {0}}, {"--no-write-description", {0}}, {"--write-info-json", {0}},
      {"--no-write-info-json", {0}}, {"--clean-info-json", {0}}, {"--no-clean-info-json", {0}},
      {"--write-comments", {0}}, {"--no-write-comments", {0}}, {"--write-thumbnail", {0}},
      {"--no-write-thumbnail", {0}}, {"--write-all-thumbnails", {0}}, {"--write-link", {0}},
      {"--write-url-link", {0}}, {"--write-webloc-link", {0}}, {"--write-desktop-link", {0}},
      // Formats
      {"--format", {1}}, {"--format-sort", {1}}, {"--format-sort-force", {0}}, {"--S-force", {0}},
      {"--no-format-sort-force", {0}}, {"--video-multistreams", {0}}, {"--no-video-multistreams", {0}},
      {"--audio-multistreams", {0}}, {"--no-audio-multistreams", {0}}, {"--prefer-free-formats", {0}},
      {"--no-prefer-free-formats", {0}}, {"--check-formats", {0}}, {"--check-all-formats", {0}},
      {"--no-check-formats", {0}}, {"--merge-output-format", {1}},
      // Subtitles and thumbnails
      {"--write-subs", {0}}, {"--write-srt", {0}}, {"--no-write-subs", {0}}, {"--write-auto-subs", {0}},
      {"--write-automatic-subs", {0}}, {"--no-write-auto-subs", {0}}, {"--sub-format", {1}},
      {"--sub-langs", {1}}, {"--srt-langs", {1}}, {"--embed-subs", {0}}, {"--no-embed-subs", {0}},
      {"--convert-subs", {1}}, {"--convert-sub", {1}}, {"--convert-subtitles", {1}},
      {"--embed-thumbnail", {0}}, {"--no-embed-thumbnail", {0}}, {"--convert-thumbnails", {1}},
      // Accounts (the page's login fields)
      {"--username", {1}}, {"--password", {1}}, {"--twofactor", {1}}, {"--video-password", {1}},
      {"--ap-mso", {1}}, {"--ap-username", {1}}, {"--ap-password", {1}},
      {"--cookies", {1}}, {"--no-cookies", {0}}, {"--cookies-from-browser", {1}}, {"--no-cookies-from-browser", {0}},
      // Post-processing
      {"--extract-audio", {0}}, {"--audio-format", {1}}, {"--audio-quality", {1}}, {"--remux-video", {1}},
      {"--recode-video", {1}}, {"--keep-video", {0}}, {"--no-keep-video", {0}}, {"--post-overwrites", {0}},
      {"--no-post-overwrites", {0}}, {"--embed-metadata", {0}}, {"--add-metadata", {0}},
      {"--no-embed-metadata", {0}}, {"--no-add-metadata", {0}}, {"--embed-chapters", {0}},
      {"--add-chapters", {0}}, {"--no-embed-chapters", {0}}, {"--no-add-chapters", {0}},
      {"--embed-info-json", {0}}, {"--no-embed-info-json", {0}}, {"--xattrs", {0}}, {"--fixup", {1}},
      {"--concat-playlist", {1}}, {"--split-chapters", {0}}, {"--no-split-chapters", {0}},
      {"--remove-chapters", {1}}, {"--no-remove-chapters", {0}}, {"--force-keyframes-at-cuts", {0}},
      {"--no-force-keyframes-at-cuts", {0}}, {"--sponsorblock-mark", {1}}, {"--sponsorblock-remove", {1}},
      {"--sponsorblock-chapter-title", {1}}, {"--no-sponsorblock", {0}},
      // Extractors
      {"--extractor-args", {1}}, {"--extractor-descriptions", {0}},
      // Written only by the run builders themselves (never by the page)
      {"--js-runtimes", {1, Use::Own}}, {"--load-info-json", {1, Use::Own}}, {"--print-to-file", {2, Use::Own}},
      {"--parse-metadata", {1, Use::Own}}, {"--replace-in-metadata", {3, Use::Own}},
  };
  // clang-format on
  return *table;
}

// Short options by letter.
const std::map<char, OptionSpec>& short_options() {
  // Built once on first use and kept until the process ends, so references to it stay valid even
  // during shutdown. A letter here takes no value or one; read_option relies on that when it stops
  // at the first letter with a value.
  static const auto* table = new std::map<char, OptionSpec>{
      {'i', {0}}, {'q', {0}}, {'s', {0}}, {'v', {0}}, {'j', {0}}, {'J', {0}}, {'F', {0}}, {'4', {0}}, {'6', {0}},
      {'w', {0}}, {'c', {0}}, {'x', {0}}, {'k', {0}}, {'f', {1}}, {'S', {1}}, {'o', {1}}, {'r', {1}}, {'R', {1}},
      {'N', {1}}, {'I', {1}}, {'O', {1}}, {'u', {1}}, {'p', {1}}, {'2', {1}}, {'t', {1}},
  };
  return *table;
}

// A lone "-" is too short and counts as a link or a value. "--" is left out because both walkers
// treat it as the end of the options before they ask here.
bool is_option_token(std::string_view t) { return t.size() > 1 && t[0] == '-' && t != "--"; }

// One option token read against the tables.
struct ReadOption {
  // Both flags start false, so a name that is not found is refused without further work.
  bool known = false;
  bool page_allowed = false;
  bool is_output = false;  // an output template (-o / --output)
  bool is_cookie_file = false;
  // Stays 0 when the value is part of the token itself; otherwise a walker would swallow the next
  // argument as well.
  int values_after = 0;                     // values that follow in separate arguments
  std::optional<std::string> inline_value;  // "--opt=value" or "-fVALUE"
  bool flag_with_value = false;             // "--flag=value": a form no flag takes
};

// Expects a token that passed is_option_token. "--format" gives values_after 1, "--format=best"
// gives inline_value "best" and values_after 0, and "-qfbest" reads q as a flag and then f with
// inline_value "best".
ReadOption read_option(std::string_view token) {
  ReadOption r;
  if (starts_with(token, "--")) {
    size_t eq = token.find('=');
    // Without "=" eq is npos and the name is the whole token. Only the first "=" splits, so
    // "--extractor-args=a:b=c" has the value "a:b=c".
    std::string_view name = token.substr(0, eq);
    // The name must match in full and in letter case: a shortened "--outp" is not found and so
    // comes back as unknown.
    auto it = long_options().find(name);
    if (it == long_options().end()) return r;
    r.known = true;
    r.page_allowed = it->second.use == Use::Page;
    r.is_output = name == "--output";
    r.is_cookie_file = name == "--cookies";
    if (eq == std::string_view::npos) {
      r.values_after = it->second.values;
    } else {
      // Only an option with exactly one value can carry it behind "=". Anything else is marked,
      // and find_unlisted_ytdlp_option refuses it.
      if (it->second.values == 1) r.inline_value = std::string(token.substr(eq + 1));
      else r.flag_with_value = true;
    }
    return r;
  }
  // A group of short options: flags, then at most one that takes a value
  // (the rest of the token, or the next argument).
  r.known = true;
  // The short table has no Own entries, so a group is allowed until an unknown letter turns up.
  r.page_allowed = true;
  for (size_t i = 1; i < token.size(); ++i) {
    auto it = short_options().find(token[i]);
    if (it == short_options().end()) {
      // One unknown letter spoils the whole group. No letter with a value came before it, so
      // values_after is still 0 and the token counts as a flag.
      r.known = r.page_allowed = false;
      return r;
    }
    if (it->second.values == 0) continue;
    // Flags were skipped above, so this letter takes a value and whatever follows belongs to it:
    // "-ofx" is the output template "fx", not the options o, f and x.
    r.is_output = token[i] == 'o';
    if (i + 1 < token.size()) r.inline_value = std::string(token.substr(i + 1));
    else r.values_after = it->second.values;
    break;
  }
  return r;
}

bool names_regular_file(const std::string& path) {
  std::error_code ec;
  // A failed lookup gives false instead of throwing, and so does a folder.
  return !path.empty() && fs::is_regular_file(path, ec);
}

}  // namespace

// Returns the option itself, also when its value is the reason. Long and short spellings share one
// count: in "-f best -o a --output b" the walk skips "best", counts "-o" as the first template,
// skips "a" and returns "--output".
std::optional<std::string> find_unlisted_ytdlp_option(const std::vector<std::string>& args) {
  int outputs = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = trim_unicode(args[i]);
    if (a == "--") break;  // links only from here on
    if (!is_option_token(a)) continue;
    ReadOption r = read_option(a);
    if (!r.known || !r.page_allowed || r.flag_with_value) return a;
    if (r.is_output && ++outputs > 1) return a;
    if (r.is_cookie_file) {
      // The page's own cookie file is read and written back by yt-dlp: a
      // path that names no such file would make yt-dlp create one anywhere.
      std::optional<std::string> file = r.inline_value;
      // Looks ahead without moving i, because the skip at the end of the loop passes over the
      // value. "--cookies" as the last argument has no file and is refused.
      if (!file && i + 1 < args.size()) file = args[i + 1];
      if (!file || !names_regular_file(*file)) return a;
    }
    // Passes over the values, and the loop's own step then reaches the next argument. Running
    // beyond the end just ends the loop.
    i += static_cast<size_t>(r.values_after);
  }
  return std::nullopt;
}

std::vector<std::string> with_links_after_double_dash(const std::vector<std::string>& args) {
  std::vector<std::string> options, links;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // Everything behind an existing "--" is taken over as links, leading dashes or not. The "--"
      // itself is not copied, so the result holds only the one added below.
      links.insert(links.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (!is_option_token(a)) {
      links.push_back(a);
      continue;
    }
    options.push_back(a);
    // Only the value count matters here; whether the option is allowed is not checked, so Own
    // options pass through.
    ReadOption r = read_option(a);
    // The bound stops an option that lacks its value at the end of the list. Values move along
    // even when they look like links, such as the one after "--referer".
    for (int v = 0; v < r.values_after && i + 1 < args.size(); ++v) options.push_back(args[++i]);
  }
  if (links.empty()) return options;
  options.emplace_back("--");
  options.insert(options.end(), links.begin(), links.end());
  return options;
}

std::string quote_command_arg(std::string_view arg) {
  // An empty argument must be quoted too, or it would vanish from the joined text.
  bool bare = !arg.empty() && arg.find_first_of(" \t\r\n\"\\") == std::string_view::npos;
  if (bare) return std::string(arg);
  std::string out = "\"";
  for (char c : arg) {
    // The backslash needs escaping as well: left as it is at the end of a value, it would escape
    // the closing quote. The three characters a"b come out as "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string join_command_args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    // Puts the blank before each argument but the first. Testing the text for emptiness is enough,
    // since even an empty argument adds two quotes.
    if (!out.empty()) out += ' ';
    out += quote_command_arg(a);
  }
  return out;
}

}  // namespace vesk::jobs
