/*
 * Runs whole update passes against a server held in memory and checks what each pass returns,
 * which states it announces and what it leaves on disk. A test calls publish() to sign a manifest
 * and set the bytes served, then hands options() to run_app_update_check, whose fetch and opener
 * read those fixture members when called. State changes land in events, which statuses() reduces
 * to a list of names. A record in AppUpdateState carries over from one pass to the next, so tests
 * that need a clean start build their own.
 */
#include "app/update/update_check.h"

#include <gtest/gtest.h>

#include "app/core/json_forms.h"
#include "app/core/signed_manifest.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_signing.h"
#include "tests/support/user_data_dir.h"
#include "tests/update/update_fixture.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::MemoryOpener;
using test::pattern_bytes;

class UpdateCheck : public test::UserDataTest {
 protected:
  // The callbacks capture the fixture and read its members when called, so publish() may also run
  // after options(). For the same reason the result must not outlive the fixture.
  UpdateCheckOptions options(bool download = true) {
    UpdateCheckOptions o;
    o.fetch = [this](const std::string& url) {
      ++fetches;
      last_url = url;
      // An empty manifest plays the server that cannot be reached. The counter is raised first, so
      // a refused fetch is counted too.
      if (manifest.empty()) throw std::runtime_error("connection refused");
      return manifest;
    };
    o.opener = server.opener();
    o.dest_dir = dir / "update";
    o.on_change = [this](const Json& s) { events.push_back(s); };
    o.download = download;
    o.origin = test::kTestOrigin;
    o.public_key = key.public_key_b64();
    return o;
  }
  // The announced digest and size come from bytes, while the opener hands out served. Two
  // different strings give a correctly signed manifest whose download does not match it.
  void publish(const std::string& version, const std::string& bytes, const std::string& served) {
    Json payload{{"version", version},
                 {"appimage",
                  {{"url", std::string(test::kTestOrigin) + "Vesk.AppImage"},
                   {"sha256", sha256_hex(bytes)},
                   {"size", bytes.size()}}},
                 {"notes_linux", {"Faster downloads"}}};
    manifest = to_indented_json(key.signed_document(payload));
    server.body = served;
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e["status"]);
    return out;
  }

  test::TestSigningKey key;
  MemoryOpener server;
  std::string manifest;
  std::string last_url;
  int fetches = 0;
  std::vector<Json> events;
  AppUpdateState state{[] { return std::optional<std::string>("1.0.0"); }};
};

TEST_F(UpdateCheck, AFullPassDownloadsVerifiesAndStoresTheOffer) {
  std::string bytes = pattern_bytes(150000);
  publish("1.2.0", bytes, bytes);
  EXPECT_EQ(run_app_update_check(state, options()), "ready");
  EXPECT_EQ(last_url, std::string(test::kTestOrigin) + "latest.json");
  // The checks below index into the list, so too few events must end the test here. The exact
  // number is left open because progress events depend on the time between pieces.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(statuses().front(), "checking");
  EXPECT_EQ(statuses()[1], "downloading");
  EXPECT_EQ(events.back(), (Json{{"status", "ready"},
                                 {"current", "1.0.0"},
                                 {"version", "1.2.0"},
                                 {"notes", {"Faster downloads"}},
                                 {"done", 150000},
                                 {"total", 150000},
                                 {"error", nullptr}}));
  EXPECT_TRUE(fs::exists(dir / "update" / "offer.json"));
  EXPECT_EQ(state.record().path, (dir / "update" / "Vesk-Setup-Linux-1.2.0.AppImage").string());

  // A second pass while ready does nothing.
  events.clear();
  EXPECT_EQ(run_app_update_check(state, options()), "ready");
  EXPECT_TRUE(events.empty());

  // Restart: a fresh record finds the stored update without the server.
  AppUpdateState restarted{[] { return std::optional<std::string>("1.0.0"); }};
  // With the manifest gone a fetch would throw, so "ready" can only come from the offer and the
  // file on disk.
  manifest.clear();
  fetches = 0;
  EXPECT_EQ(run_app_update_check(restarted, options()), "ready");
  EXPECT_EQ(fetches, 0);
  ASSERT_EQ(statuses(), std::vector<std::string>{"ready"});
  // checked_at stays unset because a restored update is no answer from the server.
  EXPECT_FALSE(restarted.record().checked_at.has_value());

  // Once that version runs, the stored offer is void.
  AppUpdateState updated{[] { return std::optional<std::string>("1.2.0"); }};
  // The stored 1.2.0 is no update for a running 1.2.0, so the pass turns to the server, where the
  // empty manifest makes the fetch throw.
  EXPECT_EQ(run_app_update_check(updated, options()), "offline");
}

