// The Tools tab with the system's real gallery-dl: its version shows, and
// its Update says, beside it, why this gallery-dl cannot update itself;
// "Last checked" moves to the time of the check.
#include <gtest/gtest.h>

#include "app/shell/backend.h"
#include "app/tools/update_records.h"
#include "tests/shell/page_input.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_for_page;

TEST(ToolsPage, GalleryDlShowsItsVersionAndWhyItCannotUpdateItself) {
  // The version is read from the installed program, so the expected text follows whatever release
  // is there. The assertion has to stop the test on failure, since the value is dereferenced
  // below.
  std::optional<std::string> version = read_gallery_dl_version();
  ASSERT_TRUE(version && !version->empty()) << "gallery-dl is one of the packages";
  test::TempDir dir;
  test::use_page_test_folders(dir / "data");
  Backend backend;
  webview::PageServer server(test::stand_in_page_folder());
  std::unique_ptr<test::ScopedWindow> window = test::open_stand_in_page(backend, server, "light", "&tab=tools");
  webview::WebWindow& w = **window;
  // This is the text of a lookup, not an element: each script that includes it searches the page
  // again, so it still finds the row if the page has redrawn it.
  const std::string row = "document.querySelector('[data-tool=\"gallery-dl\"]')";
  auto text = [&](const std::string& cls) {
    // A missing element gives an empty string instead of a script error, so a failed check shows a
    // plain text difference.
    return w.evaluate_js("(" + row + ".querySelector('." + cls + "') || {}).textContent || ''").get<std::string>();
  };
  ASSERT_TRUE(wait_for_page(w, "!!" + row, 30s));
  EXPECT_EQ(text("tool-version"), "Version " + *version + " · fetches image posts and galleries");
  EXPECT_EQ(text("tool-checked"), "Last checked for updates: never");
  // The rows above it: Vesk itself, and yt-dlp, never checked either.
  Json rows = w.evaluate_js(
      "[...document.querySelectorAll('#tools li')].map(li => [li.dataset.tool, "
      "(li.querySelector('.tool-checked') || {}).textContent || '', !!li.querySelector('button')])");
  // Vesk's own row has neither a "last checked" line nor a button, hence the empty text and false.
  // The comparison also fixes the order of the rows.
  EXPECT_EQ(rows, (Json{{"vesk", "", false},
                        {"yt-dlp", "Last checked for updates: never", true},
                        {"gallery-dl", "Last checked for updates: never", true}}));

  test::click(w, "[data-tool=\"gallery-dl\"] button");
  ASSERT_TRUE(wait_for_page(w, "!!" + row + ".querySelector('.tool-error')", 60s));
  EXPECT_EQ(text("tool-error")
                .rfind("gallery-dl could not be updated: Failed to update gallery-dl:\n"
                       "This gallery-dl cannot update itself: it came with the system, whose package "
                       "manager updates it.\n",
                       0),
            0u)
      << text("tool-error");
  // The fixed explanation is followed by the program's own complaint about its arguments, which
  // shows that the update was really attempted with -U.
  EXPECT_NE(text("tool-error").find("unrecognized arguments: -U"), std::string::npos) << text("tool-error");
  EXPECT_EQ(text("tool-checked").rfind("Last checked for updates: ", 0), 0u);
  // The time itself cannot be predicted, so the test asks only that the prefix stayed and "never"
  // went. A failed update still counts as a check.
  EXPECT_NE(text("tool-checked"), "Last checked for updates: never");
  EXPECT_FALSE(test::save_screenshot(w, "tools_gallery_dl_update.png").isNull());
}

}  // namespace
}  // namespace vesk
