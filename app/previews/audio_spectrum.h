#pragma once
// The audio visualiser's spectrum: seven band levels (0 to 35) twenty times
// a second for a whole file, measured by ffmpeg's filters in one run.
#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace vesk {

inline constexpr std::array<int, 7> kSpectrumBands{60, 150, 400, 1000, 2500, 6000, 14000};
inline constexpr int kSpectrumFps = 20;
inline constexpr std::chrono::seconds kSpectrumTimeout{300};

// A slice's RMS level in dB as text to a level 0..35: (dB + 50) / 45 * 35,
// rounded half to even and held in range ("+inf" gives 35); "-inf", "nan"
// and non-numbers give 0.
int spectrum_level(std::string_view db_text);

// The -filter_complex text of the measurement.
std::string spectrum_filter_graph();

// {ok: true, fps: 20, bands: 7, levels: "<7 characters per slice>"} or
// {ok: false, error}.
Json audio_spectrum(const std::string& path);

}  // namespace vesk
