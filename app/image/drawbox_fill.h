#pragma once
// Whether this machine's ffmpeg can fill a picture with alpha through
// drawbox's replace mode. Debian 12's ffmpeg 5.1 crashes (SIGSEGV) on it for
// RGB pictures with alpha; newer releases fill them. The answer comes from one
// tiny ffmpeg run on a generated RGBA frame, once per process and program
// file; an inconclusive run (no program, time-out, start failure) answers
// false and is not kept.
#include <chrono>
#include <string>

namespace vesk {

bool ffmpeg_fills_alpha_with_drawbox_replace(const std::string& ffmpeg,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Forgets every answer (tests that swap the program).
void forget_drawbox_fill_answers();

}  // namespace vesk
