// Side data of a decoded frame in the prober's JSON form, and its number
// texts; frames whose side data only the prober writes are refused.
#include "app/libav/libav_side_data.h"

#include <gtest/gtest.h>

#include <memory>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavcodec/defs.h>
#include <libavcodec/packet.h>
#include <libavutil/display.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
}

namespace vesk::libav {
namespace {

// Builds FFmpeg side data by hand and compares the JSON made from it with the expected text, for
// decoded frames and for streams. Frame tests attach entries to an owned AVFrame, while the stream
// test points packet entries at local variables. A frame result is optional: a list, possibly
// empty, or no value when a kind is left to the prober. The last test covers the texts for seconds
// and ratios.
struct FrameFree {
  // av_frame_free wants the address of a pointer so it can null it; the by-value parameter gives
  // it one. The attached side data goes with the frame.
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

Frame frame_with(AVFrameSideDataType type, std::size_t size) {
  Frame f(av_frame_alloc());
  AVFrameSideData* sd = av_frame_new_side_data(f.get(), type, size);
  // FFmpeg does not clear a new side data buffer, so fields a test leaves unset would otherwise
  // hold random bytes.
  if (sd) std::fill(sd->data, sd->data + size, 0);
  return f;
}

// Four kinds on one frame, expected in the order in which they were attached.
TEST(LibavSideData, FrameKindsWrittenHere) {
  Frame f = frame_with(AV_FRAME_DATA_MASTERING_DISPLAY_METADATA, sizeof(AVMasteringDisplayMetadata));
  auto* m = reinterpret_cast<AVMasteringDisplayMetadata*>(f->side_data[0]->data);
  m->has_primaries = 1;
  // The first index runs red, green, blue and the second x, y. The fractions must come out as
  // stored: 34000/50000 is not shortened to 17/25.
  m->display_primaries[0][0] = AVRational{34000, 50000};
  m->display_primaries[0][1] = AVRational{16000, 50000};
  m->display_primaries[1][0] = AVRational{13250, 50000};
  m->display_primaries[1][1] = AVRational{34500, 50000};
  m->display_primaries[2][0] = AVRational{7500, 50000};
  m->display_primaries[2][1] = AVRational{3000, 50000};
  m->white_point[0] = AVRational{15635, 50000};
  m->white_point[1] = AVRational{16450, 50000};
  m->has_luminance = 1;
  m->min_luminance = AVRational{50, 10000};
  m->max_luminance = AVRational{10000000, 10000};
  AVFrameSideData* light =
      av_frame_new_side_data(f.get(), AV_FRAME_DATA_CONTENT_LIGHT_LEVEL, sizeof(AVContentLightMetadata));
  *reinterpret_cast<AVContentLightMetadata*>(light->data) = AVContentLightMetadata{1000, 400};
  // The profile's 128 bytes stay unfilled, because the expected entry holds only its size and the
  // name from the metadata.
  AVFrameSideData* icc = av_frame_new_side_data(f.get(), AV_FRAME_DATA_ICC_PROFILE, 128);
  av_dict_set(&icc->metadata, "name", "Vesk Test RGB", 0);
  // Nine 32-bit numbers in three rows. The expected 65536 is 1.0 in 16.16 fixed point, and the
  // last column uses 2.30, where 1.0 is 1073741824.
  AVFrameSideData* matrix = av_frame_new_side_data(f.get(), AV_FRAME_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t));
  av_display_rotation_set(reinterpret_cast<std::int32_t*>(matrix->data), 90);  // read back as -90

