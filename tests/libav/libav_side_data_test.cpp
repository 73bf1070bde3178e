// Side data of a decoded frame in the prober's JSON form, and its number
// texts; frames whose side data only the prober writes are refused.
#include "app/libav/libav_side_data.h"

#include <gtest/gtest.h>

#include <memory>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
}

namespace vesk::libav {
namespace {

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

Frame frame_with(AVFrameSideDataType type, std::size_t size) {
  Frame f(av_frame_alloc());
  AVFrameSideData* sd = av_frame_new_side_data(f.get(), type, size);
  if (sd) std::fill(sd->data, sd->data + size, 0);
  return f;
}

TEST(LibavSideData, FrameKindsWrittenHere) {
  Frame f = frame_with(AV_FRAME_DATA_MASTERING_DISPLAY_METADATA, sizeof(AVMasteringDisplayMetadata));
  auto* m = reinterpret_cast<AVMasteringDisplayMetadata*>(f->side_data[0]->data);
  m->has_luminance = 1;
  m->min_luminance = AVRational{50, 10000};
  m->max_luminance = AVRational{10000000, 10000};
  AVFrameSideData* light =
      av_frame_new_side_data(f.get(), AV_FRAME_DATA_CONTENT_LIGHT_LEVEL, sizeof(AVContentLightMetadata));
  *reinterpret_cast<AVContentLightMetadata*>(light->data) = AVContentLightMetadata{1000, 400};
  AVFrameSideData* icc = av_frame_new_side_data(f.get(), AV_FRAME_DATA_ICC_PROFILE, 128);
  av_dict_set(&icc->metadata, "name", "Vesk Test RGB", 0);
  AVFrameSideData* matrix = av_frame_new_side_data(f.get(), AV_FRAME_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t));
  av_display_rotation_set(reinterpret_cast<std::int32_t*>(matrix->data), 90);  // read back as -90

  auto list = frame_side_data_json(*f);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, Json::parse(R"([
    {"side_data_type": "Mastering display metadata", "min_luminance": "50/10000", "max_luminance": "10000000/10000"},
    {"side_data_type": "Content light level metadata", "max_content": 1000, "max_average": 400},
    {"side_data_type": "ICC profile", "name": "Vesk Test RGB", "size": 128},
    {"side_data_type": "3x3 displaymatrix",
     "displaymatrix": "\n00000000:            0       65536           0\n00000001:       -65536           0           0\n00000002:            0           0  1073741824\n",
     "rotation": -90}
  ])"));
}

TEST(LibavSideData, FrameKindsLeftToTheProber) {
  for (AVFrameSideDataType type : {AV_FRAME_DATA_DYNAMIC_HDR_PLUS, AV_FRAME_DATA_DOVI_METADATA,
                                   AV_FRAME_DATA_S12M_TIMECODE, AV_FRAME_DATA_GOP_TIMECODE}) {
    Frame f = frame_with(type, 64);
    EXPECT_FALSE(frame_side_data_json(*f).has_value()) << av_frame_side_data_name(type);
  }
  Frame plain(av_frame_alloc());
  EXPECT_EQ(frame_side_data_json(*plain), Json::array());
}

TEST(LibavSideData, NumberTexts) {
  struct Case {
    double seconds;
    std::string text;
  };
  for (const Case& c : {Case{0, "0.000000"}, Case{3.021, "3.021000"}, Case{-0.0000005, "-0.000000"},
                        Case{1e15 / 3, "333333333333333.312500"}, Case{std::nan(""), "nan"}}) {
    EXPECT_EQ(seconds_text(c.seconds), c.text) << c.seconds;
  }
  EXPECT_EQ(ratio_text(AVRational{30000, 1001}, '/'), "30000/1001");
  EXPECT_EQ(ratio_text(AVRational{0, 0}, '/'), "0/0");
  EXPECT_EQ(ratio_text(AVRational{16, 9}, ':'), "16:9");
}

}  // namespace
}  // namespace vesk::libav
