// The media facts kept with a history entry, from hand-made analysis records.
#include "app/info/details/history_detail.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Hands hand-made analysis records to history_detail_from_media and checks what is kept for a
// history entry. Each record is combined with the caller's own facts from facts(), which are the
// same in every test, so a difference in the result comes from the record. rows() builds the label
// and value lists that a record carries under "raw", from which details such as level and stream
// size are read.
Json rows(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  Json out = Json::array();
  for (const auto& [l, v] : pairs) out.push_back(Json{{"label", l}, {"value", v}});
  return out;
}

HistoryFileFacts facts() {
  HistoryFileFacts f;
  f.container = "mp4";
  f.file_size = 1000;
  f.duration = 12.5;
  f.overall_bitrate = 640;
  f.complete_name = "/out/clip.mp4";
  // The spaces around the name are deliberate: the entry is expected to hold it trimmed, as
  // "Lavf59".
  f.fmt_tags = Json{{"encoder", "  Lavf59  "}};
  f.last_modified = "14 May 2024, 10:20";
  return f;
}

TEST(HistoryDetail, EmptyAnalysisKeepsTheCallersFacts) {
  Json d = history_detail_from_media(empty_media_details(), facts());
  // Facts that are not known stay in the entry as null instead of being left out, and a missing
  // video or audio section is null as a whole.
  EXPECT_EQ(d, (Json{{"general",
                      {{"container", "mp4"},
                       {"size", 1000},
                       {"duration", 12.5},
                       {"bitrate", 640},
                       {"completeName", "/out/clip.mp4"},
                       {"formatLong", nullptr},
                       {"streamCount", nullptr},
                       {"writingApplication", "Lavf59"},
                       {"lastModified", "14 May 2024, 10:20"},
                       {"cover", nullptr}}},
                     {"video", nullptr},
                     {"audio", nullptr}}));
}

TEST(HistoryDetail, FilmWithCoverAndTwoAudioStreams) {
  Json cover{{"codec", "MJPEG"}, {"width", 600}, {"height", 600}, {"attachedPic", true}, {"raw", Json::array()}};
  // The last raw row differs from "Frame count" only in its case, and the 300 expected below shows
  // that it does not take that row's place.
  Json film{{"codec", "H.264"},
            {"profile", "High"},
            {"width", 1920},
            {"height", 1080},
            {"frameRate", 23.976},
            {"frameRateMode", "CFR"},
            {"scanType", nullptr},
            {"bitDepth", 8},
            {"chroma", "4:2:0"},
            {"bitrate", 5000000},
            {"hdr", nullptr},
            {"aspectRatio", "16:9"},
            {"attachedPic", false},
            {"raw", rows({{"Matrix coefficients", "BT.709 (bt709)"},
                          {"Level", "4.1"},
                          {"Frame count", "300"},
                          {"Stream size", "938 KiB"},
                          {"Stream size proportion", "9.6%"},
                          {"frame count", "x"}})}};
  Json aac{{"codec", "AAC"},      {"profile", "LC"},
           {"label", "AAC LC"},   {"compression", "Lossy"},
           {"bitDepth", nullptr}, {"bitrate", 128000},
           {"channels", 2},       {"channelLayout", "stereo"},
           {"sampleRate", 48000}, {"raw", rows({{"Stream size", "1 MiB"}})}};
  Json md{{"general", {{"raw", rows({{"Format", "MPEG-4"}})}}},
          {"video", {cover, film}},
          {"audio", {aac, aac}},
          {"subtitles", Json::array()},
          {"image", nullptr}};
  Json d = history_detail_from_media(md, facts());
  EXPECT_EQ(d["general"]["formatLong"], "MPEG-4");
  // The film and two audio streams; the cover is not counted.
  EXPECT_EQ(d["general"]["streamCount"], 3);
  EXPECT_EQ(d["general"]["cover"], "JPEG 600 × 600");
  EXPECT_EQ(d["video"]["codec"], "H.264");
  // 23.976 is rounded to two decimals.
  EXPECT_EQ(d["video"]["fps"], 23.98);
  EXPECT_EQ(d["video"]["resolutionBadge"], "1080p");
  EXPECT_EQ(d["video"]["colorSpace"], "BT.709 (bt709)");
  EXPECT_EQ(d["video"]["colorPrimaries"], nullptr);
  EXPECT_EQ(d["video"]["level"], "4.1");
  EXPECT_EQ(d["video"]["frameCount"], "300");
  // Size and proportion are two rows in the record and one text in the entry.
  EXPECT_EQ(d["video"]["streamSize"], "938 KiB (9.6%)");
  // The count catches a field added or dropped that the checks above do not name.
  EXPECT_EQ(d["video"].size(), 20u);
  // AAC is given as VBR although the stream states a bitrate.
  EXPECT_EQ(d["audio"]["bitrateMode"], "VBR");
  EXPECT_EQ(d["audio"]["streamSize"], "1 MiB");
  EXPECT_EQ(d["audio"]["compressionMode"], "Lossy");
  EXPECT_EQ(d["audio"].size(), 12u);
}

TEST(HistoryDetail, AnimatedImageTakesItsOwnDuration) {
  Json gif{{"format", "GIF"},        {"width", 160},
           {"height", 120},          {"frameCount", 10},
           {"duration", 1.0},        {"frameRate", 10.0},
           {"hasAlpha", false},      {"loop", "Infinite"},
           {"frameDelay", "100 ms"}, {"raw", rows({{"Format/Info", "GIF (Graphics Interchange Format)"}})}};
  // The record has only an image section, so the missing ones must be tolerated.
  Json d = history_detail_from_media(Json{{"image", gif}}, facts());
  // The animation's own 1.0 s wins over the 12.5 s that the caller passed.
  EXPECT_EQ(d["general"]["duration"], 1.0);
  EXPECT_EQ(d["general"]["formatLong"], "GIF (Graphics Interchange Format)");
  EXPECT_EQ(d["general"]["streamCount"], nullptr);
  // An animation is filed under video and marked as an animation, not as a still image.
  EXPECT_EQ(d["video"]["isImage"], false);
  EXPECT_EQ(d["video"]["isAnimation"], true);
  // The number 10 becomes text, the form the frame count has for films too.
  EXPECT_EQ(d["video"]["frameCount"], "10");
  EXPECT_EQ(d["video"]["bitrate"], nullptr);
  EXPECT_EQ(d["video"].size(), 16u);
}

TEST(HistoryDetail, BitrateModes) {
  struct Case {
    Json codec, compression, bitrate, mode;
  };
  // The mode follows from the codec, not from a measurement: AAC and Opus are VBR with or without
  // a bitrate, and lossless WAV is CBR while lossless FLAC is VBR. For AC-3 without a bitrate no
  // mode is claimed.
  const std::vector<Case> cases{
      {"WAV", "Lossless", nullptr, "CBR"}, {"FLAC", "Lossless", nullptr, "VBR"}, {"AAC", "Lossy", 1, "VBR"},
      {"Opus", "Lossy", nullptr, "VBR"},   {"MP3", "Lossy", 320000, "CBR"},      {"AC-3", "Lossy", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    Json a{{"codec", c.codec}, {"compression", c.compression}, {"bitrate", c.bitrate}, {"raw", Json::array()}};
    EXPECT_EQ(history_detail_from_media(Json{{"audio", {a}}}, facts())["audio"]["bitrateMode"], c.mode) << c.codec;
  }
}

}  // namespace
}  // namespace vesk
