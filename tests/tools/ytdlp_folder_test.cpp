// The yt-dlp folder release and its update, with zip fixtures made by libzip
// and injected fetchers and version probes. On Linux the lookup is guarded;
// its logic is exercised through the explicit-suffix entry point.
#include "app/tools/ytdlp_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <thread>

#include "app/core/json.h"
#include "app/core/private_temp.h"
#include "app/core/sha256.h"
#include "app/tools/tool_settings.h"
#include "app/tools/ytdlp_folder_update.h"
#include "tests/support/small_tmpfs.h"
#include "tests/tools/tool_test_support.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// The same members give the same bytes (and checksum) whenever they are
// zipped: each one gets a fixed time instead of the clock's.
std::string make_zip_bytes(const fs::path& scratch, const std::vector<std::pair<std::string, std::string>>& members) {
  constexpr time_t kMemberTime = 1767225600;  // 2026-01-01
  // The random part keeps scratch archives apart when several are made in one folder.
  fs::path path = scratch / ("z-" + random_hex_digits(8) + ".zip");
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [name, content] : members) {
    zip_int64_t index = -1;
    // A trailing slash marks a folder entry, which has no content and needs libzip's own call for
    // it.
    if (name.ends_with("/")) {
      index = zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The last argument, 0, tells libzip not to free the buffer. It does not copy it either, so
      // the strings in members must stay alive until zip_close has read them.
      zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
      index = zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    }
    // A member that could not be added has a negative index and no time to set.
    if (index >= 0) zip_file_set_mtime(z, static_cast<zip_uint64_t>(index), kMemberTime, 0);
  }
  // libzip writes the archive only on closing, so the file can be read back only after this.
  zip_close(z);
  std::string bytes = test::read_file(path);
  fs::remove(path);
  return bytes;
}

// The scratch archive is first built beside the target, so the parent folder has to exist already.
fs::path make_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& members) {
  write_file(path, make_zip_bytes(path.parent_path(), members));
  return path;
}

// Directory iteration has no fixed order, so the names are sorted to compare with literal lists.
// Only the top level is listed.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class YtdlpFolder : public ::testing::Test {
 protected:
  test::ToolFolders folders;
  // Each file's content carries the tag, so a test can read from an installed folder which release
  // it came from.
  fs::path release(const std::string& tag) {
    return make_zip(folders.tmp / ("release-" + tag + ".zip"),
                    {{"yt-dlp.exe", "exe " + tag}, {"_internal/", ""}, {"_internal/lib.dll", "lib " + tag}});
  }
};

TEST_F(YtdlpFolder, LinuxLookupTouchesNothing) {
  // Everything the lookup could act on is laid out: an installed folder, a leftover of an
  // unfinished install and a shipped zip. Without these a lookup that does nothing would prove
  // little.
  fs::create_directories(folders.bin / "yt-dlp");
  write_file(folders.bin / "yt-dlp" / "yt-dlp.exe", "x");
  fs::create_directories(folders.bin / "yt-dlp.new-00000000");
  release("1");
  fs::copy_file(folders.tmp / "release-1.zip", folders.own_bin / kYtdlpBundleZip);
  auto before = listing(folders.bin);
  // The names alone would not show a change inside the leftover folder. Adding or removing an
  // entry there moves the folder's own time.
  auto mtime = fs::last_write_time(folders.bin / "yt-dlp.new-00000000");
  EXPECT_EQ(resolve_ytdlp_dir(), std::nullopt);
  EXPECT_EQ(listing(folders.bin), before);
  EXPECT_EQ(fs::last_write_time(folders.bin / "yt-dlp.new-00000000"), mtime);
}

