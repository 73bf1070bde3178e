/*
 * Checks the path of a page command from its registered row to its JSON answer. A registry starts
 * from the page's list of names, takes one row per name and refuses rows that do not fit, then
 * gives the table in the list's order. Dispatch matches the arguments to the row's parameters by
 * position, fills in defaults, checks types and runs the handler; refusals and exceptions come
 * back as a result with "ok" false and an error text. The tests use both the real table and small
 * rows of their own, so argument rules can be checked without running a real feature.
 */
#include "app/shell/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "app/core/json_forms.h"
#include "app/shell/backend.h"
#include "app/shell/page_commands.h"

namespace vesk {
namespace {

using enum ParamType;

TEST(CommandTable, HoldsTheHundredAndThirtyCommandsOnce) {
  const auto& table = command_table();
  EXPECT_EQ(table.size(), 131u);
  std::set<std::string> names;
  for (const auto& spec : table) {
    EXPECT_FALSE(spec.name.starts_with("_")) << spec.name;
    // The set's insert reports false for a name already present, so a second row of the same name
    // fails here.
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    // Arguments are positional and a call can leave out only the last ones, so a required
    // parameter behind an optional one would make that default unusable.
    bool seen_default = false;
    for (const auto& p : spec.params) {
      if (p.default_value) seen_default = true;
      else EXPECT_FALSE(seen_default) << spec.name << ": required after optional";
    }
  }
  EXPECT_EQ(table.front().name, "get_last_run_commands");
  EXPECT_EQ(table.back().name, "clean_auth_profile");
  // In the order of the page's list.
  ASSERT_EQ(table.size(), page_command_list().size());
  // Comparing index by index needs equal lengths, which the assertion above settles before any
  // element is read.
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].name, page_command_list()[i].name);
}

TEST(CommandTable, DefaultsOfGetVideoInfo) {
  const CommandRow* spec = find_command("get_video_info");
  ASSERT_NE(spec, nullptr);
  ASSERT_EQ(spec->params.size(), 4u);
  EXPECT_FALSE(spec->params[0].default_value.has_value());
  EXPECT_EQ(*spec->params[1].default_value, false);
  // A default of JSON null is a value that is present: the parameter may be left out and reads as
  // null. The first parameter holds no default at all, which makes it required.
  EXPECT_TRUE(spec->params[2].default_value->is_null());
  EXPECT_TRUE(spec->params[3].default_value->is_null());
  EXPECT_EQ(*find_command("run_ffmpeg")->params[2].default_value, Json::array({0, 100}));
  EXPECT_EQ(*find_command("set_taskbar_progress")->params[1].default_value, "normal");
}

TEST(CommandTable, DispatchRefusals) {
  Backend backend;
  struct Case {
    std::string name;
    Json args;
    std::string error_part;
  };
  // Only a part of each error is compared. The run_ytdlp row has three acceptable arguments before
  // the wrong fourth one, so the error must name the parameter at fault and not merely the first;
  // an object is refused as an argument list even where the command takes no arguments.
  const Case cases[] = {
      {"_call_react_callback", Json::array(), "Unknown command"},
      {"no_such_command", Json::array(), "Unknown command"},
      {"get_video_info", Json::array(), "missing the argument 'url'"},
      {"clear_history", Json::array({1}), "takes 0 arguments"},
      {"clear_history", Json::object(), "must be a list"},
      {"start_download", Json::array({5}), "command must be a text"},
      {"run_ytdlp", Json::array({"-f b", true, Json::array({0, 100}), 3}), "cookies_txt must be a text"},
      {"probe_gallery_post", Json::array({nullptr}), "url must be a text"},
      {"browse_input", Json::object(), "must be a list"},
  };
  for (const auto& c : cases) {
    Json r = dispatch_command(backend, c.name, c.args);
    EXPECT_EQ(r["ok"], false) << c.name;
    EXPECT_NE(r["error"].get<std::string>().find(c.error_part), std::string::npos) << r.dump();
  }
}

// Every command the page knows has its feature's handler; a name of the
// page's list that no feature added would get a row without one.
TEST(CommandTable, EveryCommandOfThePageIsBuilt) {
  for (const CommandRow& row : command_table()) EXPECT_TRUE(row.handler) << row.name << " has no handler";

  // The second name carries an answer of its own for the time it has no handler; the first has
  // none and relies on the row added below.
  CommandRegistry registry({{"built"}, {"pending", Json::array()}});
  registry.add({"built", {}, [](Backend&, const CommandArgs&) { return Json(true); }});
  std::vector<CommandRow> table = registry.table();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_TRUE(table[0].handler);
  EXPECT_FALSE(table[1].handler);
  EXPECT_EQ(table[1].unbuilt_answer, Json::array());
}

