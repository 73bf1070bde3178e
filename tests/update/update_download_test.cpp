/*
 * Checks how an announced file gets to disk and how a stored one is accepted again after a
 * restart. The download tests build an offer from the expected bytes with offer_for() and let a
 * MemoryOpener serve the same or different ones, then look at the folder, the progress calls and
 * the exception. The StoredUpdate tests write offer.json and the file by hand, so that each
 * condition of restore_app_update can be broken separately.
 */
#include "app/update/update_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>

#include "tests/support/file_modes.h"
#include "tests/support/temp_dir.h"
#include "tests/update/update_fixture.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::folder_names;
using test::MemoryOpener;
using test::offer_for;
using test::pattern_bytes;
using test::read_file;
using test::TempDir;
using test::write_file;

using Calls = std::vector<std::pair<long long, long long>>;

TEST(UpdateDownload, StreamsVerifiesAndReportsEachPiece) {
  test::OpenUmask umask;
  TempDir dir;
  MemoryOpener server{pattern_bytes(150000)};
  Calls calls;
  fs::path dest = download_app_update(offer_for(server.body), dir / "update", server.opener(),
                                      [&](long long d, long long t) { calls.emplace_back(d, t); });
  EXPECT_EQ(dest, dir / "update" / "Vesk-Setup-Linux-2.0.0.AppImage");
  EXPECT_EQ(read_file(dest), server.body);
  // Progress is cumulative and comes once per piece: two full pieces of 65536 bytes, then the
  // remaining 18928 bring it to 150000.
  EXPECT_EQ(calls, (Calls{{65536, 150000}, {131072, 150000}, {150000, 150000}}));
  // The finished file has mode 0600, so it is not executable at this point.
  EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(folder_names(dir / "update"), std::vector<std::string>{"Vesk-Setup-Linux-2.0.0.AppImage"});
  EXPECT_EQ(test::mode_of(dir / "update"), 0700u);  // made again after a removal: still private
}

