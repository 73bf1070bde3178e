// The tool manifest and the installer against a loopback HTTPS download server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <thread>

#include "app/core/json_forms.h"
#include "app/core/sha256.h"
#include "app/tools/background_update.h"
#include "app/tools/tool_installer.h"
#include "app/tools/tool_manifest.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/test_signing.h"
#include "tests/tools/tool_server.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::tool_bytes;

// Gives each test its own folders and download server. The folders are declared first because the
// server's certificates go below their temporary path, and they are destroyed after the server.
class ToolInstall : public ::testing::Test {
 protected:
  test::ToolFolders folders;
  test::ToolServer server{folders.tmp / "certs"};

  // The cause of the failure, "general" for another failure, "" for none.
  template <typename F>
  std::string failure_of(F&& f) {
    // The installer's own error is caught ahead of the general handler so that its cause is not
    // lost; the tests can then compare one short string.
    try {
      f();
    } catch (const ToolInstallError& e) {
      return e.cause;
    } catch (const std::exception&) {
      return "general";
    }
    return "";
  }

  bool leftover_temporary_folder() {
    // Downloads are staged in a folder with this prefix inside the bin folder, so finding one
    // after a call means the cleanup did not happen.
    for (const auto& e : fs::directory_iterator(folders.bin))
      if (e.path().filename().string().starts_with(".dl-")) return true;
    return false;
  }

  std::string stamp() { return test::read_file(folders.bin / kLinuxBinStamp); }
};

