/*
 * Gives the update tests repeatable data without a network: pattern_bytes() makes the content,
 * offer_for() describes it and MemoryOpener plays it back through the interface the downloader
 * expects.
 */
#pragma once
// Shared pieces of the self-update tests: an offer for given bytes, and an
// opener that serves bytes from memory in 64 KiB pieces and counts its calls.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/sha256.h"
#include "app/update/release_offer.h"
#include "app/update/update_download.h"

namespace vesk::test {

inline constexpr const char* kTestOrigin = "https://dl.vesk.test/";

inline std::string pattern_bytes(size_t n, char seed = 'a') {
  std::string s(n, '\0');
  // Starting from 'a' this gives 'a', 'n' and so on, repeating after 97 bytes. The values run from
  // 97 to 193, so the "#" that tests put in always changes a byte.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 13) % 97);
  return s;
}

inline AppUpdateOffer offer_for(const std::string& bytes, std::string version = "2.0.0") {
  AppUpdateOffer o;
  o.version = std::move(version);
  o.url = std::string(kTestOrigin) + "Vesk.AppImage";
  o.sha256 = sha256_hex(bytes);
  o.size = static_cast<long long>(bytes.size());
  o.notes = {"Faster downloads"};
  return o;
}

struct MemoryOpener {
  std::string body;
  int calls = 0;
  UpdateOpener opener() {
    // Keeps a pointer to this object, which must outlive the opener. The body is read at call
    // time, and an empty one opens without sending a piece.
    return [this](const std::string&, const std::function<void()>& on_open, const UpdateBodySink& sink) {
      ++calls;
      on_open();
      for (size_t at = 0; at < body.size(); at += 65536)
        sink(std::string_view(body).substr(at, std::min<size_t>(65536, body.size() - at)));
    };
  }
};

inline std::vector<std::string> folder_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vesk::test
