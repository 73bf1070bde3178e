/*
 * Exercises the history list stored as a JSON file: reading dates, working out an entry's age,
 * pruning by age and count, and then adding, reading, removing and clearing through the file. An
 * addition prunes the list, so old entries disappear when something is added and not when the list
 * is read. The age comes from the date text first and from the millisecond count at the front of
 * the id second. Some file tests also compare the raw bytes or the log, because a bad file must
 * lead to a defined answer.
 */
#include "app/core/history.h"

#include "app/core/json_forms.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::read_file;
using test::write_file;

UtcMicros at(int y, unsigned m, unsigned d, int h = 0, int min = 0, int s = 0, int us = 0) {
  return UtcMicros{sys_days{year{y} / month{m} / day{d}}} + hours{h} + minutes{min} + seconds{s} + microseconds{us};
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ", as the page writes dates.
std::string page_date(UtcMicros t) {
  // floor rounds towards the past also for negative times, so a moment before 1970 still gets its
  // own day and a clock that is not negative.
  auto day_start = floor<days>(t);
  year_month_day ymd{day_start};
  hh_mm_ss clock{floor<milliseconds>(t - day_start)};
  char out[40];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), long(clock.hours().count()), long(clock.minutes().count()),
                (long long)clock.seconds().count());
  std::string text = out;
  // Adding 1000 and dropping the first digit pads to three places: 6 gives 1006, then 006, and the
  // insertion before the Z makes .006Z.
  text.insert(text.size() - 1, "." + std::to_string(1000 + clock.subseconds().count()).substr(1));
  return text;
}

TEST(Iso8601, AcceptedForms) {
  struct Case {
    std::string text;
    std::optional<UtcMicros> moment;
  };
  // Offsets are subtracted to reach UTC: 12:00+02:00 is 10:00 and 12:00-01:30 is 13:30. Digits
  // past the sixth of a fraction are cut, not rounded, so .1234567 ends in 456. The date has both
  // hyphens or neither, and year 0, hour 24 and minute 60 are refused.
  const Case cases[] = {
      {"2024-05-01T12:30:45.123Z", std::nullopt},  // "Z" is replaced before parsing
      {"2024-05-01T12:30:45.123+00:00", at(2024, 5, 1, 12, 30, 45, 123000)},
      {"2024-05-01", at(2024, 5, 1)},
      {"20240501", at(2024, 5, 1)},
      {"2024-05-01 12:30", at(2024, 5, 1, 12, 30)},
      {"2024-05-01T1230", at(2024, 5, 1, 12, 30)},
      {"20240501T123045", at(2024, 5, 1, 12, 30, 45)},
      {"2024-05-01T12:30:45,5", at(2024, 5, 1, 12, 30, 45, 500000)},
      {"2024-05-01T12:30:45.1234567", at(2024, 5, 1, 12, 30, 45, 123456)},
      {"2024-05-01T12", at(2024, 5, 1, 12)},
      {"2024-05-01T12:00+02:00", at(2024, 5, 1, 10)},
      {"2024-05-01T12:00+0200", at(2024, 5, 1, 10)},
      {"2024-05-01T12:00-01:30", at(2024, 5, 1, 13, 30)},
      {"2024-02-29", at(2024, 2, 29)},
      {"2023-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-05-01T24:00", std::nullopt},
      {"2024-05-01T12:60", std::nullopt},
      {"2024-0501", std::nullopt},
      {"2024-05-01T", std::nullopt},
      {"2024-05-01T12:30:45.", std::nullopt},
      {"2024-05-01T12:00+2", std::nullopt},
      {"0000-01-01", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iso8601(c.text), c.moment) << c.text;
}

TEST(HistoryAge, FromDateThenIdPrefix) {
  UtcMicros now = at(2024, 5, 31, 12);
  struct Case {
    Json entry;
    std::optional<double> days;
  };
  // 1714564800000 is in milliseconds and names the same moment as the first date, so the fallback
  // to the id gives 30 days too. A date without a time means midnight, half a day before now. The
  // id helps only as text with digits up to a hyphen; the same value as a number gives no age.
  const Case cases[] = {
      {{{"date", "2024-05-01T12:00:00.000Z"}}, 30.0},
      {{{"date", "  2024-05-01T12:00:00.000Z \n"}}, 30.0},
      {{{"date", "2024-05-01T12:00:00"}}, 30.0},  // no zone: UTC
      {{{"date", "2024-05-01T14:00:00+02:00"}}, 30.0},
      {{{"date", "2024-06-01T12:00:00Z"}}, -1.0},  // the future
      {{{"date", "2024-05-31"}}, 0.5},
      {{{"date", "junk"}, {"id", "1714564800000-3"}}, 30.0},  // 2024-05-01T12:00Z
      {{{"date", ""}, {"id", "1714564800000-3"}}, 30.0},
      {{{"id", "0001714564800000-1"}}, 30.0},
      {{{"id", "1714564800000"}}, std::nullopt},  // no hyphen
      {{{"id", "17x-1"}}, std::nullopt},
      {{{"id", "-1"}}, std::nullopt},
      {{{"id", "99999999999999999999-1"}}, std::nullopt},  // past any calendar date
      {{{"id", 1714564800000LL}}, std::nullopt},
      {{{"date", 5}}, std::nullopt},
      {Json::array({1}), std::nullopt},
      {"text", std::nullopt},
  };
  for (const auto& c : cases) {
    auto age = history_entry_age_days(c.entry, now);
    ASSERT_EQ(age.has_value(), c.days.has_value()) << c.entry;
    if (age) {
      EXPECT_DOUBLE_EQ(*age, *c.days) << c.entry;
    }
  }
}

TEST(HistoryPrune, AgeThenCount) {
  UtcMicros now = at(2024, 5, 31);
  auto dated = [](std::string id, UtcMicros t) { return Json{{"id", id}, {"date", page_date(t)}}; };
  // Seven entries go in and five stay. Exactly 30 days is still allowed, one second more is not.
  // The entry with a broken date is dated by its id, 40 days back, and goes; kept-forever and the
  // plain string have no age and stay.
  Json items = Json::array({
      dated("new", now - hours{1}),
      dated("exactly30", now - days{30}),
      dated("30plus1s", now - days{30} - seconds{1}),
      Json{{"id", std::to_string(duration_cast<milliseconds>((now - days{40}).time_since_epoch()).count()) + "-1"},
           {"date", "not a date"}},
      Json{{"id", "kept-forever"}},
      "not a map",
      dated("future", now + days{3}),
  });
  Json kept = prune_history_items(items, now);
  std::vector<std::string> ids;
  for (const Json& e : kept) ids.push_back(e.is_object() ? e["id"].get<std::string>() : e.get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"new", "exactly30", "kept-forever", "not a map", "future"}));

  // With a count limit of 2 just two of those five remain. A value that is not a list gives an
  // empty list.
  EXPECT_EQ(prune_history_items(items, now, 30, 2).size(), 2u);
  EXPECT_EQ(prune_history_items(Json{{"a", 1}}, now), Json::array());
}

