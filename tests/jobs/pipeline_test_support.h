#pragma once
// The download pipelines on the job engine and a recording page, in a world
// of their own: data, sessions and temporary folders, a home without
// browsers, and a stand-in yt-dlp that records each run (its arguments, the
// cookie file it was given) and does what the test planned: print lines,
// write the file its output template names, write the title file, sleep,
// exit with a code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "app/jobs/pipelines/download_pipelines.h"
#include "app/previews/frame_videos.h"
#include "app/sessions/cookie_sources.h"
#include "app/tools/ytdlp_features.h"
#include "tests/jobs/job_test_support.h"
#include "tests/support/scoped_env.h"

namespace vesk::jobs {

inline constexpr const char* kFakeYtdlp = R"py(#!/usr/bin/env python3
import json, os, re, sys, time
args = sys.argv[1:]
plan = json.loads(os.environ.get("FAKE_YTDLP_PLAN") or "{}")
if "--js-runtimes" in args and not plan.get("knows_js_runtimes"):
    sys.stderr.write("Usage: yt-dlp [OPTIONS] URL [URL...]\n\nyt-dlp: error: no such option: --js-runtimes\n")
    sys.exit(2)
if "--simulate" in args and "--ignore-config" in args:
    sys.stderr.write("yt-dlp: error: You must provide at least one URL.\n")
    sys.exit(2)
record = {"args": args, "cwd": os.getcwd(), "utf8": os.environ.get("PYTHONUTF8")}
for i, a in enumerate(args[:-1]):
    if a == "--cookies":
        p = args[i + 1]
        record["cookie_file"] = {"exists": os.path.isfile(p), "mode": oct(os.stat(p).st_mode & 0o777) if os.path.exists(p) else None,
                                 "text": open(p).read() if os.path.isfile(p) else None}
with open(os.environ["FAKE_YTDLP_LOG"], "a") as log:
    log.write(json.dumps(record) + "\n")
def value(opt):
    return args[args.index(opt) + 1] if opt in args and args.index(opt) + 1 < len(args) else None
title = plan.get("title", "Some video")
if plan.get("print_title") and "--print-to-file" in args:
    i = args.index("--print-to-file")
    with open(args[i + 2], "a") as f:
        f.write(title + "\n")
for line in plan.get("lines", []):
    print(line, flush=True)
out = value("-o")
if out and plan.get("write"):
    for name in plan["write"] if isinstance(plan["write"], list) else [None]:
        path = out.replace("%(playlist_title,title).100s", title).replace("%(title)s", title).replace("%(ext)s", "mp4")
        if name:
            path = os.path.join(os.path.dirname(path), name)
        print("[download] Destination: " + path, flush=True)
        for pct in ("10.0", "50.0", "100.0"):
            print("[download]  %s%% of 1.00KiB at 1.00MiB/s ETA 00:00" % pct, flush=True)
        src = plan.get("copy_from")
        data = open(src, "rb").read() if src else b"video bytes"
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
time.sleep(plan.get("sleep", 0))
for line in plan.get("errors", []):
    sys.stderr.write(line + "\n")
sys.exit(plan.get("exit", 0))
)py";

class PipelineTest : public JobEngineTest {
 protected:
  PipelineTest() {
    AppFolders folders;
    folders.user_data_root = dir / "data";
    folders.documents_dir = dir / "data";
    folders.sessions_dir = dir / "data" / "sessions";
    folders.base_dir = dir / "base";
    folders.log_file = dir / "app.log";
    std::filesystem::create_directories(folders.base_dir);
    set_app_folders(folders);
    std::filesystem::create_directories(dir / "bin");
    ytdlp = (dir / "bin" / "yt-dlp").string();
    test::write_file(ytdlp, kFakeYtdlp);
    ::chmod(ytdlp.c_str(), 0755);
    forget_detected_browser();
    forget_ytdlp_features();
    reset_frame_videos();
  }
  ~PipelineTest() override {
    engine.reset();  // its worker is done before the world goes
    forget_detected_browser();
    forget_ytdlp_features();
    reset_frame_videos();
  }

  // What the stand-in does on its next runs.
  void plan(const Json& p) {
    plan_env.reset();  // the earlier plan's variable is restored first
    plan_env = std::make_unique<test::ScopedEnv>("FAKE_YTDLP_PLAN", p.dump());
  }
  // Every run of the stand-in so far ({"args": [...], "cookie_file": {...}}),
  // the --js-runtimes probe left out.
  std::vector<Json> runs() const {
    std::vector<Json> out;
    std::ifstream in(dir / "ytdlp.log");
    for (std::string line; std::getline(in, line);) {
      Json r = Json::parse(line);
      const Json& a = r["args"];
      if (std::find(a.begin(), a.end(), "--ignore-config") != a.end()) continue;
      out.push_back(r);
    }
    return out;
  }
  std::vector<Json> completions() const { return page.events("onComplete"); }
  std::vector<double> percents() const {
    std::vector<double> out;
    for (const auto& e : page.events("onProgress")) out.push_back(e[0].get<double>());
    return out;
  }
  // Files directly in `folder` whose names start with `prefix`.
  static std::vector<std::string> files_starting(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().rfind(prefix, 0) == 0) out.push_back(it->path().string());
    return out;
  }

  std::string ytdlp;
  test::PrivateUserEnv user{dir.path()};
  test::ScopedEnv ytdlp_bin{"VESK_YTDLP_BIN", (dir / "bin" / "yt-dlp").string()};
  test::ScopedEnv ytdlp_log{"FAKE_YTDLP_LOG", (dir / "ytdlp.log").string()};
  std::unique_ptr<test::ScopedEnv> plan_env;
};

}  // namespace vesk::jobs
