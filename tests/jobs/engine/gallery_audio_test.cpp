/*
 * Checks the two lookups behind the gallery audio step without running a program: the table from a
 * requested audio format to a file extension and the ffmpeg arguments to try, and the splitting of
 * a command text into tokens.
 */
#include "app/jobs/engine/gallery_audio.h"

#include <gtest/gtest.h>

namespace vesk::jobs {
namespace {

using Tries = std::vector<AudioTry>;

TEST(GalleryAudio, FormatTable) {
  // The tries are in order: the stream is copied first, and encoding to AAC is the second choice.
  const Tries copy_then_aac = {{"-c:a", "copy"}, {"-c:a", "aac", "-b:a", "192k"}};
  struct Case {
    std::string format;
    std::string ext;
    Tries tries;
  };
  const Case cases[] = {
      {"", "m4a", copy_then_aac},
      {"best", "m4a", copy_then_aac},
      {"m4a", "m4a", copy_then_aac},
      {"aac", "aac", copy_then_aac},
      {"alac", "alac", copy_then_aac},
      {"mp3", "mp3", {{"-c:a", "libmp3lame", "-q:a", "2"}}},
      {"opus", "opus", {{"-c:a", "libopus"}}},
      {"flac", "flac", {{"-c:a", "flac"}}},
      {"wav", "wav", {{"-c:a", "pcm_s16le"}}},
      {"ogg", "ogg", {{"-c:a", "libvorbis"}}},
      {"vorbis", "ogg", {{"-c:a", "libvorbis"}}},
  };
  for (const auto& c : cases) {
    AudioTarget target = audio_target_for(c.format);
    EXPECT_EQ(target.extension, c.ext) << c.format;
    EXPECT_EQ(target.tries, c.tries) << c.format;
  }
}

TEST(GalleryAudio, CommandTextTokens) {
  using Tokens = std::vector<std::string>;
  struct Case {
    std::string text;
    Tokens tokens;
  };
  // Quotes group words when they open a token and are closed. One inside a token stays, as in
  // ab"c, while stray ones at its ends are dropped. A no-break space separates, and "" gives an
  // empty token.
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"yt-dlp -x --audio-format \"MP3\" -o \"/out/My title.%(ext)s\" URL",
       {"yt-dlp", "-x", "--audio-format", "MP3", "-o", "/out/My title.%(ext)s", "URL"}},
      {"a\t b\u00a0c", {"a", "b", "c"}},
      {"ab\"c d\" \"unclosed x", {"ab\"c", "d", "unclosed", "x"}},
      {"\"\" x", {"", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_text(c.text), c.tokens) << c.text;
}

}  // namespace
}  // namespace vesk::jobs