TEST_F(UpdateCheck, EachOutcomeOfAPass) {
  std::string bytes = pattern_bytes(1000);
  struct Case {
    const char* what;
    // Called inside the loop and not while the table is built, since the setups overwrite the same
    // manifest and server body.
    std::function<void()> setup;
    bool download;
    std::string result;
    std::vector<std::string> statuses;
    std::optional<std::string> error;
    std::string log;
  } cases[] = {
      {"no network",
       [&] { manifest.clear(); },
       true,
       "offline",
       {"checking", "idle"},
       std::nullopt,
       "app update: check failed: connection refused"},
      {"tampered manifest",
       [&] {
         publish("1.2.0", bytes, bytes);
         // The version is swapped after signing for one of the same length, so the document still
         // parses and it is the signature that no longer fits.
         manifest.replace(manifest.find("1.2.0"), 5, "1.3.0");
       },
       true,
       "unsigned",
       {"checking", "idle"},
       std::nullopt,
       "app update: latest.json ignored (bad signature)"},
      {"another key",
       [&] {
         test::TestSigningKey other;
         publish("1.2.0", bytes, bytes);
         // Takes the payload out of the validly signed manifest and signs it again with the second
         // key, so the content is unchanged and the signer alone differs.
         manifest =
             to_indented_json(other.signed_document(parse_signed_latest(manifest, key.public_key_b64()).value()));
       },
       true,
       "unsigned",
       {"checking", "idle"},
       std::nullopt,
       "app update: latest.json ignored (bad signature)"},
      {"older version signed",
       [&] { publish("0.9.0", bytes, bytes); },
       true,
       "uptodate",
       {"checking", "uptodate"},
       std::nullopt,
       ""},
      {"download off",
       [&] { publish("1.2.0", bytes, bytes); },
       false,
       "available",
       {"checking", "available"},
       std::nullopt,
       ""},
      {"tampered byte",
       [&] { publish("1.2.0", bytes, std::string(bytes).replace(10, 1, "#")); },
       true,
       "failed",
       {"checking", "downloading", "downloading", "failed"},
       kUpdateMismatchSentence,
       "app update: download failed: doesn't match its signature"},
      {"larger than announced",
       [&] { publish("1.2.0", bytes, bytes + "x"); },
       true,
       "failed",
       {"checking", "downloading", "failed"},
       kUpdateMismatchSentence,
       "app update: download failed: bigger than announced"},
  };
  for (auto& c : cases) {
    AppUpdateState fresh{[] { return std::optional<std::string>("1.0.0"); }};
    events.clear();
    c.setup();
    EXPECT_EQ(run_app_update_check(fresh, options(c.download)), c.result) << c.what;
    // The number of "downloading" entries shows where a download stopped. The changed byte arrives
    // in one piece of 1000 bytes, which is reported after the opening event at 0 and then fails on
    // the digest: two entries. A piece of 1001 bytes is refused before it is reported: one entry.
    EXPECT_EQ(statuses(), c.statuses) << c.what;
    EXPECT_EQ(fresh.record().error, c.error) << c.what;
    if (!c.log.empty()) {
      EXPECT_NE(log().find(c.log), std::string::npos) << c.what;
    }
    // The cases share this folder. An offer left here could be restored by the next pass, which
    // would then return before reading its own manifest.
    EXPECT_FALSE(fs::exists(dir / "update" / "offer.json")) << c.what;
  }
}

// An error the extension's update lets through (its folder cannot be made)
// ends the pass there: the application's own offer is not looked at, and
// the record is back at idle, so the next pass runs.
TEST_F(UpdateCheck, AnErrorTheExtensionUpdateLetsThroughEndsThePass) {
  std::string bytes = pattern_bytes(1000);
  publish("1.2.0", bytes, bytes);
  UpdateCheckOptions failing = options();
  failing.update_extension = [this](const Json&, const fs::path&, const UpdateOpener&, const std::string&) {
    throw fs::filesystem_error("cannot create directory", dir / "update", std::make_error_code(std::errc::io_error));
  };
  EXPECT_EQ(run_app_update_check(state, failing), "failed");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "idle"}));
  EXPECT_EQ(server.calls, 0) << "the application's update was downloaded";
  // The words "filesystem error:" are not in the thrown text above; the standard library puts them
  // in front in what().
  EXPECT_NE(log().find("extension update: failed: filesystem error: cannot create directory"), std::string::npos)
      << log();
  events.clear();
  // The same record now completes a pass, which shows that the failed one gave up its claim; a
  // claim still held would return the current status at once.
  EXPECT_EQ(run_app_update_check(state, options()), "ready");
}