TEST_F(YtdlpFolder, LookupInstallsFromTheShippedZipAndSweepsOldLeftovers) {
  auto now = std::chrono::system_clock::now();
  // Sets access and modification time to a whole second, the given number of seconds before now.
  auto age = [&](const fs::path& p, int seconds) {
    auto t = std::chrono::system_clock::to_time_t(now) - seconds;
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
  };
  for (const char* name : {"yt-dlp.new-aaaaaaaa", "yt-dlp.old-bbbbbbbb", "yt-dlp.new-cccccccc", "ytdlp-upd-x"}) {
    fs::create_directories(folders.bin / name);
  }
  // The limit is 600 seconds and has to be exceeded: 601 and 1000 are swept, exactly 600 stays.
  // The folder "ytdlp-upd-x" is far older but has another prefix, so it stays too.
  age(folders.bin / "yt-dlp.new-aaaaaaaa", 601);
  age(folders.bin / "yt-dlp.old-bbbbbbbb", 1000);
  age(folders.bin / "yt-dlp.new-cccccccc", 600);
  age(folders.bin / "ytdlp-upd-x", 5000);
  write_file(folders.bin / "yt-dlp.exe", "single file of the earlier layout");
  // The clock is cut to whole seconds like the folder times. With the fraction left in, the folder
  // aged 600 could appear as 600.7 seconds old and be swept.
  auto clock_now = std::chrono::system_clock::from_time_t(std::chrono::system_clock::to_time_t(now));

  // No folder and no shipped zip: nothing, and the single file stays.
  EXPECT_EQ(resolve_ytdlp_dir_in(".exe", folders.bin, folders.base, clock_now), std::nullopt);
  EXPECT_TRUE(fs::exists(folders.bin / "yt-dlp.exe"));
  // The sweep happens even when the lookup finds nothing to install.
  EXPECT_EQ(listing(folders.bin), (std::vector<std::string>{"yt-dlp.exe", "yt-dlp.new-cccccccc", "ytdlp-upd-x"}));

  fs::copy_file(release("1"), folders.own_bin / kYtdlpBundleZip);
  auto exe = resolve_ytdlp_dir_in(".exe", folders.bin, folders.base, clock_now);
  EXPECT_EQ(exe, folders.bin / "yt-dlp" / "yt-dlp.exe");
  EXPECT_EQ(test::read_file(folders.bin / "yt-dlp" / "_internal" / "lib.dll"), "lib 1");
  // The single file goes once the folder release has taken its place, whereas the failed lookup
  // above had to keep it.
  EXPECT_FALSE(fs::exists(folders.bin / "yt-dlp.exe"));
}

TEST_F(YtdlpFolder, InstallsKeepOnePreviousVersion) {
  // Each install moves the current folder to yt-dlp.prev and drops what was there: after the
  // third, 3 is installed, 2 is kept and 1 is gone.
  for (const char* tag : {"1", "2", "3"}) {
    EXPECT_EQ(install_ytdlp_dir_from_zip(release(tag), folders.bin), folders.bin / "yt-dlp" / "yt-dlp.exe");
  }
  EXPECT_EQ(test::read_file(folders.bin / "yt-dlp" / "yt-dlp.exe"), "exe 3");
  EXPECT_EQ(test::read_file(folders.bin / "yt-dlp.prev" / "yt-dlp.exe"), "exe 2");
  EXPECT_EQ(listing(folders.bin), (std::vector<std::string>{"yt-dlp", "yt-dlp.prev"}));

  // Restoring swaps the two; twice returns to the newer one.
  restore_previous_ytdlp_dir(folders.bin);
  EXPECT_EQ(test::read_file(folders.bin / "yt-dlp" / "yt-dlp.exe"), "exe 2");
  EXPECT_EQ(test::read_file(folders.bin / "yt-dlp.prev" / "yt-dlp.exe"), "exe 3");
  restore_previous_ytdlp_dir(folders.bin);
  EXPECT_EQ(test::read_file(folders.bin / "yt-dlp" / "yt-dlp.exe"), "exe 3");

  // With no current folder there is nothing to swap, so the previous one simply moves into place
  // and no yt-dlp.prev remains. The next restore then has nothing to work with and must throw.
  fs::remove_all(folders.bin / "yt-dlp");
  restore_previous_ytdlp_dir(folders.bin);
  EXPECT_EQ(listing(folders.bin), (std::vector<std::string>{"yt-dlp"}));
  try {
    restore_previous_ytdlp_dir(folders.bin);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No previous yt-dlp version to restore");
  }
}

