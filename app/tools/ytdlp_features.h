#pragma once
// What the yt-dlp of this machine accepts. Newer releases take
// "--js-runtimes" (the JavaScript runtime that solves YouTube's challenges);
// older ones, such as Debian 12's 2023.03, stop at once with "no such
// option". Which one is installed is learnt from yt-dlp's own answer, once
// per process and program file, and every command that would carry the
// option asks here first (or, after a refused run, reports the refusal and
// runs again without it).
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

inline constexpr std::string_view kYtdlpJsRuntimesOption = "--js-runtimes";

// True when a yt-dlp output says that it does not know `option`
// ("yt-dlp: error: no such option: --js-runtimes").
bool ytdlp_rejects_option(std::string_view output, std::string_view option);

// Whether the yt-dlp at `program` accepts "--js-runtimes". The first call for
// a program file asks yt-dlp itself (one short run that parses the option and
// stops before any network access); the answer is kept for the process, and
// asked again only when the file changes (yt-dlp updates itself). An
// inconclusive run (no program, time-out, start failure) answers true and is
// not kept, so the command runs as written and reports its own failure.
bool ytdlp_accepts_js_runtimes(const std::string& program,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// After a run of `program` failed: true when its output shows that yt-dlp
// refused "--js-runtimes"; that is then kept, and the caller runs the command
// again without the option.
bool note_ytdlp_js_runtimes_rejection(const std::string& program, std::string_view output);

// `args` without "--js-runtimes" and its value (and without the
// "--js-runtimes=<value>" form).
std::vector<std::string> without_js_runtimes(const std::vector<std::string>& args);

// "--js-runtimes" and `value` when the program accepts the option, else nothing.
std::vector<std::string> js_runtimes_args(const std::string& program, const std::string& value);

// Forgets every answer (tests that swap the program).
void forget_ytdlp_features();

}  // namespace vesk
