// The GPU records on disk (the fallback log and the probe cache), the adapter
// reducers and the diagnostic snapshot.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/json_store.h"
#include "app/core/regex.h"
#include "app/jobs/engine/encoder_probe.h"
#include "app/jobs/engine/encoder_probe_cache_file.h"
#include "app/jobs/engine/gpu_adapters.h"
#include "app/jobs/engine/gpu_diagnostics.h"
#include "app/jobs/recovery/gpu_fallback_log.h"
#include "tests/support/user_data_dir.h"

namespace vesk::jobs {
namespace {

namespace fs = std::filesystem;

// Runs the GPU bookkeeping functions against a per-test data folder and checks the results as raw
// file text, parsed Json or log lines. The record functions are expected to absorb bad files and
// failed writes: they start afresh, return an empty object or log a warning, and do not throw at
// the caller. The adapter tests feed made-up listings to the reducers, so no real GPU is needed.
// The snapshot test combines probe answers stored earlier in the session with an injected listing
// function.
class GpuRecordsTest : public test::UserDataTest {
 protected:
  // Reads the file again on each call, so checks see what reached the disk; Json::parse throws on
  // malformed text, which fails the test.
  Json fallbacks() { return Json::parse(test::read_file(gpu_fallbacks_file())); }
};

TEST_F(GpuRecordsTest, FallbackLogKeepsTheNewestTwenty) {
  for (int i = 0; i < 21; ++i) record_gpu_fallback("h264_nvenc", "libx264", "line " + std::to_string(i));
  Json list = fallbacks();
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.front()["error"], "line 1");
  EXPECT_EQ(list.back()["error"], "line 20");
  // The form is like 2024-01-05T07:08:09, with neither fraction nor zone suffix.
  static const Regex date("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$");
  EXPECT_TRUE(date.full_match(list.back()["date"].get<std::string>())) << list.back()["date"];
  // Collects the keys in stored order. That order is not alphabetical, so a Json type that sorts
  // its keys would fail here.
  std::vector<std::string> keys;
  for (auto it = list.back().begin(); it != list.back().end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"date", "encoder", "replacement", "error"}));
}

TEST_F(GpuRecordsTest, FallbackLogLayoutCutAndRepairs) {
  fs::create_directories(gpu_fallbacks_file().parent_path());
  // Valid JSON of the wrong shape: the next record drops the object and starts a new list, hence
  // the size of 1 below.
  test::write_file(gpu_fallbacks_file(), "{\"not\": \"a list\"}");
  // 500 letters plus a two-byte character; the cut at 300 leaves only letters, so the tail is lost
  // with no ellipsis or other mark added.
  record_gpu_fallback("hevc_amf", "libx265", std::string(500, 'e') + "\xC3\xA9");
  std::string text = test::read_file(gpu_fallbacks_file());
  // rfind with position 0 can match only at the very start, which makes this a prefix check. The
  // layout indents by one space per level.
  EXPECT_EQ(text.rfind("[\n {\n  \"date\": \"", 0), 0u) << text;
  Json list = fallbacks();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["error"], std::string(300, 'e'));
  record_gpu_fallback("hevc_amf", "libx265", std::string("caf\xC3\xA9"));
  EXPECT_NE(test::read_file(gpu_fallbacks_file()).find("\"error\": \"caf\\u00e9\""), std::string::npos);
  // A missing error text is stored as an empty string, not as null, so readers find a string in
  // either case.
  record_gpu_fallback("h264_qsv", "libx264", std::nullopt);
  EXPECT_EQ(fallbacks().back()["error"], "");
  // Three entries were in the list by now; once the file is unreadable they are gone, and the new
  // record stands alone.
  test::write_file(gpu_fallbacks_file(), "not json");
  record_gpu_fallback("h264_qsv", "libx264", "x");
  EXPECT_EQ(fallbacks().size(), 1u);
}

TEST_F(GpuRecordsTest, FallbackLogOnAFolderInTheWayWarns) {
  fs::create_directories(gpu_fallbacks_file());  // a folder where the file goes
  record_gpu_fallback("h264_nvenc", "libx264", "x");
  EXPECT_NE(log().find("[WARNING] [GPU] fallback not recorded: "), std::string::npos) << log();
}

