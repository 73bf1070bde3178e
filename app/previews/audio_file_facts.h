#pragma once
// Beside an audio file's waveform: its bit rate and a 160 x 160 JPEG of its
// cover (the picture stored in the file, else a cover image in its folder).
#include <optional>
#include <string>

namespace vesk {

struct AudioFileFacts {
  std::optional<long long> bit_rate;  // bits per second
  std::optional<std::string> cover;   // "data:image/jpeg;base64,..."
};

// Never throws for a failed or late tool: each fact is then absent.
AudioFileFacts audio_file_facts(const std::string& path);

}  // namespace vesk
