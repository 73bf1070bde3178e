/*
 * Keeps one process-wide record of the window frame behind a mutex, so setters and readers on
 * different threads see whole updates and a reader gets a copy of its own.
 */
#include "app/shell/frame_state.h"

#include <mutex>

namespace vesk {
namespace {

std::mutex g_frame_mutex;
FrameState g_frame;  // guarded by g_frame_mutex

}  // namespace

FrameState frame_state() {
  std::lock_guard lock(g_frame_mutex);
  return g_frame;
}

void set_frame_start_scheme(const std::string& scheme) {
  std::lock_guard lock(g_frame_mutex);
  g_frame.scheme = scheme;
}

bool set_frame_scheme(const std::string& scheme) {
  if (scheme != "light" && scheme != "dark") return false;
  std::lock_guard lock(g_frame_mutex);
  g_frame.scheme_page = scheme;
  return false;
}

void set_dark_frame(bool on) {
  std::lock_guard lock(g_frame_mutex);
  g_frame.page_veil = on ? std::optional(kPageVeilColour) : std::nullopt;
  // Turning the veil on leaves a recorded player border alone; only turning it off drops both.
  if (!on) g_frame.player_border.reset();
}

void set_player_border(std::optional<int> colour) {
  std::lock_guard lock(g_frame_mutex);
  g_frame.player_border = colour;
}

void frame_state_reset_for_tests() {
  std::lock_guard lock(g_frame_mutex);
  g_frame = {};
}

}  // namespace vesk