TEST_F(GpuRecordsTest, ProbeCacheRoundTripAndItsOneLineForm) {
  // The keys are given out of order at both levels, yet the file has them sorted: h264_nvenc
  // before hevc_nvenc, available before reason, encoders before fingerprint.
  save_cached_gpu_encoders("10DE:2204:31.0#ffmpeg=12",
                           Json{{"hevc_nvenc", {{"reason", "no capable devices found"}, {"available", false}}},
                                {"h264_nvenc", {{"available", true}, {"reason", ""}}}});
  EXPECT_EQ(test::read_file(gpu_probe_cache_file()),
            "{\"encoders\": {\"h264_nvenc\": {\"available\": true, \"reason\": \"\"}, \"hevc_nvenc\": {\"available\": "
            "false, \"reason\": \"no capable devices found\"}}, \"fingerprint\": \"10DE:2204:31.0#ffmpeg=12\"}");
  Json loaded = load_cached_gpu_encoders("10DE:2204:31.0#ffmpeg=12");
  EXPECT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded["h264_nvenc"], (Json{{"available", true}, {"reason", ""}}));
  // A cache made for another fingerprint, or a lookup without one, counts as empty, so old answers
  // are not applied to changed hardware.
  EXPECT_EQ(load_cached_gpu_encoders("other"), Json::object());
  EXPECT_EQ(load_cached_gpu_encoders(std::nullopt), Json::object());
}

TEST_F(GpuRecordsTest, ProbeCacheLoadsOnlyLastingWellFormedEntries) {
  fs::create_directories(gpu_probe_cache_file().parent_path());
  // One entry per rule: "a" is dropped because a timeout may not recur, "b" gains an empty reason,
  // "c" is no object and is dropped, and "d" is kept because its reason matches in any letter
  // case, but loses the extra "x".
  test::write_file(gpu_probe_cache_file(),
                   "{\"fingerprint\": \"f\", \"encoders\": {\"a\": {\"available\": false, \"reason\": \"probe timed "
                   "out after 15s\"}, \"b\": {\"available\": true}, \"c\": [1], \"d\": {\"available\": false, "
                   "\"reason\": \"Driver says: NO CAPABLE DEVICES FOUND\", \"x\": 1}}}");
  EXPECT_EQ(load_cached_gpu_encoders("f"),
            (Json{{"b", {{"available", true}, {"reason", ""}}},
                  {"d", {{"available", false}, {"reason", "Driver says: NO CAPABLE DEVICES FOUND"}}}}));
  // A list at the top, a syntax error, and a matching fingerprint whose encoders are a list: each
  // loads as empty.
  for (const char* broken : {"[1, 2]", "{broken", "{\"fingerprint\": \"f\", \"encoders\": [1]}"}) {
    test::write_file(gpu_probe_cache_file(), broken);
    EXPECT_EQ(load_cached_gpu_encoders("f"), Json::object()) << broken;
    // Forgetting is no repair: with no such name to be found, the broken bytes stay as they were.
    forget_cached_gpu_encoder("b");
    EXPECT_EQ(test::read_file(gpu_probe_cache_file()), broken);
  }
}

