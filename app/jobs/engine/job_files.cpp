/*
 * Works out from a tool's argument list which files a job will write, and deletes what an
 * unfinished one leaves. The launcher records the temporary stems and the ffmpeg output before the
 * worker starts; a cancel later hands the stems back for removal and deletes the output only if
 * nothing stood there before. Leftovers are found by glob patterns in which the caller's own text
 * is escaped. A file that cannot be removed is not reported, only missing from the returned count.
 */
#include "app/jobs/engine/job_files.h"

#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/core/text.h"

namespace vesk::jobs {

namespace {

constexpr std::string_view kTempPrefix = "__temp_";

// `text` with the wildcard characters (and the escape character itself)
// made literal for glob(3).
std::string glob_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    // "a[1]" becomes "a\[1]"; the closing bracket needs no escape because it is special only after
    // an open one.
    if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// No match and a failed search both give an empty list. A pattern without wildcards yields its own
// name if that path exists, which remove_temp_job_files() uses to find the bare stem.
std::vector<std::string> glob_paths(const std::string& pattern) {
  std::vector<std::string> out;
  glob_t g{};
  if (::glob(pattern.c_str(), 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  ::globfree(&g);
  return out;
}

}  // namespace

// "/v/__temp_ab_.%(ext)s" gives folder "/v" and stem "__temp_ab": the name is cut at the first "."
// and its trailing "_" dropped.
std::vector<TempStem> temp_job_stems(const std::vector<std::string>& args_list) {
  std::vector<TempStem> stems;
  for (const auto& a : args_list) {
    size_t slash = a.rfind('/');
    std::string_view base = slash == std::string::npos ? std::string_view(a) : std::string_view(a).substr(slash + 1);
    if (!starts_with(base, kTempPrefix)) continue;
    // Cut at the extension or at a yt-dlp output template, then drop the
    // separator that stood before it.
    std::string stem(base.substr(0, base.find_first_of(".%")));
    while (!stem.empty() && stem.back() == '_') stem.pop_back();
    // A name with nothing after the prefix is skipped, since its stem would match the temporary
    // files of other jobs too.
    if (stem.size() <= kTempPrefix.size()) continue;
    // "/x" lies in the folder "/".
    TempStem pair{slash == std::string::npos ? std::string() : a.substr(0, std::max<size_t>(slash, 1)), stem};
    if (std::find(stems.begin(), stems.end(), pair) == stems.end()) stems.push_back(pair);
  }
  return stems;
}

int remove_temp_job_files(const std::vector<TempStem>& stems) {
  int removed = 0;
  for (const auto& [folder, stem] : stems) {
    // An argument without a slash was relative to the working directory, so its empty folder
    // becomes ".".
    std::string base = glob_escape(folder.empty() ? "." : folder);
    if (base.back() != '/') base += '/';
    base += glob_escape(stem);
    // Two searches instead of one "stem*": "__temp_a" then takes "__temp_a.mp4" and
    // "__temp_a_v.mp4" but leaves "__temp_ab.mp4" alone.
    std::vector<std::string> paths = glob_paths(base);
    for (auto& p : glob_paths(base + "[._]*")) paths.push_back(std::move(p));
    for (const auto& p : paths) {
      std::error_code ec;
      // The status is that of the entry itself, so a link to a folder is unlinked as a link while
      // a real folder is skipped.
      if (std::filesystem::is_directory(std::filesystem::symlink_status(p, ec))) continue;
      if (::unlink(p.c_str()) == 0) ++removed;
    }
  }
  return removed;
}

int remove_partial_download_files(const std::string& destination) {
  // Without this, an empty name would turn into ".part" and ".ytdl" in the working directory.
  if (destination.empty()) return 0;
  std::vector<std::string> paths{destination + ".part", destination + ".ytdl"};
  // "<name>.part-Frag3", and "<name>.part-Frag3.part" while that fragment is fetched.
  for (auto& p : glob_paths(glob_escape(destination) + ".part-Frag[0-9]*")) paths.push_back(std::move(p));
  int removed = 0;
  for (const auto& p : paths) {
    std::error_code ec;
    // Drops the fixed names that do not exist, and links as well, because the status does not
    // follow them.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(p, ec))) continue;
    if (::unlink(p.c_str()) == 0) ++removed;
  }
  return removed;
}

std::vector<std::string> ffmpeg_output_paths(const std::vector<std::string>& args_list) {
  // ffmpeg's options that take no value (the others take exactly one).
  static const std::set<std::string, std::less<>> kFlags = {"-y",
                                                            "-n",
                                                            "-an",
                                                            "-vn",
                                                            "-sn",
                                                            "-dn",
                                                            "-shortest",
                                                            "-nostdin",
                                                            "-stats",
                                                            "-nostats",
                                                            "-re",
                                                            "-copyts",
                                                            "-xerror",
                                                            "-hide_banner",
                                                            "-ignore_unknown",
                                                            "-start_at_zero",
                                                            "-benchmark",
                                                            "-copyinkf",
                                                            "-accurate_seek",
                                                            "-noaccurate_seek",
                                                            "-autorotate",
                                                            "-noautorotate"};
  std::vector<std::string> outputs;
  // For -y -i a.mp4 -c:v copy b.mp4, "-y" stands alone, "-i" and "-c:v" each skip the argument
  // after them, and b.mp4 is left as the output.
  for (size_t i = 0; i < args_list.size(); ++i) {
    const std::string& a = args_list[i];
    if (a.size() > 1 && a[0] == '-') {
      // An option that takes no value must be in kFlags, or the argument after it is swallowed and
      // an output there goes unlisted.
      if (!kFlags.contains(a)) ++i;  // its value, or the input of "-i"
      continue;
    }
    // Upper case serves the comparison only, so "nul" is recognised too; the path is returned as
    // written.
    std::string upper = a;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (a == "-" || upper == "NUL" || upper == "/DEV/NULL" || a.find("://") != std::string::npos ||
        starts_with(a, "pipe:"))
      continue;
    if (std::find(outputs.begin(), outputs.end(), a) == outputs.end()) outputs.push_back(a);
  }
  return outputs;
}

std::optional<CancelOutput> cancel_output_target(const std::string& binary_path,
                                                 const std::vector<std::string>& args_list) {
  std::string name = to_lower_ascii(std::filesystem::path(binary_path).filename().string());
  // The file name is compared in lower case and by prefix, so "/opt/FFmpeg-7" counts as ffmpeg.
  if (!starts_with(name, "ffmpeg") || args_list.empty()) return std::nullopt;
  const std::string& out = args_list.back();
  std::string upper = out;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // The leading "-" covers both standard output and a list that ends in an option.
  if (starts_with(out, "-") || upper == "NUL" || upper == "/DEV/NULL" || out.find("://") != std::string::npos)
    return std::nullopt;
  std::error_code ec;
  // Must be read before ffmpeg starts, or its own new file would look like an earlier one and
  // survive a cancel. A dangling link counts as existing, because the link itself is examined.
  bool existed = std::filesystem::exists(std::filesystem::symlink_status(out, ec));
  return CancelOutput{out, existed};
}

}  // namespace vesk::jobs
