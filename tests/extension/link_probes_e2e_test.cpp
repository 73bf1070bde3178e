// The extension's link probes (how many media a post holds, how many
// entries a playlist lists) through the message dispatch, with gallery-dl
// and yt-dlp as stand-ins that note how they were run: the count comes
// back, the cookies the extension sent reach the tool in a private file
// that is gone once the probe ended, and a link that is no web link is
// refused before any tool runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/core/json_parse.h"
#include "app/extension/message_dispatch.h"
#include "tests/extension/hook_page.h"
#include "tests/sessions/sessions_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

constexpr const char* kJar = "# Netscape HTTP Cookie File\n.a.test\tTRUE\t/\tTRUE\t0\tsid\tfrom-the-browser\n";

// Notes each run (its arguments and the text of its cookie file) as a JSON
// line, then answers as the tool does: gallery-dl's simulation lists the
// post's three files, yt-dlp's flat listing prints the playlist's links.
std::string stand_in(const fs::path& log) {
  return "#!/usr/bin/python3\nimport json, sys\nargs = sys.argv[1:]\njar = None\n"
         "if '--cookies' in args:\n    jar = open(args[args.index('--cookies') + 1]).read()\n"
         "with open(" +
         Json(log.string()).dump() +
         ", 'a') as out:\n    out.write(json.dumps({'args': args, 'jar': jar}) + '\\n')\n"
         "if '--simulate' in args:\n    print('[twitter] three files')\n"
         "    for name in ('a.jpg', 'b.jpg', 'c.mp4'):\n        print(name)\n"
         "elif '--flat-playlist' in args:\n    for n in range(1, 5):\n        print('https://a.test/%d' % n)\n";
}

class LinkProbes : public test::SessionsWorld {
 protected:
  LinkProbes() {
    fs::create_directories(tools / "tmp");
    for (const fs::path& tool : {gallery_dl, ytdlp}) {
      std::ofstream(tool) << stand_in(runs_log);
      ::chmod(tool.c_str(), 0755);
    }
  }
  Json send(const Json& request) { return handle_extension_message(page, services, request); }
  std::vector<Json> runs() const {
    std::vector<Json> out;
    std::ifstream in(runs_log);
    for (std::string line; std::getline(in, line);) out.push_back(parse_json_exact(line));
    return out;
  }
  // The private cookie files still there, in this test's own temporary
  // folder (other programs write theirs in the machine's).
  static int cookie_files() {
    int n = 0;
    for (const auto& e :
         fs::recursive_directory_iterator(fs::temp_directory_path(), fs::directory_options::skip_permission_denied)) {
      std::error_code ec;
      if (e.path().filename().string().starts_with("temp_cookies_") && e.is_regular_file(ec)) ++n;
    }
    return n;
  }

  test::TempDir tools;
  fs::path gallery_dl = tools / "gallery-dl";
  fs::path ytdlp = tools / "yt-dlp";
  fs::path runs_log = tools / "runs.jsonl";
  test::ScopedEnv home{"HOME", (tools / "home").string()};
  test::ScopedEnv own_tmp{"TMPDIR", (tools / "tmp").string()};
  test::ScopedEnv gallery_dl_bin{"VESK_GALLERY_DL_BIN", gallery_dl.string()};
  test::ScopedEnv ytdlp_bin{"VESK_YTDLP_BIN", ytdlp.string()};
  test::HookPage page;
  ExtensionServices services;
};

TEST_F(LinkProbes, ACountComesBackAndTheExtensionsCookiesGoWithTheProbeOnly) {
  const int files_before = cookie_files();
  struct Case {
    const char* type;
    const char* url;
    Json answer;
    const char* marker;  // what tells the tool's run apart
  };
  const Case cases[] = {
      {"probeGallery", "https://x.com/i/status/1", {{"ok", true}, {"count", 3}, {"signIn", false}}, "--simulate"},
      {"probePlaylist",
       "https://a.test/list",
       {{"ok", true}, {"count", 4}, {"first", "https://a.test/1"}},
       "--flat-playlist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    for (const bool with_cookies : {true, false}) {
      fs::remove(runs_log);
      Json request{{"type", c.type}, {"url", c.url}};
      if (with_cookies) request["cookies"] = kJar;
      EXPECT_EQ(send(request), c.answer);
      std::vector<Json> made = runs();
      ASSERT_EQ(made.size(), 1u);
      const Json& args = made[0]["args"];
      EXPECT_NE(std::find(args.begin(), args.end(), c.marker), args.end()) << args;
      EXPECT_EQ(args.back(), c.url) << "the link comes last";
      EXPECT_EQ(args[args.size() - 2], "--") << "after the end of the options";
      EXPECT_EQ(made[0]["jar"], with_cookies ? Json(kJar) : Json(nullptr)) << args;
      EXPECT_EQ(cookie_files(), files_before) << "a probe's cookie file outlived it";
    }
  }
  // Not a web link: refused before any tool runs.
  fs::remove(runs_log);
  Json refused = send({{"type", "probeGallery"}, {"url", "file:///etc/passwd"}});
  EXPECT_EQ(refused.value("ok", true), false) << refused;
  EXPECT_TRUE(runs().empty());
}

}  // namespace
}  // namespace vesk
