#pragma once
// How much memory decoding a still picture may take, decided from what its
// header declares before any decoder sees it. A picture whose decoder needs
// little is read in the program itself; a larger one only in a child
// process, one such child at a time in the whole program, with the
// decoder's pixel limit set; a picture larger still is not decoded at all
// (a JPEG may still be decoded at a reduced scale), and the user is told
// why. A 2 MB file may declare 16000 x 16000 RGBA at 16 bits: 2 GB once
// decoded.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/info/images/picture_header.h"

namespace vesk {

// A child also scales and encodes what it decoded, which may take as much
// again: 128 MiB of picture keeps it well within 300 MB.
inline constexpr double kInProcessPictureBytes = 64.0 * 1024 * 1024;
inline constexpr double kChildPictureBytes = 128.0 * 1024 * 1024;

enum class PictureDecodePlace { InProcess, Child, Nowhere };

PictureDecodePlace picture_decode_place(const PictureHeader& picture);

// The pixel count a decoder of this picture's layout may allocate within
// `budget_bytes` (the decoders' "max_pixels").
std::int64_t picture_pixel_limit(const PictureHeader& picture, double budget_bytes);

// The options that keep a child's decoder of this picture within the
// child budget, to put before its "-i": {"-max_pixels", N}, and for a JPEG
// too large at full scale, {"-lowres", k} with the smallest k (1 to 3)
// that fits, or a larger one as long as the picture keeps `wanted_width`
// pixels across (a thumbnail needs few). Empty when the
// picture cannot be decoded within the budget at all (see
// picture_decodable_by_child).
std::vector<std::string> child_picture_decoder_options(const PictureHeader& picture, std::int64_t wanted_width = 0);
// True when a child may decode it, at full or (a JPEG) at a reduced scale.
bool picture_decodable_by_child(const PictureHeader& picture);
// The reduction (lowres level 1 to 3) a JPEG needs to fit the child budget,
// 0 when it fits whole, nullopt when it does not fit even at 1/8.
std::optional<int> jpeg_reduction_for_child(const PictureHeader& picture);

// The sentence the user reads when a picture is not decoded:
// "This picture is too large to decode: 16000 × 16000 pixels would take
// 1.91 GiB of memory."
std::string too_large_picture_text(const PictureHeader& picture);

// How a child process may decode the file at `path`, for the runs that open
// it (thumbnails, probes, previews): nothing to add for a file that is no
// picture or a small one.
struct ChildPictureDecode {
  std::optional<PictureHeader> picture;
  std::vector<std::string> options;    // decoder options to put before "-i"
  bool large = false;                  // hold a LargePictureTurn while the child decodes
  std::optional<std::string> refused;  // fits no budget, even reduced: the sentence for the user
};
ChildPictureDecode child_picture_decode(const std::filesystem::path& path, std::int64_t wanted_width = 0);

// Inserts `options` before the first "-i" of an argument list.
void insert_decoder_options(std::vector<std::string>& argv, const std::vector<std::string>& options);

// One child decoding a large picture at a time, in the whole program: a
// holder keeps the turn for its life. Waiting ends at `wait` (held() then
// says false).
class LargePictureTurn {
 public:
  explicit LargePictureTurn(std::chrono::milliseconds wait = std::chrono::minutes(2));
  ~LargePictureTurn();
  LargePictureTurn(const LargePictureTurn&) = delete;
  LargePictureTurn& operator=(const LargePictureTurn&) = delete;
  bool held() const { return held_; }

  // Turns held right now (0 or 1), for tests.
  static int holders();

 private:
  bool held_ = false;
};

}  // namespace vesk