TEST(UpdateDownload, DataThatIsNotTheAnnouncedFileIsRefusedAndLeavesNothing) {
  std::string good = pattern_bytes(100000);
  struct Case {
    const char* what;
    std::string served;
    const char* error;
  } cases[] = {
      {"one byte more", good + "x", "bigger than announced"},
      {"cut short", good.substr(0, 99999), "doesn't match its signature"},
      {"one byte changed", std::string(good).replace(5000, 1, "#"), "doesn't match its signature"},
      {"empty", "", "doesn't match its signature"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The offer always describes the good bytes; what is served is the variable. With one byte
    // more, the first piece brings the count to 65536 and the second would bring it to 100001,
    // past the announced 100000, so last_done stays at 65536.
    MemoryOpener server{c.served};
    long long last_done = 0;
    try {
      download_app_update(offer_for(good), dir.path(), server.opener(), [&](long long d, long long) { last_done = d; });
      ADD_FAILURE() << c.what;
    } catch (const UpdateMismatch& e) {
      // A short or empty body is not told apart from a changed one: it is found at the end, when
      // the digest is compared. Another exception type would escape this handler and fail the
      // test.
      EXPECT_STREQ(e.what(), c.error) << c.what;
    }
    EXPECT_LE(last_done, 100000) << c.what;  // the piece past the size was never written
    EXPECT_TRUE(folder_names(dir.path()).empty()) << c.what;
  }
}

TEST(UpdateDownload, AMatchingFileIsReusedAndOthersCleanedBeforeANewDownload) {
  TempDir dir;
  std::string bytes = pattern_bytes(70000);
  MemoryOpener server{bytes};
  write_file(dir / "Vesk-Setup-Linux-2.0.0.AppImage", bytes);
  write_file(dir / "Vesk-Setup-Linux-1.5.0.AppImage", "old");
  write_file(dir / "offer.json", "{}");
  download_app_update(offer_for(bytes), dir.path(), server.opener());
  // The file already there has the announced digest, so the opener is not called. Nothing is
  // cleaned on this path either: the old release and offer.json are still present.
  EXPECT_EQ(server.calls, 0);
  EXPECT_EQ(folder_names(dir.path()).size(), 3u);

  // Same size, other bytes: cleaned with the older release and its partial file.
  write_file(dir / "Vesk-Setup-Linux-2.0.0.AppImage", pattern_bytes(70000, 'q'));
  write_file(dir / "Vesk-Setup-Linux-1.5.0.AppImage.part", "partial");
  write_file(dir / "extension.zip", "zip");
  download_app_update(offer_for(bytes), dir.path(), server.opener());
  EXPECT_EQ(server.calls, 1);
  // Cleaning is limited to release files and their partial files; the stored offer and the
  // extension's archive share the folder and must survive it.
  EXPECT_EQ(folder_names(dir.path()),
            (std::vector<std::string>{"Vesk-Setup-Linux-2.0.0.AppImage", "extension.zip", "offer.json"}));
}

TEST(UpdateDownload, AnOpenerFailureReachesTheCallerWithNoPartFile) {
  TempDir dir;
  UpdateOpener broken = [](const std::string&, const std::function<void()>& on_open, const UpdateBodySink& sink) {
    on_open();
    // Hands over data before failing, so that a partial file has been started and its removal is
    // put to the test.
    sink("abc");
    throw std::runtime_error("connection reset");
  };
  EXPECT_THROW(download_app_update(offer_for("abcdef"), dir.path(), broken), std::runtime_error);
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

TEST(StoredUpdate, RestoredOnlyWhileStillValid) {
  std::string bytes = pattern_bytes(5000);
  AppUpdateOffer offer = offer_for(bytes);
  AppUpdateOffer upper = offer;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    std::optional<std::string> offer_text;
    std::optional<std::string> file;
    std::string current;
    bool restored;
  } cases[] = {
      {"valid", offer_file_text(offer), bytes, "1.0.0", true},
      {"upper-case digest", offer_file_text(upper), bytes, "1.0.0", true},
      {"installed since", offer_file_text(offer), bytes, "2.0.0", false},
      {"no offer file", std::nullopt, bytes, "1.0.0", false},
      {"a list", std::string("[1]"), bytes, "1.0.0", false},
      {"file missing", offer_file_text(offer), std::nullopt, "1.0.0", false},
      {"file shorter", offer_file_text(offer), bytes.substr(1), "1.0.0", false},
      {"file altered", offer_file_text(offer), std::string(bytes).replace(0, 1, "#"), "1.0.0", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.offer_text) write_file(dir / "offer.json", *c.offer_text);
    if (c.file) write_file(dir / "Vesk-Setup-Linux-2.0.0.AppImage", *c.file);
    auto restored = restore_app_update(dir.path(), c.current, test::kTestOrigin);
    // Stops the whole test on a wrong answer, since the checks below read the restored pair.
    ASSERT_EQ(restored.has_value(), c.restored) << c.what;
    if (restored) {
      // Compared with the lower-case offer also in the "upper-case digest" case, so restoring must
      // bring the digest to lower case.
      EXPECT_EQ(restored->first, offer) << c.what;
      EXPECT_EQ(restored->second, dir / "Vesk-Setup-Linux-2.0.0.AppImage");
    }
    // Restoring removes nothing, even when it refuses: the folder holds as many files as the case
    // wrote.
    EXPECT_EQ(folder_names(dir.path()).size(), size_t(c.offer_text.has_value()) + size_t(c.file.has_value()));
  }
}

TEST(StoredUpdate, OfferFileForm) {
  AppUpdateOffer o = offer_for("x");
  o.notes = {"caf\xc3\xa9"};
  EXPECT_EQ(offer_file_text(o),
            "{\"version\": \"2.0.0\", \"url\": \"https://dl.vesk.test/Vesk.AppImage\", "
            "\"sha256\": \"" +
                o.sha256 + "\", \"size\": 1, \"notes\": [\"caf\\u00e9\"]}");
}

}  // namespace
}  // namespace vesk
