// The module that reads HEIF pictures through libheif: its entry and the
// one reading the program asks of it.
#include <libheif/heif.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/info/images/heif_probe.h"

namespace vesk::heif {

namespace fs = std::filesystem;

namespace {

struct ContextFreer {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFreer {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFreer {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct NclxFreer {
  void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};
struct OptionsFreer {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using HandlePtr = std::unique_ptr<heif_image_handle, HandleFreer>;

// libheif is set up once for the process and never torn down: other threads
// may read at any time.
void init_once() {
  static const bool ready = [] {
    heif_init(nullptr);
    return true;
  }();
  (void)ready;
}

bool failed(const heif_error& e) { return e.code != heif_error_Ok; }

// Data that is not HEIF, or HEIF cut short or broken, as against a feature
// libheif lacks or a read error.
bool is_damage(const heif_error& e) {
  return e.code == heif_error_Invalid_input || e.code == heif_error_Decoder_plugin_error;
}

void read_colour(heif_image_handle* handle, HeifFacts& facts) {
  heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
  if (type == heif_color_profile_type_nclx) {
    heif_color_profile_nclx* raw = nullptr;
    if (!failed(heif_image_handle_get_nclx_color_profile(handle, &raw)) && raw) {
      std::unique_ptr<heif_color_profile_nclx, NclxFreer> nclx(raw);
      facts.nclx = HeifNclx{static_cast<int>(nclx->color_primaries), static_cast<int>(nclx->transfer_characteristics),
                            static_cast<int>(nclx->matrix_coefficients), nclx->full_range_flag != 0};
    }
  } else if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
    size_t size = heif_image_handle_get_raw_color_profile_size(handle);
    if (size > 0 && size <= std::size_t{16} * 1024 * 1024) {
      std::string icc(size, '\0');
      if (!failed(heif_image_handle_get_raw_color_profile(handle, icc.data()))) facts.icc = std::move(icc);
    }
  }
}

// The first Exif block, its leading offset field skipped to the TIFF header.
void read_exif(heif_image_handle* handle, HeifFacts& facts) {
  int count = heif_image_handle_get_number_of_metadata_blocks(handle, "Exif");
  if (count <= 0) return;
  heif_item_id id = 0;
  heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1);
  size_t size = heif_image_handle_get_metadata_size(handle, id);
  if (size < 4 || size > std::size_t{4} * 1024 * 1024) return;
  std::string block(size, '\0');
  if (failed(heif_image_handle_get_metadata(handle, id, block.data()))) return;
  uint64_t offset = (uint64_t(uint8_t(block[0])) << 24) | (uint64_t(uint8_t(block[1])) << 16) |
                    (uint64_t(uint8_t(block[2])) << 8) | uint64_t(uint8_t(block[3]));
  if (4 + offset < block.size()) facts.exif = block.substr(4 + offset);
}

std::string chroma_name(heif_chroma chroma) {
  switch (chroma) {
    case heif_chroma_monochrome: return "mono";
    case heif_chroma_420: return "420";
    case heif_chroma_422: return "422";
    case heif_chroma_444: return "444";
    default: return "";
  }
}

// The primary image decoded as it is coded (no conversion), when its
// decoder fits the budget; a failure to decode counts as damage.
void decode(heif_context* context, heif_image_handle* handle, double budget, HeifFacts& facts) {
  double sample_bytes = std::max(facts.luma_bits, facts.chroma_bits) > 8 ? 2 : 1;
  // The codec keeps its reference pictures beside the output: twice a 4:4:4 picture at the most.
  double bytes = static_cast<double>(facts.stored_width) * static_cast<double>(facts.stored_height) * 3 * sample_bytes *
                 2 * (facts.alpha ? 4.0 / 3.0 : 1.0);
  if (budget <= 0 || bytes > budget) return;
  heif_context_set_max_decoding_threads(context, 2);
  std::unique_ptr<heif_decoding_options, OptionsFreer> options(heif_decoding_options_alloc());
  heif_image* raw = nullptr;
  heif_error err = heif_decode_image(handle, &raw, heif_colorspace_undefined, heif_chroma_undefined, options.get());
  std::unique_ptr<heif_image, ImageFreer> image(raw);
  if (failed(err) || !image) {
    facts.damaged = true;
    facts.error = err.message ? err.message : "the picture does not decode";
    return;
  }
  facts.decoded = true;
  facts.chroma = chroma_name(heif_image_get_chroma_format(image.get()));
}

HeifFacts read(const fs::path& path, double decode_budget_bytes) {
  init_once();
  HeifFacts facts;
  std::unique_ptr<heif_context, ContextFreer> context(heif_context_alloc());
  if (!context) {
    facts.error = "out of memory";
    return facts;
  }
  heif_error err = heif_context_read_from_file(context.get(), path.c_str(), nullptr);
  if (failed(err)) {
    facts.damaged = is_damage(err);
    facts.error = err.message ? err.message : "unreadable HEIF";
    return facts;
  }
  heif_image_handle* raw = nullptr;
  err = heif_context_get_primary_image_handle(context.get(), &raw);
  HandlePtr primary(raw);
  if (failed(err) || !primary) {
    facts.damaged = true;
    facts.error = err.message ? err.message : "no primary image";
    return facts;
  }
  // The brand from the file's first bytes; a "mif1" file says its codec among its compatible brands.
  std::vector<char> head(64);
  std::ifstream file(path, std::ios::binary);
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, file.gcount())));
  if (head.size() >= 12) facts.brand.assign(head.data() + 8, 4);
  facts.av1 = facts.brand == "avif" || facts.brand == "avis" ||
              (facts.brand == "mif1" && heif_has_compatible_brand(reinterpret_cast<const uint8_t*>(head.data()),
                                                                  static_cast<int>(head.size()), "avif") == 1);
  facts.top_level_images = heif_context_get_number_of_top_level_images(context.get());
  heif_image_handle* handle = primary.get();
  facts.width = heif_image_handle_get_width(handle);
  facts.height = heif_image_handle_get_height(handle);
  facts.stored_width = heif_image_handle_get_ispe_width(handle);
  facts.stored_height = heif_image_handle_get_ispe_height(handle);
  facts.alpha = heif_image_handle_has_alpha_channel(handle) != 0;
  facts.luma_bits = heif_image_handle_get_luma_bits_per_pixel(handle);
  facts.chroma_bits = heif_image_handle_get_chroma_bits_per_pixel(handle);
  facts.thumbnails = heif_image_handle_get_number_of_thumbnails(handle);
  facts.depth_images = heif_image_handle_get_number_of_depth_images(handle);
  read_colour(handle, facts);
  read_exif(handle, facts);
  decode(context.get(), handle, decode_budget_bytes, facts);
  return facts;
}

}  // namespace
}  // namespace vesk::heif

// The one symbol the module shows; the program finds the rest through it.
extern "C" __attribute__((visibility("default"))) const vesk::HeifModule* vesk_heif_module() {
  static const vesk::HeifModule table{vesk::kHeifModuleVersion, &vesk::heif::read};
  return &table;
}