TEST_F(GpuRecordsTest, ForgetRewritesOnlyWhenTheNameIsThere) {
  // Forgetting before anything was saved must not create the file.
  forget_cached_gpu_encoder("h264_nvenc");
  EXPECT_FALSE(fs::exists(gpu_probe_cache_file()));
  save_cached_gpu_encoders("f", Json{{"h264_nvenc", {{"available", true}, {"reason", ""}}}});
  // The inode number identifies the file itself, so a new file moved over this one would show up
  // as a different number.
  struct stat before {};
  ::stat(gpu_probe_cache_file().c_str(), &before);
  forget_cached_gpu_encoder("hevc_nvenc");
  struct stat after {};
  ::stat(gpu_probe_cache_file().c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced
  // Removing the last entry leaves an empty encoders object under the same fingerprint; the file
  // is not deleted.
  forget_cached_gpu_encoder("h264_nvenc");
  EXPECT_EQ(test::read_file(gpu_probe_cache_file()), "{\"encoders\": {}, \"fingerprint\": \"f\"}");
}

// Whatever stops the write (no "cache" folder can be made, or a folder
// stands where the file goes), the save logs one warning and returns; a
// forget that rewrites the file goes the same way.
TEST_F(GpuRecordsTest, AProbeCacheThatCannotBeSavedIsAWarning) {
  const fs::path cache = gpu_probe_cache_file().parent_path();
  const Json entry{{"h264_nvenc", {{"available", true}, {"reason", ""}}}};
  // Counts over the whole log each time, so the expected totals add up: 1 after the first failed
  // save, 2 after the second. Stepping at by one past each hit keeps the same hit from being found
  // again.
  auto warnings = [&] {
    size_t n = 0;
    const std::string text = log();
    for (size_t at = 0; (at = text.find("[WARNING] [GPU] probe cache not saved: ", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  // Only the parent is made, so that a plain file can take the name of the cache folder.
  fs::create_directories(cache.parent_path());
  test::write_file(cache, "a file where the folder goes");
  save_cached_gpu_encoders("f", entry);
  EXPECT_EQ(warnings(), 1u) << log();
  EXPECT_EQ(test::read_file(cache), "a file where the folder goes");

  fs::remove(cache);
  // Now the cache folder exists but the file's own name is a folder. Having a child, it cannot be
  // removed by a plain remove either.
  fs::create_directories(gpu_probe_cache_file() / "inside");
  save_cached_gpu_encoders("f", entry);
  EXPECT_EQ(warnings(), 2u) << log();
  EXPECT_TRUE(fs::is_directory(gpu_probe_cache_file() / "inside"));
  // Loading from a path that is a folder gives the empty object too, without throwing.
  EXPECT_EQ(load_cached_gpu_encoders("f"), Json::object());
}

TEST(GpuProbeLasting, Table) {
  // An available encoder is lasting, even with 1 in place of true. An unavailable one is lasting
  // when its reason contains the "no capable devices found" phrase in any case; a timeout or an
  // empty result is not.
  const std::pair<Json, bool> cases[] = {
      {Json{{"available", true}}, true},
      {Json{{"available", false}, {"reason", "OpenEncodeSessionEx failed: No Capable Devices Found (2)"}}, true},
      {Json{{"available", false}, {"reason", "probe timed out after 15s"}}, false},
      {Json::object(), false},
      {Json{{"available", 1}}, true},
  };
  for (const auto& [result, lasting] : cases) EXPECT_EQ(gpu_probe_result_is_lasting(result), lasting) << result;
}

// Gives the nested brace lists a concrete vector type at the call sites.
std::vector<RawAdapter> adapters(std::initializer_list<RawAdapter> list) { return list; }

TEST(GpuAdapters, OnePerVendorInListingOrder) {
  // "Soft" has flag value 2, which marks a software adapter, so it is skipped and does not take
  // NVIDIA's place. The Intel name is trimmed, the RTX 4090 wins over the later 3060, the blank
  // AMD name becomes "AMD GPU", and vendor 102B is left out.
  EXPECT_EQ(gpu_adapters_by_vendor(adapters({{"Soft", 0x10DE, 2, 0, ""},
                                             {"  Intel(R) UHD 770 ", 0x8086, 0, 0x4680, "31"},
                                             {"RTX 4090", 0x10DE, 0, 0x2684, "546"},
                                             {"RTX 3060", 0x10DE, 0, 0x2504, "546"},
                                             {"  ", 0x1002, 0, 0, ""},
                                             {"Matrox", 0x102B, 0, 1, ""}})),
            (Json::array({Json{{"vendor", "Intel"}, {"name", "Intel(R) UHD 770"}, {"vendorId", "8086"}},
                          Json{{"vendor", "NVIDIA"}, {"name", "RTX 4090"}, {"vendorId", "10DE"}},
                          Json{{"vendor", "AMD"}, {"name", "AMD GPU"}, {"vendorId", "1002"}}})));
  EXPECT_EQ(gpu_adapters_by_vendor({}), Json::array());
}

TEST(GpuAdapters, Fingerprint) {
  test::TempDir dir;
  test::write_file(dir / "ffmpeg", "12345");
  const std::string ffmpeg = (dir / "ffmpeg").string();
  // The suffix is the size of the ffmpeg file in bytes, 5 for "12345". A missing file counts as 0
  // instead of failing.
  EXPECT_EQ(gpu_hardware_fingerprint({}, ffmpeg), "#ffmpeg=5");
  EXPECT_EQ(gpu_hardware_fingerprint({}, (dir / "missing").string()), "#ffmpeg=0");
  // Each part is vendor:device:driver. The parts are sorted, so 1002 precedes 8086 despite the
  // listing order; the two equal AMD entries merge, and the software and unknown-vendor ones are
  // left out. Separators inside a driver string are kept as they are.
  EXPECT_EQ(gpu_hardware_fingerprint(adapters({{"b", 0x8086, 0, 0x4680, "31|x:y"},
                                               {"a", 0x1002, 0, 0, ""},
                                               {"a", 0x1002, 0, 0, ""},
                                               {"soft", 0x10DE, 2, 1, ""},
                                               {"other", 0x1234, 0, 1, ""}}),
                                     ffmpeg),
            "1002:0000:|8086:4680:31|x:y#ffmpeg=5");
  // IDs are padded to four digits, as in 0000 above, but longer ones are not cut.
  EXPECT_EQ(hardware_id_text(0x12345), "12345");
}

TEST(GpuAdapters, EncoderVendor) {
  // Matching is case-sensitive: H264_NVENC gets no vendor, just like a software encoder or no name
  // at all.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"h264_nvenc", "NVIDIA"},  {"av1_nvenc", "NVIDIA"},      {"hevc_amf", "AMD"},         {"av1_qsv", "Intel"},
      {"libx264", std::nullopt}, {"H264_NVENC", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [name, vendor] : cases) EXPECT_EQ(gpu_encoder_vendor(name), vendor) << name.value_or("(none)");
}

TEST_F(GpuRecordsTest, LinuxHasNoAdapterListing) {
  // The direct call throws, while the listing wrapper turns that into an ok=false answer and logs
  // nothing under [GPU].
  EXPECT_THROW(enumerate_gpu_adapters(), AdapterListingUnavailable);
  EXPECT_EQ(list_gpu_adapters(), (Json{{"ok", false}, {"error", "unsupported"}}));
  EXPECT_EQ(log().find("[GPU]"), std::string::npos) << log();
}

TEST_F(GpuRecordsTest, DiagnosticSnapshot) {
  forget_encoder_probe("diag_a");
  // A true "cached" comes out as from_disk_cache; when it is false, as for diag_b, or absent, as
  // for diag_c, the key is left out.
  store_encoder_probe_answer("diag_a", Json{{"available", true}, {"reason", ""}, {"cached", true}});
  store_encoder_probe_answer("diag_b", Json{{"available", false}, {"reason", "x"}, {"cached", false}});
  store_encoder_probe_answer("diag_c", Json{{"available", false}, {"reason", "y"}});
  Json linux_snapshot = gpu_diagnostic_snapshot();
  EXPECT_EQ(linux_snapshot.begin().key(), "adapters_error");
  // An unavailable listing leaves the error text empty, so the missing "adapters" key is what
  // tells it from an empty list.
  EXPECT_EQ(linux_snapshot["adapters_error"], "");
  EXPECT_FALSE(linux_snapshot.contains("adapters"));
  Json probed = linux_snapshot["probed_this_session"];
  EXPECT_EQ(probed["diag_a"], (Json{{"available", true}, {"reason", ""}, {"from_disk_cache", true}}));
  EXPECT_EQ(probed["diag_b"], (Json{{"available", false}, {"reason", "x"}}));
  EXPECT_EQ(probed["diag_c"], (Json{{"available", false}, {"reason", "y"}}));
  forget_encoder_probe("diag_c");
  EXPECT_FALSE(gpu_diagnostic_snapshot()["probed_this_session"].contains("diag_c"));

  // Unlike the per-vendor list, the snapshot keeps software adapters and vendors outside the
  // three, and leaves a blank name empty instead of filling one in.
  Json listed = gpu_diagnostic_snapshot([] { return adapters({{" ", 0x1414, 2, 0, "10.0"}}); });
  EXPECT_EQ(listed["adapters"],
            Json::array({Json{
                {"name", ""}, {"vendorId", "1414"}, {"deviceId", "0000"}, {"driver", "10.0"}, {"software", true}}}));
  Json failed = gpu_diagnostic_snapshot([]() -> std::vector<RawAdapter> { throw std::runtime_error("COM failed"); });
  EXPECT_EQ(failed["adapters_error"], "COM failed");
  // Whatever else the listing throws still gives the report its line, never no answer.
  Json odd = gpu_diagnostic_snapshot([]() -> std::vector<RawAdapter> { throw 42; });
  // An int has no what(), so a fixed text stands in for the message.
  EXPECT_EQ(odd["adapters_error"], "unknown exception");
  EXPECT_FALSE(odd.contains("adapters"));
}

}  // namespace
}  // namespace vesk::jobs
