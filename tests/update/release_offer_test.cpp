/*
 * Checks how a release record becomes an update offer, or no offer at all. Small builders make
 * records with one part wrong at a time, and a table runs them through app_update_offer with a
 * running version and the expected size. Further tests cover what an accepted offer carries: the
 * lower-cased digest and the filtered, shortened notes. The last one fixes the exact JSON text of
 * an offer, the name of the downloaded file and the default entry key.
 */
#include "app/update/release_offer.h"

#include <gtest/gtest.h>

#include <string>

#include "app/core/json_parse.h"

namespace vesk {
namespace {

constexpr const char* kOrigin = "https://dl.vesk.test/";
const std::string kHash(64, 'a');

// Takes Json values instead of strings, so a case can put in a wrong type, such as the number 2 as
// version or a list as entry.
Json payload(Json version, Json entry) {
  Json p = Json::object();
  p["version"] = std::move(version);
  p["appimage"] = std::move(entry);
  return p;
}
// The defaults form a valid entry, so a case changes only the part it is about. The size is Json
// too, as it may come as number, text or null.
Json entry(Json size, std::string url = "https://dl.vesk.test/Vesk-2.0.0.AppImage", std::string sha = kHash) {
  return Json{{"url", url}, {"sha256", sha}, {"size", size}};
}

struct OfferCase {
  const char* what;
  Json payload;
  // The running version; both nothing and an empty string mean unknown, and then no offer is made.
  std::optional<std::string> current;
  std::optional<long long> size;  // nothing: no offer
};

TEST(ReleaseOffer, OfferedOnlyForANewerWellFormedRelease) {
  // A version is exactly three numbers compared as numbers, so 1.10.0 is newer than 1.9.9. The
  // size must lie between 1 and 300000000; a fraction is cut off, so 1234.9 gives 1234, and text
  // may have outer blanks and a plus sign. Digit strings too long for 64 bits must be refused
  // rather than wrap round to a valid size. The address has to begin with the origin, scheme
  // included, and the digest needs exactly 64 hex digits.
  const OfferCase cases[] = {
      {"newer", payload("2.0.0", entry(1234)), "1.9.9", 1234},
      {"running version unknown", payload("2.0.0", entry(1234)), std::nullopt, std::nullopt},
      {"running version empty", payload("2.0.0", entry(1234)), "", std::nullopt},
      {"equal", payload("1.9.9", entry(1234)), "1.9.9", std::nullopt},
      {"older (rolled back)", payload("1.2.0", entry(1234)), "1.9.9", std::nullopt},
      {"numeric comparison", payload("1.10.0", entry(1234)), "1.9.9", 1234},
      {"two parts", payload("1.4", entry(1)), "1.0.0", std::nullopt},
      {"suffix", payload("1.4.0-beta", entry(1)), "1.0.0", std::nullopt},
      {"leading blank", payload(" 1.4.0", entry(1)), "1.0.0", std::nullopt},
      {"trailing line end", payload("1.4.0\n", entry(1)), "1.0.0", std::nullopt},
      {"number version", payload(2, entry(1)), "1.0.0", std::nullopt},
      {"entry missing", Json{{"version", "2.0.0"}}, "1.0.0", std::nullopt},
      {"entry a list", payload("2.0.0", Json::array({1})), "1.0.0", std::nullopt},
      {"size zero", payload("2.0.0", entry(0)), "1.0.0", std::nullopt},
      {"size negative", payload("2.0.0", entry(-5)), "1.0.0", std::nullopt},
      {"size null", payload("2.0.0", entry(nullptr)), "1.0.0", std::nullopt},
      {"size letters", payload("2.0.0", entry("abc")), "1.0.0", std::nullopt},
      {"size at the cap", payload("2.0.0", entry(300000000)), "1.0.0", 300000000},
      {"size over the cap", payload("2.0.0", entry(300000001)), "1.0.0", std::nullopt},
      {"size as text", payload("2.0.0", entry("1234")), "1.0.0", 1234},
      {"size as text between blanks", payload("2.0.0", entry(" \t1234\n")), "1.0.0", 1234},
      {"size as text with a plus", payload("2.0.0", entry("+12")), "1.0.0", 12},
      {"size as text, negative", payload("2.0.0", entry("-12")), "1.0.0", std::nullopt},
      {"size as text, a sign alone", payload("2.0.0", entry("+")), "1.0.0", std::nullopt},
      {"size as blank text", payload("2.0.0", entry(" \t ")), "1.0.0", std::nullopt},
      {"size as text, a letter inside", payload("2.0.0", entry("12a4")), "1.0.0", std::nullopt},
      {"size as text, a blank inside", payload("2.0.0", entry("12 4")), "1.0.0", std::nullopt},
      {"size as text past 10^19", payload("2.0.0", entry("99999999999999999999")), "1.0.0", std::nullopt},
      {"size as text past 2^63, negative", payload("2.0.0", entry("-99999999999999999999")), "1.0.0", std::nullopt},
      {"size as text with the digits 0 and 9", payload("2.0.0", entry("9010")), "1.0.0", 9010},
      {"size with a fraction", payload("2.0.0", entry(1234.9)), "1.0.0", 1234},
      {"another server", payload("2.0.0", entry(1, "https://evil.test/x")), "1.0.0", std::nullopt},
      {"plain http", payload("2.0.0", entry(1, "http://dl.vesk.test/x")), "1.0.0", std::nullopt},
      {"63 digits", payload("2.0.0", entry(1, "https://dl.vesk.test/x", std::string(63, 'a'))), "1.0.0", std::nullopt},
      {"65 digits", payload("2.0.0", entry(1, "https://dl.vesk.test/x", std::string(65, 'a'))), "1.0.0", std::nullopt},
      {"a letter past f", payload("2.0.0", entry(1, "https://dl.vesk.test/x", std::string(63, 'a') + "g")), "1.0.0",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto offer = app_update_offer(c.payload, c.current, kOrigin);
    // Stops the test on a mismatch, because the next step reads the expected size, which must
    // exist when there is an offer.
    ASSERT_EQ(offer.has_value(), c.size.has_value()) << c.what;
    if (offer) {
      EXPECT_EQ(offer->size, *c.size) << c.what;
    }
  }
}

TEST(ReleaseOffer, DigestLowerCasedAndNotesFiltered) {
  Json p = payload("2.0.0", entry(7, "https://dl.vesk.test/a", std::string(64, 'A')));
  // Empty and blank lines are dropped, but a kept line retains its own blanks, as " spaced " does.
  p["notes"] = Json::array({"word", "", "  ", " spaced "});
  auto offer = app_update_offer(p, "1.0.0", kOrigin);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->sha256, std::string(64, 'a'));
  EXPECT_EQ(offer->notes, (std::vector<std::string>{"word", " spaced "}));

  p["notes_linux"] = Json::array();  // a list wins even when empty
  EXPECT_TRUE(app_update_offer(p, "1.0.0", kOrigin)->notes.empty());
  // The Linux notes belong to the AppImage's entry only.
  p["exe"] = p["appimage"];
  // The same record has an empty notes_linux list at this point. It emptied the notes for the
  // AppImage above, while the "exe" entry still gets the general ones.
  EXPECT_EQ(app_update_offer(p, "1.0.0", kOrigin, "exe")->notes, (std::vector<std::string>{"word", " spaced "}));
  p.erase("exe");

  Json many = Json::array();
  // Twelve blank lines come first: if the cut to twelve were made before the filter, nothing would
  // be left. Filtering first gives n0 to n11 out of the fifteen real lines.
  for (int i = 0; i < 12; ++i) many.push_back(" ");
  for (int i = 0; i < 15; ++i) many.push_back("n" + std::to_string(i));
  p["notes_linux"] = many;
  auto first12 = app_update_offer(p, "1.0.0", kOrigin)->notes;
  // The size has to be certain before front and back are read, which are undefined on an empty
  // list.
  ASSERT_EQ(first12.size(), 12u);
  EXPECT_EQ(first12.front(), "n0");
  EXPECT_EQ(first12.back(), "n11");

  p.erase("notes_linux");
  // Notes of the wrong type cost only the notes; the offer itself is still made.
  p["notes"] = "not a list";
  EXPECT_TRUE(app_update_offer(p, "1.0.0", kOrigin)->notes.empty());
}

// A signed offer carries at most twelve lines of a thousand code points each
// into the page, however long the notes it was given.
TEST(ReleaseOffer, LongNotesAreCutAtACodePoint) {
  Json p = payload("2.0.0", entry(7));
  std::string long_note;
  for (int i = 0; i < 300000; ++i) long_note += "\u00e9";  // two bytes each
  // The long line has 600000 bytes and must shrink to 1000 characters, which is 2000 bytes; a
  // limit counted in bytes would keep only 500. The line of exactly 1000 letters sits on the limit
  // and passes whole.
  p["notes"] = Json::array({long_note, "short", std::string(1000, 'x')});
  auto notes = app_update_offer(p, "1.0.0", kOrigin)->notes;
  ASSERT_EQ(notes.size(), 3u);
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += "\u00e9";
  EXPECT_EQ(notes[0], expected);
  EXPECT_EQ(notes[1], "short");
  EXPECT_EQ(notes[2], std::string(1000, 'x'));
}

TEST(ReleaseOffer, RecordFormAndFileName) {
  AppUpdateOffer o{"2.0.1", "https://dl.vesk.test/a", kHash, 5, {"é"}};
  // The whole text is compared, so the order of the fields and the unescaped "é" are fixed as
  // well.
  EXPECT_EQ(offer_to_json(o).dump(),
            R"({"version":"2.0.1","url":"https://dl.vesk.test/a","sha256":")" + kHash + R"(","size":5,"notes":["é"]})");
  EXPECT_EQ(app_update_file_name("2.0.1"), "Vesk-Setup-Linux-2.0.1.AppImage");
  EXPECT_EQ(app_update_entry_key(), "appimage");
  EXPECT_FALSE(app_update_offer(payload("2.0.0", entry(1)), "1.0.0", ""));  // no origin: nothing is offered
}

}  // namespace
}  // namespace vesk