TEST_F(YtdlpFolder, BadZipsNeverTouchTheInstalledFolder) {
  install_ytdlp_dir_from_zip(release("1"), folders.bin);
  // The program has to be at the top level of the zip; one inside a subfolder does not count. The
  // error names the zip by its file name, without the path.
  fs::path nested = make_zip(folders.tmp / "yt-dlp_win.zip", {{"sub/yt-dlp.exe", "x"}});
  try {
    install_ytdlp_dir_from_zip(nested, folders.bin);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "yt-dlp_win.zip does not contain yt-dlp.exe");
  }
  write_file(folders.tmp / "broken.zip", "not a zip");
  EXPECT_THROW(install_ytdlp_dir_from_zip(folders.tmp / "broken.zip", folders.bin), ZipArchiveError);
  // No yt-dlp.prev and no yt-dlp.new- folder may appear: a bad zip must not cost the installed
  // release or leave anything behind.
  EXPECT_EQ(listing(folders.bin), (std::vector<std::string>{"yt-dlp"}));
  EXPECT_EQ(test::read_file(folders.bin / "yt-dlp" / "yt-dlp.exe"), "exe 1");

  // Member names that climb out land inside the folder.
  fs::path sly = make_zip(folders.tmp / "sly.zip", {{"yt-dlp.exe", "x"}, {"../../escaped", "y"}, {"/abs", "z"}});
  install_ytdlp_dir_from_zip(sly, folders.bin);
  EXPECT_TRUE(fs::exists(folders.bin / "yt-dlp" / "escaped"));
  EXPECT_TRUE(fs::exists(folders.bin / "yt-dlp" / "abs"));
  EXPECT_FALSE(fs::exists(folders.tmp / "escaped"));
}

TEST_F(YtdlpFolder, RacingInstallsBothSucceed) {
  fs::path zip = release("1");
  std::vector<fs::path> got(2);
  // A starting gate: each thread counts itself in and spins until both are there, so that the two
  // installs overlap.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  // The result list has its full size beforehand and each thread writes only its own element, so
  // no lock is needed. The index is captured by value because the loop goes on changing it.
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      try {
        got[i] = install_ytdlp_dir_from_zip(zip, folders.bin);
      } catch (const std::exception& e) {
        // An exception leaving a thread would end the whole test program. Its text is stored in
        // place of the path, so the comparison below fails and prints it.
        got[i] = e.what();
      }
    });
  for (auto& t : threads) t.join();
  for (const auto& p : got) EXPECT_EQ(p, folders.bin / "yt-dlp" / "yt-dlp.exe");
  // Which install came first is open, so only the leftovers are checked here and not the complete
  // listing.
  for (const auto& name : listing(folders.bin)) EXPECT_FALSE(name.starts_with("yt-dlp.new-")) << name;
  EXPECT_TRUE(fs::exists(folders.bin / "yt-dlp" / "yt-dlp.exe"));
}

TEST_F(YtdlpFolder, ExeVersionProbe) {
  struct Case {
    const char* script;
    std::optional<std::string> want;
  };
  // The output is trimmed and counts only after exit code 0; blank output is no version either. So
  // "2025.01.01" with exit 1 gives nothing.
  const Case cases[] = {
      {"echo 2025.01.01", "2025.01.01"},
      {"printf '  2025.01.02 \\n'", "2025.01.02"},
      {"echo 2025.01.01; exit 1", std::nullopt},
      {"echo '   '", std::nullopt},
  };
  for (const auto& c : cases) {
    test::write_executable(folders.tmp / "probe", std::string("#!/bin/sh\n") + c.script + "\n");
    EXPECT_EQ(read_exe_version(folders.tmp / "probe"), c.want) << c.script;
  }
  EXPECT_EQ(read_exe_version(folders.tmp / "missing"), std::nullopt);
}

// A release service in memory: the record, the checksum list and the zip.
struct FakeRelease {
  std::string tag = "2026.01.02";
  std::string zip;
  std::string sums_line;  // the checksum list's text
  bool with_assets = true;
  std::vector<std::string> requests;

  // The function refers to this object and not to a copy, so the object must outlive it. Fields
  // changed later show up in its answers, and each request is recorded before it is answered, even
  // one that then throws.
  Fetcher fetcher() {
    return [this](const std::string& url) -> std::string {
      requests.push_back(url);
      if (url == ytdlp_release_api_url()) {
        Json record = Json::object();
        // An empty tag leaves the field out of the record altogether, rather than sending an empty
        // one.
        if (!tag.empty()) record["tag_name"] = tag;
        record["assets"] = Json::array();
        if (with_assets) {
          record["assets"].push_back({{"name", "SHA2-256SUMS"}, {"browser_download_url", "https://r/sums"}});
          record["assets"].push_back({{"name", "yt-dlp_win.zip"}, {"browser_download_url", "https://r/zip"}});
        }
        return record.dump();
      }
      if (url == "https://r/sums") return sums_line;
      if (url == "https://r/zip") return zip;
      // An address outside the three known ones fails loudly instead of passing unnoticed.
      throw std::runtime_error("unexpected " + url);
    };
  }
};