TEST_F(UpdateCheck, WithoutAServerOrKeyNothingIsFetchedAndTheStateSaysSo) {
  for (auto [origin, key_text] : {std::pair<std::string, std::string>{"", "k"}, {test::kTestOrigin, ""}}) {
    AppUpdateState fresh{[] { return std::optional<std::string>("1.0.0"); }};
    UpdateCheckOptions o = options();
    o.origin = origin;
    o.public_key = key_text;
    // The returned word and the recorded status differ here: the pass answers "offline", while the
    // record is "idle" and carries the reason in its error field.
    EXPECT_EQ(run_app_update_check(fresh, o), "offline");
    EXPECT_EQ(fresh.snapshot()["error"], kUpdateOffSentence);
    EXPECT_EQ(fresh.snapshot()["status"], "idle");
  }
  EXPECT_EQ(fetches, 0);
}

TEST_F(UpdateCheck, APassUnderWayOrAReadyFileReturnsAtOnce) {
  fs::path ready_file = dir / "Vesk-Setup-Linux-1.1.0.AppImage";
  test::write_file(ready_file, "downloaded");
  for (const char* status : {"checking", "downloading", "ready"}) {
    // Sets the record directly, without a pass. The path matters for "ready", which stops a pass
    // only while the file it names exists.
    state.update([&](AppUpdateRecord& r) {
      r.status = status;
      r.path = ready_file.string();
    });
    EXPECT_EQ(run_app_update_check(state, options()), status);
  }
  EXPECT_EQ(fetches, 0);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(state.record().checked_at);

  // A ready state whose file is gone is no reason to stop: the pass runs.
  fs::remove(ready_file);
  // The last turn of the loop left the record at "ready" with a path that no longer exists, so
  // this pass has to fetch and download again.
  publish("1.1.0", "new build", "new build");
  EXPECT_EQ(run_app_update_check(state, options()), "ready");
  EXPECT_EQ(fetches, 1);
}

// A fresh record is idle with nothing counted; between a pass's start and
// its move to "checking" (while it restores a stored update) a second pass
// leaves the work to it, and once the first is over the next one runs.
TEST(AppUpdateState, AFreshRecordIsIdleAndOnePassRunsAtATime) {
  AppUpdateState fresh{[] { return std::optional<std::string>("1.0.0"); }};
  EXPECT_EQ(fresh.snapshot(), Json::parse(R"({"status": "idle", "current": "1.0.0", "version": null, "notes": [],
                                              "done": 0, "total": 0, "error": null})"));
  auto no_file = [](const std::string&) { return false; };
  // An empty result means the claim was won and the caller may go on; a value is the status to
  // return because another pass holds the claim. A won claim needs a matching release_pass(), or
  // later passes stop here.
  EXPECT_EQ(fresh.claim_pass(no_file), std::nullopt);
  EXPECT_EQ(fresh.claim_pass(no_file), std::optional<std::string>("idle"));
  fresh.release_pass();
  EXPECT_EQ(fresh.claim_pass(no_file), std::nullopt);
}

TEST_F(UpdateCheck, ProgressIsThrottledToTwiceASecondPlusTheLastPiece) {
  std::string bytes = pattern_bytes(65536 * 4);
  publish("1.2.0", bytes, bytes);
  std::vector<double> times{100.0, 100.2, 100.7, 100.8};  // one per piece
  size_t tick = 0;
  UpdateCheckOptions o = options();
  // The index is held at the last entry, so an extra reading of the clock repeats 100.8 instead of
  // running past the list.
  o.clock = [&] { return times[std::min(tick++, times.size() - 1)]; };
  o.now = 42;
  EXPECT_EQ(run_app_update_check(state, o), "ready");
  std::vector<long long> done;
  for (const auto& e : events)
    if (e["status"] == "downloading") done.push_back(e["done"]);
  // The 0 is the opening event. Piece 1 at 100.0 is reported, piece 2 comes 0.2 s later and is
  // held back, piece 3 comes 0.7 s after the last report and passes, and piece 4 passes after 0.1
  // s because it completes the file.
  EXPECT_EQ(done, (std::vector<long long>{0, 65536, 65536 * 3, 65536 * 4}));
  EXPECT_EQ(state.record().checked_at, 42.0);
}

}  // namespace
}  // namespace vesk