class History : public test::UserDataTest {
 protected:
  fs::path file() const { return history_file_path(); }
  // Dated now so that the age limit leaves it alone. The accented title and the nested member show
  // that text and extra members come through the file unchanged.
  static Json entry(std::string id) {
    return Json{{"id", id},
                {"date", page_date(utc_now())},
                {"success", true},
                {"title", "caf\xC3\xA9"},
                {"extra", {{"kept", true}}}};
  }
};

TEST_F(History, WithoutAFile) {
  EXPECT_EQ(get_history(file()), (Json{{"ok", true}, {"items", Json::array()}}));
  EXPECT_EQ(remove_history_item(file(), "x"), (Json{{"ok", true}, {"removed", 0}}));
  EXPECT_EQ(clear_history(file()), (Json{{"ok", true}}));
  // Reading, removing and clearing must not create the file.
  EXPECT_TRUE(names().empty());
  Json item = entry("1-1");
  EXPECT_EQ(add_to_history(file(), item), (Json{{"ok", true}}));
  EXPECT_EQ(get_history(file())["items"], Json::array({item}));
  EXPECT_EQ(page_date(at(2024, 5, 1, 9, 8, 7, 6000)), "2024-05-01T09:08:07.006Z");
}

TEST_F(History, AddKeepsNewestFirstAndPrunesToAHundred) {
  for (int i = 0; i < 100; ++i) ASSERT_EQ(add_to_history(file(), entry(std::to_string(i)))["ok"], true);
  add_to_history(file(), entry("newest"));
  Json items = get_history(file())["items"];
  ASSERT_EQ(items.size(), 100u);
  EXPECT_EQ(items.front()["id"], "newest");
  EXPECT_EQ(items.back()["id"], "1");  // "0", the oldest, is gone
  // Written indented, in UTF-8, keys in the page's order.
  EXPECT_TRUE(read_file(file()).starts_with("[\n  {\n    \"id\": \"newest\",\n    \"date\": "));
  EXPECT_NE(read_file(file()).find("caf\xC3\xA9"), std::string::npos);
}

TEST_F(History, OldEntriesStayVisibleUntilTheNextAddition) {
  Json old = Json{{"id", "old"}, {"date", "2001-01-01T00:00:00.000Z"}};
  write_file(file(), to_indented_json(Json::array({old})));
  EXPECT_EQ(get_history(file())["items"], Json::array({old}));
  add_to_history(file(), entry("new"));
  EXPECT_EQ(get_history(file())["items"].size(), 1u);
}

