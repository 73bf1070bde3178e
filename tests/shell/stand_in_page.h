#pragma once
// The main window on the stand-in page, as the GUI tests of the page open it.
#include <filesystem>
#include <memory>
#include <string>

#include "app/shell/backend.h"
#include "platform/webview/page_server.h"
#include "tests/support/qt/gui_test.h"

namespace vesk::test {

// The page as the build lays it out (the vesk_runtime_files target).
std::filesystem::path stand_in_page_folder();

// Points the application's folders at `data` (documents, user data,
// sessions, app.log), with the build folder as base_dir for the page's
// files, and writes the log there.
void use_page_test_folders(const std::filesystem::path& data);

// Opens the main window (1100x720) on the page that `server` serves, with
// `query` added to the page's link and the colour `scheme`, and attaches
// `backend` to it.
std::unique_ptr<ScopedWindow> open_stand_in_page(Backend& backend, webview::PageServer& server,
                                                 const std::string& scheme, const std::string& query = "");

}  // namespace vesk::test
