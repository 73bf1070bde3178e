/*
 * Asks ffprobe for the transfer of a file's first video stream and answers with the tone-mapping
 * chain when it is an HDR one. The cached entry point builds a key from the file's status, looks
 * it up, and on a miss runs the uncached function and stores what it gave. An answer of "no chain"
 * is stored too, so standard-range files also skip later probes.
 */
#include "app/info/probing/hdr_tone_map.h"

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>

#include "app/core/ignore_error.h"
#include "app/core/text.h"
#include "platform/process.h"

namespace vesk {

namespace {

constexpr std::chrono::seconds kProbeLimit{20};
constexpr size_t kMemoBound = 64;

using MemoKey = std::tuple<std::string, long long, long long>;  // path, mtime in ns, size

struct Memo {
  std::mutex mutex;
  std::map<MemoKey, std::optional<std::string>> answers;
};

Memo& memo() {
  static Memo* instance = new Memo;  // never freed: used by command threads until exit
  return *instance;
}

}  // namespace

std::optional<std::string> hdr_tone_map_chain(const std::filesystem::path& path, const FfprobeOptions& probe) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec) || !process::which(probe.program)) return std::nullopt;
  try {
    // A timeout of zero or less selects the default limit.
    std::chrono::milliseconds limit = probe.timeout.count() > 0 ? probe.timeout : kProbeLimit;
    FfprobeOutput run =
        run_ffprobe({probe.program, "-v", "quiet", "-select_streams", "v:0", "-show_entries",
                     "stream=color_transfer,color_primaries", "-of", "default=nw=1:nk=1", media_input_arg(path)},
                    limit);
    if (run.timed_out) return std::nullopt;
    std::istringstream words(run.out);
    // The values arrive as bare words without their names. A primaries word such as "bt2020"
    // matches neither transfer, so their order does not matter.
    for (std::string word; words >> word;) {
      std::string w = to_lower_ascii(word);
      if (w == "smpte2084" || w == "arib-std-b67") return std::string(kHdrToneMapChain);
    }
  } catch (...) {
    ignore_error("an HDR probe that cannot run means a standard-range source");
  }
  return std::nullopt;
}

std::optional<std::string> hdr_tone_map_chain_cached(const std::optional<std::filesystem::path>& path,
                                                     const FfprobeOptions& probe) {
  if (!path) return std::nullopt;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return hdr_tone_map_chain(*path, probe);
  MemoKey key{path->string(), static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
              static_cast<long long>(st.st_size)};
  Memo& m = memo();
  {
    std::lock_guard lock(m.mutex);
    auto it = m.answers.find(key);
    if (it != m.answers.end()) return it->second;
  }
  // The probe runs without the lock, so a slow ffprobe holds up no other caller. Two threads that
  // miss on one key may both probe, then store under that same key.
  std::optional<std::string> answer = hdr_tone_map_chain(*path, probe);
  std::lock_guard lock(m.mutex);
  // Tested before the insertion, so the map can reach 65 entries; the store after that leaves one.
  if (m.answers.size() > kMemoBound) m.answers.clear();
  m.answers[key] = answer;
  return answer;
}

size_t hdr_tone_map_memo_size() {
  std::lock_guard lock(memo().mutex);
  return memo().answers.size();
}

void reset_hdr_tone_map_memo() {
  std::lock_guard lock(memo().mutex);
  memo().answers.clear();
}

}  // namespace vesk
