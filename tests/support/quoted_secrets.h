#pragma once
// Secrets written every way a log line, a pasted command or a report may
// carry them (quoted as a shell quotes, as a list of arguments, assigned,
// in a map), each planted under a mark the tests look for afterwards.
#include <string>
#include <vector>

namespace vesk::test {

inline constexpr const char* kPlantedSecretMark = "Pl4nted";

struct PlantedSecretLine {
  std::string text;
  // Masked in the log itself; the others only in what leaves the machine
  // (the diagnostic zip, reports), where links lose their path tokens too.
  bool in_log;
};

inline std::vector<PlantedSecretLine> planted_secret_lines() {
  return {
      {"Running: yt-dlp --password 'two words Pl4ntedA' https://x.test/v", true},
      {"Running: gallery-dl -o 'password=Pl4ntedB' https://x.test/p", true},
      {"Running: yt-dlp '--password' 'Pl4ntedC' https://x.test/v", true},
      {R"(argv ["yt-dlp","--password","Pl4ntedD","https://x.test/v"])", true},
      {R"(Running: gallery-dl -o "extractor.*.password=Pl4ntedE" https://x.test/p)", true},
      {"curl -u alice:Pl4ntedF https://x.test/a", true},
      {"password: Pl4ntedG", true},
      {"PASSWORD=Pl4ntedH ./vesk", true},
      {"settings {'password': 'Pl4ntedI', 'user': 'bob'}", true},
      {"SUPABASE_KEY=Pl4ntedK SUPABASE_URL=https://svc.test", true},
      {"[HTTP] Api-Key: sk Pl4ntedL", true},
      {"GET https://files.test/s/Pl4ntedJ0k1z/clip.mp4", false},
  };
}

}  // namespace vesk::test
