/*
 * Turns the memory estimate of a PictureHeader into decisions: where a picture may be decoded, at
 * what reduction and with which decoder options. child_picture_decode chains these steps for one
 * file; its options then go through insert_decoder_options into an argument list, and a
 * LargePictureTurn is to be held while a picture marked large is decoded. The count of turns is
 * the only shared state here and is touched only under its mutex.
 */
#include "app/info/details/picture_budget.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "app/info/labels/media_labels_primitives.h"

namespace vesk {

namespace {

constexpr int kMaxJpegReduction = 3;  // the JPEG decoder scales down to 1/8 at most

struct TurnState {
  std::mutex mutex;
  std::condition_variable free;
  int holders = 0;
};

// Built on first use, so a turn can be taken even while other statics are still being initialised.
TurnState& turn_state() {
  static TurnState state;
  return state;
}

}  // namespace

PictureDecodePlace picture_decode_place(const PictureHeader& picture) {
  double bytes = picture.decode_bytes();
  if (bytes <= kInProcessPictureBytes) return PictureDecodePlace::InProcess;
  if (bytes <= kChildPictureBytes) return PictureDecodePlace::Child;
  return PictureDecodePlace::Nowhere;
}

std::int64_t picture_pixel_limit(const PictureHeader& picture, double budget_bytes) {
  double per_pixel = picture.frame_bytes_per_pixel + picture.coefficient_bytes_per_pixel;
  // The floor of one byte per pixel avoids a division by zero when the header gives no cost. At 4
  // bytes per pixel, 128 MiB allows 33,554,432 pixels.
  return static_cast<std::int64_t>(std::floor(budget_bytes / std::max(per_pixel, 1.0)));
}

std::optional<int> jpeg_reduction_for_child(const PictureHeader& picture) {
  int last = picture.codec == "mjpeg" ? kMaxJpegReduction : 0;
  // Tries the mildest reduction first, so no more detail is lost than the budget demands.
  for (int k = 0; k <= last; ++k)
    if (picture.decode_bytes(k) <= kChildPictureBytes) return k;
  return std::nullopt;
}

bool picture_decodable_by_child(const PictureHeader& picture) { return jpeg_reduction_for_child(picture).has_value(); }

std::vector<std::string> child_picture_decoder_options(const PictureHeader& picture, std::int64_t wanted_width) {
  std::optional<int> reduction = jpeg_reduction_for_child(picture);
  if (!reduction) return {};
  // Runs only when a reduction is needed anyway; a JPEG that fits whole stays at full scale. With
  // width 16000, 320 wanted and a start at 1, 4000 and then 2000 still suffice, so it ends at 3.
  while (*reduction > 0 && *reduction < kMaxJpegReduction && wanted_width > 0 &&
         (picture.width >> (*reduction + 1)) >= wanted_width) {
    ++*reduction;
  }
  if (*reduction == 0) return {"-max_pixels", std::to_string(picture_pixel_limit(picture, kChildPictureBytes))};
  // The decoder checks its pixel limit against the full size before it scales.
  return {"-lowres", std::to_string(*reduction), "-max_pixels", std::to_string(picture.width * picture.height)};
}

std::string too_large_picture_text(const PictureHeader& picture) {
  return "This picture is too large to decode: " + std::to_string(picture.width) + " \u00D7 " +
         std::to_string(picture.height) + " pixels would take " + media_info_fmt_bytes(picture.decode_bytes()) +
         " of memory.";
}

ChildPictureDecode child_picture_decode(const std::filesystem::path& path, std::int64_t wanted_width) {
  ChildPictureDecode decode;
  decode.picture = read_picture_header(path);
  if (!decode.picture || picture_decode_place(*decode.picture) == PictureDecodePlace::InProcess) return decode;
  decode.large = true;
  decode.options = child_picture_decoder_options(*decode.picture, wanted_width);
  // A decodable picture yields at least a pixel limit, so empty options can only mean refusal.
  if (decode.options.empty()) decode.refused = too_large_picture_text(*decode.picture);
  return decode;
}

void insert_decoder_options(std::vector<std::string>& argv, const std::vector<std::string>& options) {
  auto input = std::find(argv.begin(), argv.end(), "-i");
  // Without an "-i" the search gives the end, and the options are appended.
  argv.insert(input, options.begin(), options.end());
}

LargePictureTurn::LargePictureTurn(std::chrono::milliseconds wait) {
  TurnState& state = turn_state();
  std::unique_lock lock(state.mutex);
  held_ = state.free.wait_for(lock, wait, [&] { return state.holders == 0; });
  if (held_) ++state.holders;
}

LargePictureTurn::~LargePictureTurn() {
  // A turn that timed out never raised the count, so it must not lower it.
  if (!held_) return;
  TurnState& state = turn_state();
  {
    std::lock_guard lock(state.mutex);
    --state.holders;
  }
  state.free.notify_one();
}

int LargePictureTurn::holders() {
  TurnState& state = turn_state();
  std::lock_guard lock(state.mutex);
  return state.holders;
}

}  // namespace vesk
