#pragma once
// The waveform of a sound file for the audio editor: the first audio stream
// decoded to one channel at 8000 Hz, cut into at most 1000 slices, the peak
// of each scaled to the loudest; with the file's bit rate and cover.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/core/json.h"

namespace vesk {

inline constexpr int kWaveformPeaks = 1000;
inline constexpr int kWaveformRate = 8000;
inline constexpr std::chrono::seconds kWaveformDecodeLimit{60};

// One number per slice (slice i holds samples i*n/k up to (i+1)*n/k), its
// peak divided by the greatest peak (1 when all are 0) and rounded to three
// decimals, ties to even.
Json waveform_peaks(const std::vector<int16_t>& samples);

struct WaveformTools {
  std::string ffmpeg;      // empty: the start-up ffmpeg
  bool with_facts = true;  // bit rate and cover
};

// {"ok": true, "peaks", "bitrate", "cover"}, or "Could not read the audio"
// (ffmpeg not started or too slow; logged) or "No audio track".
Json file_waveform(const std::string& path, const WaveformTools& tools = {});

}  // namespace vesk