  auto list = frame_side_data_json(*f);
  ASSERT_TRUE(list.has_value());
  // In the raw string "\n" stays two characters until the JSON parser turns it into a line break.
  EXPECT_EQ(*list, Json::parse(R"([
    {"side_data_type": "Mastering display metadata", "red_x": "34000/50000", "red_y": "16000/50000",
     "green_x": "13250/50000", "green_y": "34500/50000", "blue_x": "7500/50000", "blue_y": "3000/50000",
     "white_point_x": "15635/50000", "white_point_y": "16450/50000",
     "min_luminance": "50/10000", "max_luminance": "10000000/10000"},
    {"side_data_type": "Content light level metadata", "max_content": 1000, "max_average": 400},
    {"side_data_type": "ICC profile", "name": "Vesk Test RGB", "size": 128},
    {"side_data_type": "3x3 displaymatrix",
     "displaymatrix": "\n00000000:            0       65536           0\n00000001:       -65536           0           0\n00000002:            0           0  1073741824\n",
     "rotation": -90}
  ])"));
}

// One such kind refuses the whole frame with no value. That differs from an empty list, which is
// the full answer for a frame without side data.
TEST(LibavSideData, FrameKindsLeftToTheProber) {
  for (AVFrameSideDataType type : {AV_FRAME_DATA_DYNAMIC_HDR_PLUS, AV_FRAME_DATA_DOVI_METADATA,
                                   AV_FRAME_DATA_S12M_TIMECODE, AV_FRAME_DATA_GOP_TIMECODE}) {
    Frame f = frame_with(type, 64);
    EXPECT_FALSE(frame_side_data_json(*f).has_value()) << av_frame_side_data_name(type);
  }
  Frame plain(av_frame_alloc());
  EXPECT_EQ(frame_side_data_json(*plain), Json::array());
}

// Each kind of a stream's side data keeps to its own fields: none runs on
// into the next kind's.
TEST(LibavSideData, StreamKindsWrittenHere) {
  // Starting from zero gives the expected 0 for the fields not set below, dv_version_minor and
  // el_present_flag.
  AVDOVIDecoderConfigurationRecord dovi{};
  dovi.dv_version_major = 1;
  dovi.dv_profile = 8;
  dovi.dv_level = 6;
  dovi.rpu_present_flag = 1;
  dovi.bl_present_flag = 1;
  dovi.dv_bl_signal_compatibility_id = 1;
  AVAudioServiceType service = AV_AUDIO_SERVICE_TYPE_KARAOKE;
  // Two little-endian 32-bit counts, then one byte for each reason: 0x40 0x02 is 0x0240, or 576
  // samples to skip, and 0x10 is 16 to discard.
  std::uint8_t skip[10] = {0x40, 0x02, 0, 0, 0x10, 0, 0, 0, 1, 2};
  AVContentLightMetadata light{1000, 400};
  // The entries only point at the locals above, which must outlive the call.
  AVPacketSideData entries[] = {
      {reinterpret_cast<std::uint8_t*>(&dovi), sizeof dovi, AV_PKT_DATA_DOVI_CONF},
      {reinterpret_cast<std::uint8_t*>(&service), sizeof service, AV_PKT_DATA_AUDIO_SERVICE_TYPE},
      {skip, sizeof skip, AV_PKT_DATA_SKIP_SAMPLES},
      {reinterpret_cast<std::uint8_t*>(&light), sizeof light, AV_PKT_DATA_CONTENT_LIGHT_LEVEL},
  };
  AVCodecParameters par{};
  EXPECT_EQ(stream_side_data_json(par, entries, 4), Json::parse(R"([
    {"side_data_type": "DOVI configuration record", "dv_version_major": 1, "dv_version_minor": 0, "dv_profile": 8,
     "dv_level": 6, "rpu_present_flag": 1, "el_present_flag": 0, "bl_present_flag": 1,
     "dv_bl_signal_compatibility_id": 1},
    {"side_data_type": "Audio Service Type", "service_type": 8},
    {"side_data_type": "Skip Samples", "skip_samples": 576, "discard_padding": 16, "skip_reason": 1,
     "discard_reason": 2},
    {"side_data_type": "Content light level metadata", "max_content": 1000, "max_average": 400}
  ])"));
}

TEST(LibavSideData, NumberTexts) {
  struct Case {
    double seconds;
    std::string text;
  };
  // Six decimals each time. A tiny negative value keeps its sign as "-0.000000", and 1e15 / 3
  // shows the nearest double, whose steps at that size are 0.0625. For 1e56, 57 digits, the point
  // and 6 decimals make 64 characters.
  for (const Case& c : {Case{0, "0.000000"}, Case{3.021, "3.021000"}, Case{-0.0000005, "-0.000000"},
                        Case{1e15 / 3, "333333333333333.312500"}, Case{std::nan(""), "nan"},
                        // 64 characters, the longest text written out
                        Case{1e56, "100000000000000009190283508143378238084034459715684532224.000000"}}) {
    EXPECT_EQ(seconds_text(c.seconds), c.text) << c.seconds;
  }
  EXPECT_EQ(ratio_text(AVRational{30000, 1001}, '/'), "30000/1001");
  // A zero denominator is written as it stands, since the text needs no division.
  EXPECT_EQ(ratio_text(AVRational{0, 0}, '/'), "0/0");
  EXPECT_EQ(ratio_text(AVRational{16, 9}, ':'), "16:9");
}

}  // namespace
}  // namespace vesk::libav
