#pragma once
// One main process per user. The first start takes the instance lock and
// records itself in the lock file; a later start asks the running instance to
// show its window, hands over the file it was started with, and exits.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/json.h"
#include "app/core/page_channel.h"

namespace vesk {

inline constexpr const char* kSingleInstanceMutexName = "Local\\Vesk.SingleInstance";
inline constexpr const char* kHandoffPipeName = "\\\\.\\pipe\\Vesk.FileHandoff";
// The show request: a NUL followed by "show" (a path never holds a NUL).
inline const std::string kHandoffShowMarker{"\0show", 5};
inline constexpr std::size_t kHandoffBuffer = 4096;

// ---- the lock and its holder ----

// Takes the lock when free and records this process in it ({"pid", "version",
// "appimage"}). True when this process now holds it, and also when the lock
// cannot be used at all; false when another process holds it.
bool single_instance_is_first();
// The holder's record, or nothing when missing, unreadable or invalid.
std::optional<Json> running_instance_info();
// The record's text: one line, ", " and ": " separators, ASCII only.
std::string single_instance_owner_text(int pid, const Json& version, const std::string& appimage);
// A record is valid when it is an object whose "pid" is an integer > 0 (or
// a text holding one).
std::optional<Json> parse_single_instance_owner(const std::string& text);
// True when both name an AppImage and they resolve to different files.
bool is_other_appimage(const std::optional<Json>& info, const std::string& mine);
// Ends the holder with its children and waits for the lock, trying every
// 0.25 s until `timeout`; true once this process holds it. The holder's PID
// is signalled only while that process still has the lock file open.
bool close_running_vesk(const Json& info, double timeout = 10.0);
// When this AppImage (`mine`) is strictly newer than the holder's existing
// file `old_appimage`, copies it over that file (install_appimage_update) and
// returns the command that starts it from there once this process has ended;
// nothing otherwise, also when the replacement fails (the old file is kept).
std::optional<std::vector<std::string>> replace_old_appimage(const Json& old_appimage, const std::string& mine,
                                                             const Json& old_version, const Json& my_version);

// ---- the hand-off channel ----

bool send_file_to_running_instance(const std::filesystem::path& file_path);
bool focus_existing_main_window();
// Repeats the show request every `interval` until one is delivered or
// `timeout` has passed (at least one try).
bool wait_and_focus_existing_main_window(double timeout = 15.0, double interval = 0.25,
                                         const std::function<bool()>& focus = {},
                                         const std::function<void(double)>& sleep = {},
                                         const std::function<double()>& clock = {});
// An existing file of a kind the Media Info tab reads.
bool is_media_info_file(const std::string& file_path);
// What the server does with one message: show the window, or open a file in
// the page through `window` (others are dropped).
void handle_handoff_message(const std::string& bytes, PageChannel& window, const std::function<void()>& show_window);
// Serves the channel for the life of the process: every client is accepted
// at once and read with its own deadline, and the requests are handled one
// at a time, in the order they came.
void start_file_handoff_server(PageChannel& window);

}  // namespace vesk