// ---- the type checks, on rows of a small table of their own ----

// Answers the value of its one parameter, read with the accessor of its type.
Json read_back(ParamType type, const CommandArgs& a) {
  switch (type) {
    case Text: return a.text("value");
    case OptionalText: {
      // An absent text is turned back into JSON null, so that the null case in the table below can
      // be compared like any other answer.
      auto text = a.optional_text("value");
      return text ? Json(*text) : Json(nullptr);
    }
    case Bool: return a.boolean("value");
    case Int: return a.integer("value");
    case Number: return a.number("value");
    case List: return a.list("value");
    case Map: return a.map("value");
    case Any: return a.any("value");
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "unreachable";
}

CommandRow row_of(ParamType type) {
  // The type is captured by value because the handler runs after this function has returned. The
  // parameter has no default, and its name "value" is what the expected errors begin with.
  return {"take", {{"value", type}}, [type](Backend&, const CommandArgs& a) { return read_back(type, a); }};
}

TEST(CommandTable, EachTypeTakesItsValuesAndRefusesOthers) {
  Backend backend;
  struct Case {
    ParamType type;
    Json value;
    Json answer;
  };
  auto refused = [](const char* end) { return Json{{"ok", false}, {"error", std::string("value ") + end}}; };
  // Nothing is converted between types: 1 is no boolean and "4" no whole number. Int stops at the
  // signed 64-bit range, so 2^63, one above the largest value, is refused, while Number takes even
  // 2^64 as a floating-point value and Any hands a big integer back unchanged.
  const Case cases[] = {
      {Text, "abc", "abc"},
      {Text, "", ""},
      {Text, 5, refused("must be a text")},
      {Text, nullptr, refused("must be a text")},
      {OptionalText, "abc", "abc"},
      {OptionalText, nullptr, nullptr},
      {OptionalText, false, refused("must be a text")},
      {Bool, true, true},
      {Bool, false, false},
      {Bool, 1, refused("must be true or false")},
      {Bool, "true", refused("must be true or false")},
      {Int, 42, 42},
      {Int, -3, -3},
      {Int, 2.5, refused("must be a whole number")},
      {Int, "4", refused("must be a whole number")},
      {Int, Json(std::uint64_t{1} << 63), refused("must be a whole number")},
      {Int, big_integer("18446744073709551616"), refused("must be a whole number")},
      {Number, 2.5, 2.5},
      {Number, 3, 3.0},
      // An integer beyond 64 bits, as the page-argument parser keeps it.
      {Number, big_integer("18446744073709551616"), 18446744073709551616.0},
      {Any, big_integer("-18446744073709551616"), big_integer("-18446744073709551616")},
      {Number, "2.5", refused("must be a number")},
      {List, Json::array({1, "a"}), Json::array({1, "a"})},
      {List, Json::object(), refused("must be a list")},
      {Map, Json{{"a", 1}}, Json{{"a", 1}}},
      {Map, Json::array(), refused("must be a map")},
      {Any, "abc", "abc"},
      {Any, nullptr, nullptr},
      {Any, Json::array({1}), Json::array({1})},
  };
  for (const auto& c : cases) {
    CommandRow row = row_of(c.type);
    // The value is wrapped in an outer list, so a List case such as [1, "a"] is sent as [[1, "a"]]
    // and arrives as one argument instead of two.
    EXPECT_EQ(dispatch_row(row, backend, Json::array({c.value})), c.answer) << c.value.dump();
  }
}

TEST(CommandTable, DefaultsFillMissingTrailingArguments) {
  Backend backend;
  // One required parameter, one with a plain default and one whose default is null, so that calls
  // with one, two and three arguments each give a different mix of sent and filled values.
  CommandRow row{"take",
                 {{"name", Text}, {"count", Int, 7}, {"label", OptionalText, nullptr}},
                 [](Backend&, const CommandArgs& a) {
                   auto label = a.optional_text("label");
                   return Json::array({a.text("name"), a.integer("count"), label ? Json(*label) : Json(nullptr)});
                 }};
  struct Case {
    Json args;
    Json answer;
  };
  // ["x"] becomes "x", 7 and null; ["x", 2] replaces only the 7. Null in place of the list counts
  // as no arguments, so it is the required name that is reported missing, whereas an object is
  // refused outright even when its key matches a parameter.
  const Case cases[] = {
      {Json::array({"x"}), Json::array({"x", 7, nullptr})},
      {Json::array({"x", 2}), Json::array({"x", 2, nullptr})},
      {Json::array({"x", 2, "y"}), Json::array({"x", 2, "y"})},
      {Json::array({"x", 2, "y", 4}), Json{{"ok", false}, {"error", "take takes 3 arguments but 4 were given"}}},
      {Json::array(), Json{{"ok", false}, {"error", "take is missing the argument 'name'"}}},
      {nullptr, Json{{"ok", false}, {"error", "take is missing the argument 'name'"}}},
      {Json::array({"x", "2"}), Json{{"ok", false}, {"error", "count must be a whole number"}}},
      {Json{{"name", "x"}}, Json{{"ok", false}, {"error", "Arguments must be a list"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(dispatch_row(row, backend, c.args), c.answer) << c.args.dump();
}

TEST(CommandTable, FailuresOfAHandlerBecomeErrorResults) {
  Backend backend;
  CommandRow throws{"take", {}, [](Backend&, const CommandArgs&) -> Json { throw std::runtime_error("broke"); }};
  // The exception's own text becomes the error, with no prefix added.
  EXPECT_EQ(dispatch_row(throws, backend, Json::array()), (Json{{"ok", false}, {"error", "broke"}}));
  // Reading a parameter with another type's accessor is a programming error.
  CommandRow misread{"take", {{"value", Any}}, [](Backend&, const CommandArgs& a) -> Json { return a.text("value"); }};
  // The value sent is a text, yet reading it as one fails: the accessor is held to the declared
  // type, not to what happens to arrive.
  Json r = dispatch_row(misread, backend, Json::array({"x"}));
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "parameter 'value' is declared any, read as text");
  // A handler that asks for a name its row does not declare also gets an error result, not a null
  // value.
  CommandRow unknown{"take", {}, [](Backend&, const CommandArgs& a) -> Json { return a.any("value"); }};
  EXPECT_EQ(dispatch_row(unknown, backend, Json::array())["error"], "no parameter 'value'");
}

// Rows that do not fit the page's list are programming errors, met when the
// table is built (and so by the test above that builds the real one).
TEST(CommandRegistry, RefusesRowsThatDoNotFitTheList) {
  auto handler = [](Backend&, const CommandArgs&) { return Json(); };
  struct Case {
    std::string what;
    CommandRow row;
    std::string error;
  };
  // A null default does not fit Text, which never accepts null; OptionalText is the type for that.
  // Parameter names must be unique because handlers read their arguments by name.
  const Case cases[] = {
      {"not listed", {"unlisted", {}, handler}, "command 'unlisted' is not in the page's list"},
      {"no handler", {"listed", {}, nullptr}, "command 'listed' is added without a handler"},
      {"required after default",
       {"listed", {{"a", Any, 1}, {"b", Any}}, handler},
       "command 'listed': the required 'b' follows a default"},
      {"default of another type",
       {"listed", {{"a", Text, nullptr}}, handler},
       "command 'listed': the default of 'a' is not a text"},
      {"parameter twice",
       {"listed", {{"a", Any}, {"a", Any}}, handler},
       "command 'listed' has the parameter 'a' twice"},
  };
  for (const auto& c : cases) {
    // A fresh registry for each case keeps one row from affecting the next, as "listed" may be
    // added only once.
    CommandRegistry registry({{"listed"}});
    try {
      registry.add(c.row);
      // Reached only when add returns normally; the catch below then checks the whole message, so
      // a refusal for another reason fails as well.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.what;
    }
  }
  CommandRegistry registry({{"listed"}});
  // This first add must succeed, which shows that the row itself is acceptable and that the throw
  // below comes from the repetition.
  registry.add({"listed", {}, handler});
  EXPECT_THROW(registry.add({"listed", {}, handler}), std::logic_error);  // added twice
}

TEST(CommandRegistry, TableFollowsTheListAndLeavesUnaddedNamesUnbuilt) {
  CommandRegistry registry({{"first"}, {"second", Json::array()}, {"third"}});
  // Only the last name is added, yet its row must come out at index 2: the place comes from the
  // list, not from the order of adding.
  registry.add({"third", {}, [](Backend&, const CommandArgs&) { return Json("three"); }});
  std::vector<CommandRow> table = registry.table();
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].name, "first");
  EXPECT_FALSE(table[0].handler);
  EXPECT_FALSE(table[0].unbuilt_answer);
  EXPECT_EQ(table[1].unbuilt_answer, Json::array());
  EXPECT_TRUE(table[2].handler);
  Backend backend;
  // The row declares no parameters and two arguments are sent, but the answer is still "not
  // available yet": a missing handler is reported ahead of a wrong argument count.
  EXPECT_EQ(dispatch_row(table[0], backend, Json::array({1, 2})),
            (Json{{"ok", false}, {"error", "first is not available yet"}}));
  // A listed answer replaces that error, so the caller gets an empty list in the ordinary way.
  EXPECT_EQ(dispatch_row(table[1], backend, Json::array()), Json::array());
  EXPECT_EQ(dispatch_row(table[2], backend, Json::array()), "three");
}

}  // namespace
}  // namespace vesk