// Each test starts with release "old" installed and a newer one on offer in memory. The updater
// gets its downloads and its version check from here, so neither network nor a real program is
// needed.
class YtdlpFolderUpdate : public YtdlpFolder {
 protected:
  void SetUp() override {
    install_ytdlp_dir_from_zip(release("old"), folders.bin);
    fake.zip = make_zip_bytes(folders.tmp.path(), {{"yt-dlp.exe", "exe new"}});
    // The first line belongs to another file, so the reader has to search by name instead of
    // taking the first digest.
    fake.sums_line = "0000 yt-dlp_linux\n" + sha256_hex(fake.zip) + "  yt-dlp_win.zip\n";
  }
  // Answers without running anything and remembers which file it was asked about.
  VersionProbe probe(std::optional<std::string> answer) {
    return [answer, this](const fs::path& exe) {
      probed = exe;
      return answer;
    };
  }
  // Gives the error text of a failed update, or an empty string if it went through. Without a
  // current version there is nothing to compare, so the update goes ahead to its later checks.
  std::string failure(const std::optional<std::string>& current, std::optional<std::string> answer = "2026.01.02") {
    try {
      update_ytdlp_dir(folders.bin, current, fake.fetcher(), probe(answer));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // The listing matters as much as the content: a yt-dlp.prev or a temporary folder would show
  // that a swap had begun or was not cleared up.
  bool untouched() {
    return test::read_file(folders.bin / "yt-dlp" / "yt-dlp.exe") == "exe old" &&
           listing(folders.bin) == std::vector<std::string>{"yt-dlp"};
  }
  FakeRelease fake;
  fs::path probed;
};

TEST_F(YtdlpFolderUpdate, UpToDateCostsOneRequestAndNeverDowngrades) {
  // Versions compare number by number against 2026.01.02: equal, one part longer, 3 above 2
  // without the leading zero, and 2027 above 2026 despite the "v". The message repeats the text as
  // it was given.
  for (const char* current : {"2026.01.02", "2026.01.02.1", "2026.1.3", "v2027"}) {
    fake.requests.clear();
    FolderUpdateResult r = update_ytdlp_dir(folders.bin, current, fake.fetcher(), probe("x"));
    EXPECT_FALSE(r.updated) << current;
    EXPECT_EQ(r.version, current);
    EXPECT_EQ(r.message, std::string("yt-dlp is up to date (") + current + ")");
    // Only the release record is fetched; the checksum list and the zip are not.
    EXPECT_EQ(fake.requests.size(), 1u);
  }
}

TEST_F(YtdlpFolderUpdate, FullUpdateSwapsInTheProbedRelease) {
  fake.tag = "v2026.01.02";
  // The star before the name is the binary mark of checksum lists and is not part of the name.
  fake.sums_line = sha256_hex(fake.zip) + " *yt-dlp_win.zip\n";
  for (char& c : fake.sums_line) c = static_cast<char>(std::toupper(c));
  // Upper-casing was meant for the digest only, so the 15 characters of the star and the file name
  // are put back. Digests compare without regard to case.
  fake.sums_line.replace(fake.sums_line.find("*YT-DLP_WIN.ZIP"), 15, "*yt-dlp_win.zip");
  FolderUpdateResult r = update_ytdlp_dir(folders.bin, std::nullopt, fake.fetcher(), probe("2026.01.02"));
  EXPECT_TRUE(r.updated);
  EXPECT_EQ(r.version, "2026.01.02");
  EXPECT_EQ(r.message, "Updated yt-dlp to 2026.01.02");
  // One request each for the record, the checksum list and the zip.
  EXPECT_EQ(fake.requests.size(), 3u);
  EXPECT_EQ(probed.filename(), "yt-dlp.exe");
  // The version check ran on a copy unpacked in a folder named "probe", not on the installed one,
  // and that folder is gone afterwards.
  EXPECT_EQ(probed.parent_path().filename(), "probe");
  EXPECT_EQ(test::read_file(folders.bin / "yt-dlp" / "yt-dlp.exe"), "exe new");
  EXPECT_EQ(test::read_file(folders.bin / "yt-dlp.prev" / "yt-dlp.exe"), "exe old");
  EXPECT_EQ(listing(folders.bin), (std::vector<std::string>{"yt-dlp", "yt-dlp.prev"}));
}

TEST_F(YtdlpFolderUpdate, EveryAnomalyFailsAndLeavesTheFolderAsItWas) {
  std::string good_sums = fake.sums_line;
  std::string digest = sha256_hex(fake.zip);
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::optional<std::string> probe_answer;
    std::string error;
  };
  // The setups refer to the fixture's fake release and run later, in the loop, after it has been
  // reset. A checksum line counts only with exactly two fields and the exact file name, and a
  // version check that gives empty text is treated like one that fails.
  const Case cases[] = {
      {"no tag", [&] { fake.tag = ""; }, "x", "Unexpected yt-dlp release tag: ''"},
      {"tag without numbers", [&] { fake.tag = "nightly's"; }, "x", "Unexpected yt-dlp release tag: \"nightly's\""},
      {"no assets", [&] { fake.with_assets = false; }, "x", "Release 2026.01.02 has no yt-dlp_win.zip or SHA2-256SUMS"},
      {"three fields", [&] { fake.sums_line = digest + " yt-dlp_win.zip extra\n"; }, "x",
       "SHA-256 of yt-dlp_win.zip not published for 2026.01.02"},
      {"other suffix", [&] { fake.sums_line = digest + " yt-dlp_win.zip.sig\n"; }, "x",
       "SHA-256 of yt-dlp_win.zip not published for 2026.01.02"},
      {"digest mismatch", [&] { fake.sums_line = sha256_hex("other") + " yt-dlp_win.zip\n"; }, "x",
       "SHA-256 mismatch for yt-dlp_win.zip 2026.01.02"},
      {"probe does not run", [] {}, std::nullopt, "Downloaded yt-dlp 2026.01.02 does not run"},
      {"probe prints nothing", [] {}, "", "Downloaded yt-dlp 2026.01.02 does not run"},
  };
  for (const auto& c : cases) {
    fake = FakeRelease{};
    fake.zip = make_zip_bytes(folders.tmp.path(), {{"yt-dlp.exe", "exe new"}});
    // The digest taken at the start still fits the rebuilt zip, because equal members give equal
    // bytes.
    fake.sums_line = good_sums;
    c.setup();
    EXPECT_EQ(failure(std::nullopt, c.probe_answer), c.error) << c.what;
    EXPECT_TRUE(untouched()) << c.what;
  }
  // The last matching checksum line wins.
  fake = FakeRelease{};
  fake.zip = make_zip_bytes(folders.tmp.path(), {{"yt-dlp.exe", "exe new"}});
  // The first digest is the right one, so a reader that stopped there would let the update
  // through.
  fake.sums_line = digest + " yt-dlp_win.zip\n" + sha256_hex("x") + " yt-dlp_win.zip\n";
  EXPECT_EQ(failure(std::nullopt), "SHA-256 mismatch for yt-dlp_win.zip 2026.01.02");
}

TEST_F(YtdlpFolderUpdate, RefusedSwapIsReportedAsInUse) {
  // A mount point cannot be renamed: the swap is refused as with a running yt-dlp.
  test::SmallTmpfs busy(folders.bin / "yt-dlp", 64 * 1024);
  if (!busy.mounted()) GTEST_SKIP() << "busy-folder case not run: " << busy.reason();
  // The mount hides the folder installed in SetUp, so the old program is written again inside it
  // for the later comparison.
  write_file(folders.bin / "yt-dlp" / "yt-dlp.exe", "exe old");
  std::string error = failure(std::nullopt);
  // The text in the brackets varies with the system, so only the beginning and the closing bracket
  // are checked.
  EXPECT_TRUE(error.starts_with("yt-dlp is in use, retry once downloads are finished (")) << error;
  EXPECT_TRUE(error.ends_with(")"));
  EXPECT_TRUE(untouched()) << [&] {
    std::string s;
    for (const auto& n : listing(folders.bin)) s += n + " ";
    return s;
  }();
}

}  // namespace
}  // namespace vesk
