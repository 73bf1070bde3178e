/*
 * Decodes the sound through ffmpeg into raw 16-bit samples held in memory, then reduces them to a
 * short list of relative peaks. file_waveform drives the steps: decode, rebuild the samples from
 * bytes, compute the peaks, and last add the file's facts if asked for. Decoding decides success
 * or failure; missing facts only leave nulls in the result.
 */
#include "app/previews/audio_waveform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "app/core/logger.h"
#include "app/core/result.h"
#include "app/info/probing/stream_probe.h"
#include "app/previews/audio_file_facts.h"
#include "app/tools/binaries.h"
#include "platform/process.h"

namespace vesk {

namespace {

// printf rounds the double's exact value, ties to even: 0.0625 gives 0.062.
double three_decimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return std::strtod(text, nullptr);
}

std::vector<int16_t> little_endian_samples(const std::string& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);  // a last odd byte is dropped
  for (size_t i = 0; i < samples.size(); ++i) {
    // The bytes go through uint8_t because a signed char of 0x80 or more would extend its sign
    // over the other half. Bytes 0x00 0x80 give -32768.
    const auto low = static_cast<uint8_t>(bytes[2 * i]);
    const auto high = static_cast<uint8_t>(bytes[2 * i + 1]);
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
  }
  return samples;
}

}  // namespace

Json waveform_peaks(const std::vector<int16_t>& samples) {
  const size_t n = samples.size();
  // With no more slices than samples, each slice holds at least one, so the iterators found below
  // can be dereferenced. For n = 2500 and k = 1000, slice 0 is samples 0-1 and slice 1 is samples
  // 2-4. Without samples the loop does not run, so nothing divides by zero.
  const size_t k = std::min<size_t>(kWaveformPeaks, n);
  std::vector<int> peaks(k);
  for (size_t i = 0; i < k; ++i) {
    const auto [low, high] = std::minmax_element(samples.begin() + static_cast<std::ptrdiff_t>(i * n / k),
                                                 samples.begin() + static_cast<std::ptrdiff_t>((i + 1) * n / k));
    // Negated as an int, since 32768, the opposite of the lowest sample, does not fit in int16_t.
    peaks[i] = std::max<int>(*high, -static_cast<int>(*low));
  }
  int reference = peaks.empty() ? 0 : *std::max_element(peaks.begin(), peaks.end());
  // Silence would otherwise divide by zero; now its peaks all come out as 0.
  if (reference == 0) reference = 1;
  Json list = Json::array();
  for (int peak : peaks) list.push_back(three_decimals(static_cast<double>(peak) / reference));
  return list;
}

Json file_waveform(const std::string& path, const WaveformTools& tools) {
  process::RunResult run;
  try {
    const std::string ffmpeg = tools.ffmpeg.empty() ? resolved_binary_path("ffmpeg") : tools.ffmpeg;
    run = process::run_capture({ffmpeg, "-v", "error", "-nostdin", "-i", media_input_arg(path), "-map", "0:a:0", "-ac",
                                "1", "-ar", std::to_string(kWaveformRate), "-f", "s16le", "-"},
                               kWaveformDecodeLimit);
    // Thrown to share the handler below, so that a timeout is logged and answered like a failed
    // start.
    if (run.timed_out) throw std::runtime_error("ffmpeg did not finish within 60 s");
  } catch (const std::exception& e) {
    app_log().warning(std::string("onde audio : ") + e.what());
    return error_result("Could not read the audio");
  }
  std::vector<int16_t> samples = little_endian_samples(run.out);
  // A non-zero exit code fails the request even if some samples were decoded.
  if (run.exit_code != 0 || samples.empty()) return error_result("No audio track");
  // Both facts start as null, so the keys are present even when the facts are unknown or not
  // requested.
  Json result{{"ok", true}, {"peaks", waveform_peaks(samples)}, {"bitrate", nullptr}, {"cover", nullptr}};
  if (tools.with_facts) {
    AudioFileFacts facts = audio_file_facts(path);
    if (facts.bit_rate) result["bitrate"] = *facts.bit_rate;
    if (facts.cover) result["cover"] = *facts.cover;
  }
  return result;
}

}  // namespace vesk
