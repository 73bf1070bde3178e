#pragma once
// HEIF pictures (HEIC photos, AVIF) read in-process through libheif, which
// Debian's ffmpeg 5.1 lacks for HEIC: the primary image's size, depth,
// alpha, colour description, EXIF block and thumbnails, and whether its
// picture decodes.
//
// libheif and the codecs it loads live in a module of their own,
// <base_dir>/lib/vesk_heif.so, loaded on the first HEIF file: linked into
// the program they would be loaded at every start. Without the module a
// HEIF file reads as one no reader takes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vesk {

// The colour description of an "nclx" box, as ISO/IEC 23091-2 numbers it.
struct HeifNclx {
  int primaries = 2;
  int transfer = 2;
  int matrix = 2;
  bool full_range = false;
};

struct HeifFacts {
  std::string error;     // empty when the file was read
  bool damaged = false;  // the file is not a readable HEIF (bad or cut-off data)
  std::string brand;     // the main brand: "heic", "heix", "mif1", "avif"...
  bool av1 = false;      // the primary image is AV1 (AVIF), else HEVC
  int top_level_images = 0;
  std::int64_t width = 0;  // as displayed: rotation, mirror and crop applied
  std::int64_t height = 0;
  std::int64_t stored_width = 0;  // as coded ("ispe")
  std::int64_t stored_height = 0;
  bool alpha = false;
  int luma_bits = 0;
  int chroma_bits = 0;
  int thumbnails = 0;
  int depth_images = 0;
  std::optional<HeifNclx> nclx;
  std::string icc;       // the raw ICC profile, when the file carries one
  std::string exif;      // the Exif item's TIFF block (its offset field taken out)
  bool decoded = false;  // the primary image was decoded (within the budget)
  std::string chroma;    // of the decoded image: "420", "422", "444", "mono"; empty when not decoded
};

// The module's entry points, as its function kHeifModuleEntry gives them.
struct HeifModule {
  int version = 0;
  // Decodes the primary image only when its decoder needs at most
  // `decode_budget_bytes` (0: never).
  HeifFacts (*read)(const std::filesystem::path& path, double decode_budget_bytes) = nullptr;
};
inline constexpr int kHeifModuleVersion = 1;
inline constexpr const char* kHeifModuleFile = "vesk_heif.so";
inline constexpr const char* kHeifModuleEntry = "vesk_heif_module";

// The loaded module, or nullptr when it cannot be loaded; a failed load is
// tried again on the next call.
const HeifModule* heif_module();

// nullopt without the module.
std::optional<HeifFacts> read_heif_facts(const std::filesystem::path& path, double decode_budget_bytes);

// True when the file begins with an ISO base media "ftyp" box of a HEIF or
// AVIF brand (main or compatible).
bool has_heif_signature(const std::filesystem::path& path);

}  // namespace vesk