TEST_F(History, FileThatIsNotAList) {
  write_file(file(), "{\"a\": 1}");
  EXPECT_EQ(get_history(file()), (Json{{"ok", true}, {"items", Json::array()}}));
  EXPECT_NE(log().find("[WARNING] history.json did not contain a JSON list, ignoring its content"), std::string::npos);
  // Reading leaves the odd content in place, so the removal below still meets it and refuses. The
  // addition then replaces it with a fresh list.
  EXPECT_EQ(read_file(file()), "{\"a\": 1}");
  EXPECT_EQ(remove_history_item(file(), "a"), (Json{{"ok", false}, {"error", "History file is not a list"}}));
  Json item = entry("n");
  EXPECT_EQ(add_to_history(file(), item), (Json{{"ok", true}}));
  EXPECT_EQ(get_history(file())["items"], Json::array({item}));
}

TEST_F(History, UnparsableFileIsKeptAsideAndStartsOver) {
  write_file(file(), "[{\"id\": ");
  EXPECT_EQ(add_to_history(file(), entry("n")), (Json{{"ok", true}}));
  EXPECT_EQ(get_history(file())["items"].size(), 1u);
  std::vector<std::string> left = names();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(left[0].starts_with("history.corrupted-")) << left[0];
  EXPECT_EQ(read_file(dir / left[0]), "[{\"id\": ");
}

TEST_F(History, RemoveMatchesIdsAsText) {
  Json items = Json::array({Json{{"id", "5"}, {"t", "\xC3\xA9"}}, Json{{"id", "a"}}, Json{{"id", "5"}}, Json{{"x", 1}},
                            Json{{"id", nullptr}}});
  struct Case {
    Json id;
    std::size_t removed;
    std::size_t left;
  };
  // Ids are compared by their text, so the number 5 removes both entries with the id "5". A null
  // id matches the null one and also the entry with no id at all, but not the text None.
  const Case cases[] = {{5, 2, 3}, {"5", 2, 3}, {"a", 1, 4}, {nullptr, 2, 3}, {"None", 0, 5}, {"b", 0, 5}};
  for (const auto& c : cases) {
    write_file(file(), to_indented_json(items));
    EXPECT_EQ(remove_history_item(file(), c.id), (Json{{"ok", true}, {"removed", c.removed}})) << c.id;
    EXPECT_EQ(get_history(file())["items"].size(), c.left) << c.id;
  }
  // After a removal the file is one compact ASCII line; an addition indents it again.
  write_file(file(), to_indented_json(items));
  remove_history_item(file(), "a");
  EXPECT_EQ(read_file(file()), "[{\"id\": \"5\", \"t\": \"\\u00e9\"}, {\"id\": \"5\"}, {\"x\": 1}, {\"id\": null}]");
  Json before = get_history(file())["items"];
  add_to_history(file(), Json{{"id", "n"}});
  Json after = get_history(file())["items"];
  // The added entry is first; without it the list must equal the one from before, so rewriting the
  // file lost nothing.
  after.erase(after.begin());
  EXPECT_EQ(after, before);
}

TEST_F(History, IntegersBeyond64BitsKeepTheirDigits) {
  // The page's id as the page-argument parser keeps it, and a member beyond 64 bits kept through the file.
  write_file(file(), R"([{"id": "18446744073709551616"}, {"id": "x", "size": 18446744073709551617}])");
  // This id is 2 to the power 64, one more than an unsigned 64-bit integer holds. The size kept in
  // the file is one higher still, and a double would round it down and change the last digit.
  EXPECT_EQ(remove_history_item(file(), big_integer("18446744073709551616")), (Json{{"ok", true}, {"removed", 1}}));
  EXPECT_EQ(read_file(file()), R"([{"id": "x", "size": 18446744073709551617}])");
}

TEST_F(History, RemoveFailureLeavesTheFile) {
  write_file(file(), "[{\"id\": \"1\"}, 7]");
  // The 7 is not an object and makes the removal fail as a whole, so the entry with id 1, which
  // does match, stays too.
  Json r = remove_history_item(file(), "1");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(read_file(file()), "[{\"id\": \"1\"}, 7]");
  EXPECT_NE(log().find("[ERROR] Error removing history item 1: "), std::string::npos);
}

TEST_F(History, ClearRemovesOnlyTheHistory) {
  write_file(file(), "[]");
  write_file(dir / "app_settings.json", "{}");
  EXPECT_EQ(clear_history(file()), (Json{{"ok", true}}));
  EXPECT_EQ(names(), std::vector<std::string>{"app_settings.json"});
  // The inner x keeps the folder from being empty; fs::remove, for one, would delete an empty one.
  fs::create_directories(file() / "x");  // a folder in its place cannot be removed
  Json r = clear_history(file());
  EXPECT_EQ(r["ok"], false);
  EXPECT_NE(log().find("[ERROR] Error clearing history: "), std::string::npos);
}

}  // namespace
}  // namespace vesk
