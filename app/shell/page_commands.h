#pragma once
// The page's commands: the list of their names in the page's order, and the
// features that add their rows (each `add_<feature>_commands` is defined
// beside the feature's wrappers in app/shell/backend_<feature>.cpp).
#include <vector>

#include "app/core/page_channel.h"
#include "app/extension/message_dispatch.h"
#include "app/shell/command_table.h"

namespace vesk {

// Every command the page may call, in order; a name no feature adds answers
// "<name> is not available yet" (or its unbuilt answer).
const std::vector<PageCommand>& page_command_list();

// Adds the rows of every feature below.
void add_feature_commands(CommandRegistry& registry);

void add_page_commands(CommandRegistry& registry);           // backend_page.cpp
void add_user_data_commands(CommandRegistry& registry);      // backend_user_data.cpp
void add_download_commands(CommandRegistry& registry);       // backend_downloads.cpp
void add_gif_commands(CommandRegistry& registry);            // backend_gif.cpp
void add_gallery_commands(CommandRegistry& registry);        // backend_gallery.cpp
void add_image_commands(CommandRegistry& registry);          // backend_image.cpp
void add_job_commands(CommandRegistry& registry);            // backend_jobs.cpp
void add_media_stream_commands(CommandRegistry& registry);   // backend_media_streams.cpp
void add_media_info_commands(CommandRegistry& registry);     // backend_media_info.cpp
void add_session_commands(CommandRegistry& registry);        // backend_sessions.cpp
void add_startup_commands(CommandRegistry& registry);        // backend_startup.cpp
void add_tool_commands(CommandRegistry& registry);           // backend_tools.cpp
void add_video_info_commands(CommandRegistry& registry);     // backend_video_info.cpp
void add_window_commands(CommandRegistry& registry);         // backend_window.cpp
void add_player_commands(CommandRegistry& registry);         // backend_player.cpp
void add_encoder_commands(CommandRegistry& registry);        // backend_encoders.cpp
void add_update_commands(CommandRegistry& registry);         // backend_update.cpp
void add_contact_sheet_commands(CommandRegistry& registry);  // backend_contact_sheets.cpp
void add_extension_commands(CommandRegistry& registry);      // backend_extension.cpp
void add_telemetry_commands(CommandRegistry& registry);      // backend_telemetry.cpp
void add_desktop_commands(CommandRegistry& registry);        // backend_desktop.cpp
void add_preview_commands(CommandRegistry& registry);        // backend_previews.cpp
void add_player_frame_commands(CommandRegistry& registry);   // backend_player_frames.cpp
// The install's relaunch and quit of a running application (backend_update.cpp).
void install_update_defaults(Backend& backend);
// What the browser extension's job server reaches of the backend; lets the
// login status read the build record (backend_extension.cpp).
ExtensionServices extension_services(Backend& backend);
// Starts the process's extension job server with those services, answering
// from the window (backend_extension.cpp).
void start_extension_bridge(Backend& backend, PageChannel& window);

}  // namespace vesk
