/*
 * Checks how a script's text is sorted into a single expression or something else, such as
 * statements or nothing at all, and how its trailing semicolons are cut.
 */
#include "platform/webview/script_form.h"

#include <gtest/gtest.h>

namespace vesk::webview {
namespace {

TEST(ScriptForm, ExpressionsAndStatements) {
  // Only a semicolon at the outermost level with code after it separates statements; those inside
  // strings, templates, regular expressions, comments or brackets do not count. A leading brace
  // reads as a block, so an object literal needs parentheses.
  const std::pair<const char*, bool> cases[] = {
      {"1+1", true},
      {"window.reactCallbacks?.onProgress(9, \"2.00MiB/s\", \"00:05\")", true},
      {"window.veskDownloadPaused && window.veskDownloadPaused(true);", true},
      {"  document.title ;  ", true},
      {"({b: 1, a: [1, 'z']})", true},
      {"\"a;b\".length", true},
      {"'it''s;'", true},
      {"`x;${[1, 2].join(';')};y`", true},
      {"/^(Ready|Analysis;failed)/.test(s)", true},
      {"a / b / c", true},
      {"f(function () { return 1; })", true},
      {"x // a comment; with a semicolon", true},
      {"/* a; comment */ y", true},
      {"async () => 1", true},
      {"x.value = 'a'; x.click(); true", false},
      {"var k = 3; k * 2;", false},
      {"let a = 1", false},
      {"const a = 1", false},
      {"if (a) b()", false},
      {"throw new Error('boom')", false},
      {"function f() {}", false},
      {"{ a(); }", false},
      {"for (;;) break", false},
      {"", false},
      {" ; ", false},
      {"// only a comment", false},
  };
  for (const auto& [script, expected] : cases) EXPECT_EQ(is_one_expression(script), expected) << script;
  // Spaces between and after the final semicolons go too, while the inner one stays.
  EXPECT_EQ(without_trailing_semicolons("a; b ;; \n"), "a; b");
}

}  // namespace
}  // namespace vesk::webview
