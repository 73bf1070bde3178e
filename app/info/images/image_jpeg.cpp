/*
 * Walks the marker segments of a JPEG from SOI to the first start of scan and gathers density,
 * colour profile, quality estimate and frame type in one record. jpeg_info_of() steps by each
 * segment's stored length and passes the body to read_segment(), which picks a reader by marker.
 * Profile chunks collect in a map shared by the whole walk and are joined after it. A cut-off file
 * ends the walk early and keeps what was found so far.
 */
#include "app/info/images/image_jpeg.h"

#include <array>
#include <cstdlib>
#include <map>

namespace vesk {
namespace {

const std::map<int, const char*> kMediaInfoJpegSof = {
    {0xC0, "Baseline"}, {0xC1, "Extended"}, {0xC2, "Progressive"}, {0xC3, "Lossless"}};

// Natural (row-major) index of each coefficient in zigzag order.
constexpr std::array<int, 64> kMediaInfoJpegZigzag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The luminance table of the JPEG standard (T.81 Annex K), natural order.
constexpr std::array<int, 64> kMediaInfoJpegStdLuma = {
    16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
    69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};

using QuantTable = std::array<int, 64>;

// The reference table scaled for each quality 1..100 the way libjpeg scales
// it, clamped to the baseline range 1..255.
const std::array<QuantTable, 100>& scaled_tables() {
  // Built once, on first use; C++ makes the initialisation of a local static thread-safe.
  static const std::array<QuantTable, 100> tables = [] {
    std::array<QuantTable, 100> out{};
    for (int q = 1; q <= 100; ++q) {
      // Quality 25 gives scale 200, turning the first entry 16 into 32; quality 75 gives scale 50
      // and turns it into 8. Quality 100 gives scale 0, where the clamp below lifts each entry to
      // 1.
      int scale = q < 50 ? 5000 / q : 200 - 2 * q;
      for (int k = 0; k < 64; ++k) {
        int v = (kMediaInfoJpegStdLuma[k] * scale + 50) / 100;
        out[q - 1][k] = v < 1 ? 1 : v > 255 ? 255 : v;
      }
    }
    return out;
  }();
  return tables;
}

bool begins_with(std::string_view body, std::string_view magic) { return body.substr(0, magic.size()) == magic; }

// Does no bounds check, so the caller must know that i lies inside b.
uint8_t at(std::string_view b, size_t i) { return static_cast<uint8_t>(b[i]); }

void read_jfif(std::string_view body, JpegInfo& info) {
  if (!begins_with(body, std::string_view("JFIF\0", 5)) || body.size() < 12) return;
  int units = at(body, 7);
  uint64_t x = be_value(body.substr(8, 2)), y = be_value(body.substr(10, 2));
  if ((units != 1 && units != 2) || x == 0 || y == 0) return;
  // Unit 2 counts dots per centimetre: 118 gives 299.72, rounded to 300.
  double factor = units == 1 ? 1.0 : 2.54;
  info.dpi = DpiPair{static_cast<long long>(round_half_even(static_cast<double>(x) * factor)),
                     static_cast<long long>(round_half_even(static_cast<double>(y) * factor))};
}

void read_quant_tables(std::string_view body, JpegInfo& info) {
  // One segment can carry several tables, each led by a byte with the precision in its high half
  // and the table id in its low half.
  for (size_t i = 0; i < body.size();) {
    int precision = at(body, i) >> 4, table_id = at(body, i) & 0x0F;
    size_t n = precision == 0 ? 64 : 128;
    std::string_view raw = body.substr(i + 1, n);
    if (table_id == 0 && !info.quality) {
      std::vector<int> zigzag;
      if (precision == 0) {
        for (char c : raw) zigzag.push_back(static_cast<uint8_t>(c));
      } else {
        // Clamping the offset keeps substr from throwing on a cut-off table; the missing values
        // read as 0.
        for (size_t j = 0; j < 64; ++j)
          zigzag.push_back(static_cast<int>(be_value(raw.substr(std::min(raw.size(), 2 * j), 2))));
      }
      std::vector<int> natural(64, 0);
      for (size_t k = 0; k < zigzag.size() && k < 64; ++k) natural[kMediaInfoJpegZigzag[k]] = zigzag[k];
      info.quality = media_info_jpeg_quality(natural);
    }
    i += 1 + n;
  }
}

bool is_start_of_frame(int marker) {
  // 0xC4, 0xC8 and 0xCC lie in the same range but do not start a frame: they are Huffman tables, a
  // reserved marker and arithmetic conditioning.
  return kMediaInfoJpegSof.count(marker) != 0 || (marker >= 0xC5 && marker <= 0xCF && marker != 0xC8 && marker != 0xCC);
}

}  // namespace

std::optional<int> media_info_jpeg_quality(const std::vector<int>& table) {
  if (table.size() != 64) return std::nullopt;
  std::optional<int> best;
  long long best_err = 0;
  const auto& tables = scaled_tables();
  for (int q = 1; q <= 100; ++q) {
    long long err = 0;
    for (int k = 0; k < 64; ++k) err += std::llabs(static_cast<long long>(tables[q - 1][k]) - table[k]);
    // The strict comparison lets the lowest quality win a tie.
    if (!best || err < best_err) {
      best = q;
      best_err = err;
    }
  }
  return best;
}

namespace {

// Stand-alone markers (no length follows): SOI, TEM, RST0-RST7.
bool is_standalone_marker(int marker) { return marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

// What one header segment tells: JFIF density, an ICC profile chunk (by its
// sequence number), quantisation tables, or the frame type and components.
void read_segment(int marker, std::string_view body, JpegInfo& info, std::map<int, ByteString>& icc_parts) {
  if (marker == 0xE0) {
    read_jfif(body, info);
  } else if (marker == 0xE2) {
    // The 12-byte tag is followed by the sequence number and the chunk count, so profile data
    // starts at 14. A repeated sequence number replaces the earlier chunk.
    if (begins_with(body, std::string_view("ICC_PROFILE\0", 12)) && body.size() > 14)
      icc_parts[at(body, 12)] = ByteString(body.substr(14));
  } else if (marker == 0xDB) {
    read_quant_tables(body, info);
  } else if (is_start_of_frame(marker)) {
    auto name = kMediaInfoJpegSof.find(marker);
    info.sof = name != kMediaInfoJpegSof.end() ? name->second : "Other";
    if (body.size() >= 6) info.components = at(body, 5);
  }
}

}  // namespace

std::optional<JpegInfo> jpeg_info_of(ImagePrefix& data) {
  if (data.size() < 2 || data.be(0, 2) != 0xFFD8) return std::nullopt;
  JpegInfo info;
  std::map<int, ByteString> icc_parts;
  uint64_t pos = 2;
  while (pos + 4 <= data.size()) {
    if (data.byte(pos) != 0xFF) break;
    int marker = data.at(pos + 1);
    if (is_standalone_marker(marker)) {
      pos += 2;
      continue;
    }
    uint64_t size = data.be(pos + 2, 2);
    if (marker == 0xDA) break;  // start of scan: the header ends here
    // The stored length counts its own two bytes: 16 means a 14-byte body and a step of 18. The
    // view lasts only until the next read from data, so read_segment() copies what it keeps.
    std::string_view body = size > 2 ? data.bytes(pos + 4, size - 2) : std::string_view();
    read_segment(marker, body, info, icc_parts);
    pos += 2 + size;
  }
  if (!icc_parts.empty()) {
    ByteString icc;
    // The map iterates by sequence number, so chunks stored out of order still join in the right
    // order.
    for (const auto& [sequence, chunk] : icc_parts) icc += chunk;
    info.icc = std::move(icc);
  }
  return info;
}

std::optional<JpegInfo> media_info_jpeg_info(const std::filesystem::path& path) {
  return read_image_prefix(path, kJpegPrefixBytes, std::optional<JpegInfo>(JpegInfo{}), jpeg_info_of);
}

}  // namespace vesk
