// The extraction stored when a link was pasted, as the player finds it:
// only a web link reuses one.
#include "app/player/paste_metadata.h"

#include <gtest/gtest.h>

#include "app/sites/info_json_store.h"
#include "tests/support/user_data_dir.h"

namespace vesk::player {
namespace {

class PasteMetadata : public test::UserDataTest {};

TEST_F(PasteMetadata, OnlyAWebLinkReusesItsStoredExtraction) {
  const std::string line =
      R"({"id": "v", "extractor": "generic", "title": "T", "formats": [{"url": "https://e.com/v.mp4"}]})";
  const std::pair<const char*, bool> cases[] = {
      {"https://e.com/watch/v", true},      {"HTTP://e.com/watch/v", true}, {"httpx://e.com/watch/v", false},
      {"httpsfile://e.com/watch/v", false}, {"http:/e.com/watch/v", false},
  };
  for (const auto& [link, reused] : cases) {
    ASSERT_EQ(store_url_info_json(link, line, "anon").size(), 1u) << link;
    EXPECT_EQ(player_info_json(link, 1, std::nullopt, {}).has_value(), reused) << link;
  }
}

}  // namespace
}  // namespace vesk::player