TEST_F(ToolInstall, ManifestEnvelopeAndAddresses) {
  struct Case {
    const char* what;
    std::string body;
    std::string want;  // the "bin" value's page form, or the failure
  };
  // Once "payload" is present it decides alone: a payload without "bin" fails even when a
  // top-level "bin" exists. An outer value that is not an object fails as a general error, not as
  // a server one.
  const Case cases[] = {
      {"payload.bin preferred", R"({"payload": {"bin": [1]}, "bin": [2]})", "[1]"},
      {"top-level bin", R"({"bin": [2]})", "[2]"},
      {"payload without bin", R"({"payload": {"x": 1}, "bin": [2]})", "server"},
      {"payload not an object", R"({"payload": [1]})", "server"},
      {"no bin", R"({"other": 1})", "server"},
      {"empty list", R"({"bin": []})", "server"},
      {"not JSON", "<html>", "server"},
      {"top level an array", R"([{"bin": [1]}])", "general"},
      {"top level a number", "42", "general"},
  };
  for (const auto& c : cases) {
    server.set_manifest(c.body);
    // Holds either the loaded list or the name of the failure, so both kinds of case share one
    // comparison.
    std::string got;
    try {
      got = to_page_json(load_bin_manifest());
    } catch (const ToolInstallError& e) {
      got = e.cause;
    } catch (const std::exception&) {
      got = "general";
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
  auto at = [](const std::string& url) {
    ManifestRequest r;
    r.url = url;
    return r;
  };
  // Only a host name that cannot be resolved counts as offline; a missing file and a failed
  // connection to the loopback address both count as server failures.
  EXPECT_EQ(failure_of([&] { load_bin_manifest(at("https://nonexistent.invalid/latest-linux.json")); }), "offline");
  EXPECT_EQ(failure_of([&] { load_bin_manifest(at(server.file_url("missing.json"))); }), "server");
  EXPECT_EQ(failure_of([&] { load_bin_manifest(at("https://127.0.0.1:1/latest-linux.json")); }), "server");
}

TEST(ToolManifestSetting, AnEmptyVariableGivesWayToTheSetting) {
  test::ToolFolders folders;
  // The values come from the server, so they can be set only in its callback. Declared before the
  // server, the optionals restore the environment after it is gone.
  std::optional<ScopedEnv> ca, empty, setting;
  test::ToolServer server(folders.tmp / "certs", [&](test::ToolServer& s) {
    ca.emplace("SSL_CERT_FILE", s.ca_cert().string());
    // Set but empty, which differs from unset: the loader must treat it as absent and go on to the
    // setting.
    empty.emplace("VESK_BIN_MANIFEST", "");
    setting.emplace("LINUX_BIN_MANIFEST_URL", s.manifest_url());
  });
  server.set_manifest(R"({"bin": [3]})");
  EXPECT_EQ(to_page_json(load_bin_manifest()), "[3]");
}

TEST_F(ToolInstall, SignedManifestIsUsedOnlyWhenItVerifies) {
  test::TestSigningKey key, other;
  Json payload = Json::parse(R"({"bin": [{"name": "ffmpeg"}], "version": 1})");
  Json signed_doc = key.signed_document(payload);
  ManifestRequest with_key;
  with_key.public_key = key.public_key_b64();

  server.set_manifest(to_indented_json(signed_doc));
  EXPECT_EQ(to_page_json(load_bin_manifest(with_key)), R"([{"name": "ffmpeg"}])");
  // The document itself is intact here; only the key differs, and that alone must refuse it.
  ManifestRequest other_key;
  other_key.public_key = other.public_key_b64();
  EXPECT_EQ(failure_of([&] { load_bin_manifest(other_key); }), "server");
  ManifestRequest no_key;
  // With an empty key the signature cannot be checked, and a signed document is then refused, not
  // read as an unsigned one.
  no_key.public_key = "";
  EXPECT_EQ(failure_of([&] { load_bin_manifest(no_key); }), "server");

  Json tampered = signed_doc;
  // The payload changes after signing while the signature stays, so verification under the right
  // key has to fail.
  tampered["payload"]["bin"][0]["name"] = "evil";
  server.set_manifest(to_indented_json(tampered));
  EXPECT_EQ(failure_of([&] { load_bin_manifest(with_key); }), "server");
  // A document without a signature is read as it stands.
  server.set_manifest(to_indented_json(Json{{"payload", payload}}));
  EXPECT_EQ(to_page_json(load_bin_manifest(with_key)), R"([{"name": "ffmpeg"}])");
}

TEST_F(ToolInstall, FullInstallStreamsWithProgressAndStampsLast) {
  Json entries =
      Json::array({server.entry("ffmpeg", tool_bytes(100'000, 'a')), server.entry("ffprobe", tool_bytes(50'000, 'b')),
                   server.entry("yt-dlp", tool_bytes(1'000, 'c'))});
  // The sum of the three entries: 100,000 + 50,000 + 1,000.
  const std::int64_t total = 151'000;
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  auto progress = [&](std::int64_t done, std::int64_t t) {
    calls.emplace_back(done, t);
    // While downloading, nothing is in place and no stamp exists yet.
    EXPECT_FALSE(fs::exists(folders.bin / kLinuxBinStamp));
    EXPECT_FALSE(fs::exists(folders.bin / "ffmpeg"));
  };
  std::vector<std::string> installed = install_bins(entries, {}, progress);
  EXPECT_EQ(installed, (std::vector<std::string>{"ffmpeg", "ffprobe", "yt-dlp"}));

  ASSERT_FALSE(calls.empty());
  // Progress counts bytes over the whole set, not per file, so it must keep growing across file
  // boundaries. Each step is at most 65,536 bytes, which means the first file of 100,000 takes at
  // least two calls.
  std::int64_t previous = 0;
  for (const auto& [done, t] : calls) {
    EXPECT_EQ(t, total);
    EXPECT_GT(done, previous);
    EXPECT_LE(done - previous, 65'536);
    previous = done;
  }
  EXPECT_EQ(calls.back(), std::make_pair(total, total));

  for (const auto& e : entries) {
    fs::path p = folders.bin / e["name"].get<std::string>();
    EXPECT_EQ(sha256_hex(test::read_file(p)), e["sha256"]);
    // The mask keeps the set-user, set-group and sticky bits too, so the mode must be exactly 0755
    // with none of those added.
    struct stat st {};
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << p;
  }
  // The stamp is compared byte for byte, including its spacing and the order of the names.
  EXPECT_EQ(stamp(), "{\"ffmpeg\": \"" + entries[0]["sha256"].get<std::string>() + "\", \"ffprobe\": \"" +
                         entries[1]["sha256"].get<std::string>() + "\", \"yt-dlp\": \"" +
                         entries[2]["sha256"].get<std::string>() + "\"}");
  EXPECT_FALSE(leftover_temporary_folder());
  EXPECT_EQ(installed_bins().size(), 3u);
}

TEST_F(ToolInstall, ASilenceOfSecondsMidDownloadStillInstalls) {
  // Slow mirrors stall for seconds; only 30 s without a byte ends a download.
  const std::string bytes = tool_bytes(200'000, 'p');
  Json entries = Json::array({server.entry("ffmpeg", bytes)});
  // Six seconds of silence lie well within the 30 allowed, so the download has to resume and
  // deliver the complete file.
  server.pause_file("ffmpeg", 1, std::chrono::seconds(6));
  EXPECT_EQ(install_bins(entries, {}, nullptr), std::vector<std::string>{"ffmpeg"});
  EXPECT_EQ(test::read_file(folders.bin / "ffmpeg"), bytes);
  EXPECT_FALSE(leftover_temporary_folder());
}

TEST_F(ToolInstall, DifferentialUpdatesTouchOnlyWhatChanged) {
  Json entries = Json::array({server.entry("ffmpeg", "ff-1"), server.entry("ffprobe", "fp-1")});
  install_bins(entries);
  std::string first_stamp = stamp();
  // The time reveals a rewrite with identical content, which comparing the text alone would miss.
  auto first_mtime = fs::last_write_time(folders.bin / kLinuxBinStamp);

  // Unchanged manifest: nothing fetched, nothing written.
  EXPECT_TRUE(install_bins(entries).empty());
  EXPECT_EQ(stamp(), first_stamp);
  EXPECT_EQ(fs::last_write_time(folders.bin / kLinuxBinStamp), first_mtime);
  EXPECT_FALSE(leftover_temporary_folder());

  // One changed hash: only that file is fetched; the other keeps its hash.
  Json changed = Json::array({server.entry("ffmpeg", "ff-1"), server.entry("ffprobe", "fp-2")});
  EXPECT_EQ(install_bins(changed), (std::vector<std::string>{"ffprobe"}));
  // The counts run from the start of the test: ffmpeg was fetched by the first install only,
  // ffprobe by the first and by this one.
  EXPECT_EQ(server.requests("/files/ffmpeg"), 1);
  EXPECT_EQ(server.requests("/files/ffprobe"), 2);
  EXPECT_EQ(installed_bins()["ffprobe"], sha256_hex("fp-2"));
  EXPECT_EQ(installed_bins()["ffmpeg"], sha256_hex("ff-1"));

  // A name the manifest dropped: kept while nothing is fetched, dropped from
  // the stamp (not from the disk) once something else is.
  Json without = Json::array({server.entry("ffmpeg", "ff-1")});
  EXPECT_TRUE(install_bins(without).empty());
  EXPECT_TRUE(installed_bins().contains("ffprobe"));
  // This fetch writes a new stamp from the current manifest, which is when ffprobe disappears from
  // it; its file stays on disk.
  Json next = Json::array({server.entry("ffmpeg", "ff-2")});
  EXPECT_EQ(install_bins(next), (std::vector<std::string>{"ffmpeg"}));
  EXPECT_EQ(stamp(), "{\"ffmpeg\": \"" + sha256_hex("ff-2") + "\"}");
  EXPECT_TRUE(fs::exists(folders.bin / "ffprobe"));
}

TEST_F(ToolInstall, KeptToolsAreFetchedOnlyWhileMissing) {
  Json first = Json::array({server.entry("yt-dlp", "yt-1"), server.entry("ffmpeg", "ff-1")});
  install_bins(first);
  Json second = Json::array({server.entry("yt-dlp", "yt-2"), server.entry("ffmpeg", "ff-1")});
  // The last argument names tools to leave alone once installed. The new yt-dlp hash is therefore
  // ignored, and with ffmpeg unchanged nothing is fetched.
  EXPECT_TRUE(install_bins(second, {}, nullptr, {"yt-dlp"}).empty());
  EXPECT_EQ(test::read_file(folders.bin / "yt-dlp"), "yt-1");
  Json third = Json::array({server.entry("yt-dlp", "yt-2"), server.entry("gallery-dl", "g-1")});
  // Both names are on the keep list, but gallery-dl is not installed yet, so it is fetched while
  // yt-dlp stays at its old content.
  EXPECT_EQ(install_bins(third, {}, nullptr, {"yt-dlp", "gallery-dl"}), (std::vector<std::string>{"gallery-dl"}));
}

TEST_F(ToolInstall, FailedDownloadsLeaveThePreviousSetUntouched) {
  Json good = Json::array({server.entry("ffmpeg", "ff-1"), server.entry("ffprobe", "fp-1")});
  install_bins(good);
  std::string before = stamp();

  Json bad_digest =
      Json::array({server.entry("ffmpeg", "ff-2"), server.entry("ffprobe", "fp-2"), server.entry("gifsicle", "g-1")});
  // The first file still matches its digest and only the second fails. Finding the old ffmpeg
  // afterwards shows that no file is put in place until the whole set has been checked.
  bad_digest[1]["sha256"] = sha256_hex("something else");
  Json upper = Json::array({server.entry("ffmpeg", "ff-3")});
  upper[0]["sha256"] = sha256_hex("ff-3");
  // This is the right digest in capital letters, changed in place through the reference. The
  // comparison is case-sensitive, so it counts as corrupt.
  for (char& c : upper[0]["sha256"].get_ref<std::string&>()) c = static_cast<char>(std::toupper(c));
  Json offline = Json::array({server.entry("ffmpeg", "ff-4")});
  offline[0]["url"] = "https://nonexistent.invalid/ffmpeg";
  Json missing = Json::array({server.entry("ffmpeg", "ff-5")});
  missing[0]["url"] = server.file_url("no-such-file");

  struct Case {
    const char* what;
    Json entries;
    std::string cause;
  };
  const Case cases[] = {
      {"second of three corrupt", bad_digest, "corrupt"},
      {"upper-case digest", upper, "corrupt"},
      {"unresolvable host", offline, "offline"},
      {"404", missing, "server"},
  };
  // The cases share one installed set, so each failure must leave it as it was for the next case
  // to start from the same state.
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { install_bins(c.entries); }), c.cause) << c.what;
    EXPECT_EQ(stamp(), before) << c.what;
    EXPECT_EQ(test::read_file(folders.bin / "ffmpeg"), "ff-1") << c.what;
    EXPECT_FALSE(fs::exists(folders.bin / "gifsicle")) << c.what;
    EXPECT_FALSE(leftover_temporary_folder()) << c.what;
  }
}

TEST_F(ToolInstall, UnsafeNamesAreRefusedBeforeAnythingIsWritten) {
  install_bins(Json::array({server.entry("ffmpeg", "ff-1")}));
  std::string before = stamp();
  // Besides names that leave the folder or name no file, the list holds two that clash with the
  // installer's own: its stamp and the prefix of its temporary folder.
  for (const char* name : {"../escape", "sub/dir", ".", "..", "", ".installed.json", ".dl-trick"}) {
    Json e = server.entry("payload", "bytes");
    e["name"] = name;
    EXPECT_EQ(failure_of([&] { install_bins(Json::array({e})); }), "general") << name;
    EXPECT_EQ(stamp(), before) << name;
    EXPECT_FALSE(fs::exists(folders.data / "escape")) << name;
    EXPECT_FALSE(leftover_temporary_folder()) << name;
  }
  // An entry without an address fails as a whole, as does one whose size is text instead of a
  // number, even if the text looks numeric.
  Json no_url = Json::array({Json{{"name", "x"}, {"sha256", "y"}}});
  EXPECT_EQ(failure_of([&] { install_bins(no_url); }), "general");
  Json text_size = Json::array({server.entry("x", "y")});
  text_size[0]["size"] = "12";
  EXPECT_EQ(failure_of([&] { install_bins(text_size); }), "general");
}

TEST_F(ToolInstall, ProgressWithoutSizesAndFailingCallbacks) {
  // The last argument leaves the size out of the entry. The installer then cannot know the total
  // and reports 0 for it in each call.
  Json entries = Json::array({server.entry("ffmpeg", tool_bytes(70'000, 'x'), false)});
  std::vector<std::int64_t> totals;
  install_bins(entries, {}, [&](std::int64_t, std::int64_t t) { totals.push_back(t); });
  ASSERT_FALSE(totals.empty());
  for (auto t : totals) EXPECT_EQ(t, 0);

  Json next = Json::array({server.entry("ffmpeg", tool_bytes(70'000, 'y'))});
  std::string before = stamp();
  // An exception from the callback ends the install like any other failure: the temporary folder
  // is removed and the old stamp stays.
  EXPECT_EQ(
      failure_of([&] { install_bins(next, {}, [](std::int64_t, std::int64_t) { throw std::logic_error("x"); }); }),
      "general");
  EXPECT_EQ(stamp(), before);
  EXPECT_FALSE(leftover_temporary_folder());
}

TEST_F(ToolInstall, EmptyListWithoutStampWritesAnEmptyStamp) {
  // With no stamp yet, one is written even though there is nothing to fetch. An unchanged manifest
  // with a stamp in place, by contrast, writes nothing.
  EXPECT_TRUE(install_bins(Json::array()).empty());
  EXPECT_EQ(stamp(), "{}");
  EXPECT_TRUE(installed_bins().empty());
}

TEST_F(ToolInstall, FullDiskReportsDiskAndLeavesNothingHalfWritten) {
  fs::path small = folders.tmp / "small-bin";
  // The file system holds 262,144 bytes: enough for the first tiny install, too little for the
  // 1,000,000 bytes that follow. Where it cannot be mounted the test is skipped, since a disk with
  // room would prove nothing.
  test::SmallTmpfs tmpfs(small, 256 * 1024);
  if (!tmpfs.mounted()) GTEST_SKIP() << "full-disk case not run: " << tmpfs.reason();
  install_bins(Json::array({server.entry("ffmpeg", "ff-1")}), small);
  std::string before = test::read_file(small / kLinuxBinStamp);

  Json big = Json::array({server.entry("ffmpeg", tool_bytes(1'000'000, 'z'))});
  EXPECT_EQ(failure_of([&] { install_bins(big, small); }), "disk");
  EXPECT_EQ(test::read_file(small / kLinuxBinStamp), before);
  EXPECT_EQ(test::read_file(small / "ffmpeg"), "ff-1");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(small)) left.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before comparing. Listing
  // everything also catches a partial file under some other name.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".installed.json", "ffmpeg"}));
}

TEST_F(ToolInstall, BackgroundUpdateLogsWhatItDid) {
  install_bins(Json::array({server.entry("ffmpeg", "ff-1"), server.entry("yt-dlp", "yt-1")}));
  // Reads the log again on each call, which the polling at the end depends on.
  auto log_has = [&](const std::string& line) { return folders.log().find(line) != std::string::npos; };

  // A new hash for the installed yt-dlp: kept, nothing logged.
  server.publish(Json::array({server.entry("ffmpeg", "ff-1"), server.entry("yt-dlp", "yt-2")}));
  run_background_tool_update();
  EXPECT_EQ(folders.log().find("Linux binaries"), std::string::npos) << folders.log();
  EXPECT_EQ(test::read_file(folders.bin / "yt-dlp"), "yt-1");

  // Both hashes now differ from the installed ones, yet the log line names ffmpeg alone because
  // the background run keeps an installed yt-dlp.
  server.publish(Json::array({server.entry("ffmpeg", "ff-2"), server.entry("yt-dlp", "yt-2")}));
  run_background_tool_update();
  EXPECT_TRUE(log_has("[INFO] Linux binaries updated: ['ffmpeg']")) << folders.log();

  server.stop();
  ScopedEnv offline("VESK_BIN_MANIFEST", "https://nonexistent.invalid/latest-linux.json");
  update_linux_bins_in_background(std::chrono::milliseconds(0));
  // The update runs on its own, so the log is polled for up to 500 × 20 ms, or 10 seconds, and the
  // loop ends as soon as the line appears.
  for (int i = 0; i < 500 && !log_has("update skipped"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(log_has("[WARNING] Linux binaries update skipped: offline")) << folders.log();
}

}  // namespace
}  // namespace vesk
