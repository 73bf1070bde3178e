/*
 * Assembles a tiled HEIC byte by byte from tiles that were encoded one at a time. For each colour,
 * make_heif_grid has ffmpeg draw a PNG and heif-enc encode it, and read_coded_tile lifts the
 * decoder configuration and coded bytes out of the result. grid_meta then describes the grid and
 * its tiles in a new meta box, and the coded bytes follow it in one mdat box. The order of the
 * tile vector ties it together: item ids, property indexes, references and data offsets all follow
 * from it.
 */
#include "tests/support/heif_grid.h"

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "platform/process.h"
#include "tests/support/image_builders.h"
#include "tests/support/media.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {

namespace fs = std::filesystem;

namespace {

struct Box {
  std::string type;
  size_t body = 0;  // offset of the content, after the header
  size_t end = 0;
};

// Reads n bytes as a big-endian number. With n = 0 the result is 0, which is how the iloc fields
// of width zero come out.
uint64_t read_be(const std::string& b, size_t at, size_t n) {
  if (at + n > b.size()) throw std::runtime_error("HEIF box cut short");
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Walks the boxes lying side by side in [from, to) and returns the first of that type, without
// looking inside the others. A size below 8 is refused, so the special sizes 0 (to the end of the
// file) and 1 (64-bit size) throw as well.
std::optional<Box> find_box(const std::string& b, size_t from, size_t to, const std::string& type) {
  for (size_t at = from; at + 8 <= to;) {
    size_t size = read_be(b, at, 4);
    if (size < 8 || at + size > to) throw std::runtime_error("bad HEIF box size");
    if (b.compare(at + 4, 4, type) == 0) return Box{type, at + 8, at + size};
    at += size;
  }
  return std::nullopt;
}

Box need_box(const std::string& b, size_t from, size_t to, const std::string& type) {
  std::optional<Box> box = find_box(b, from, to, type);
  if (!box) throw std::runtime_error("no " + type + " box in heif-enc's file");
  return *box;
}

std::string box(const std::string& type, const std::string& body) {
  return be32(uint32_t(body.size() + 8)) + type + body;
}
std::string full_box(const std::string& type, int version, uint32_t flags, const std::string& body) {
  return box(type, std::string(1, char(version)) +
                       bytes({int(flags >> 16 & 0xFF), int(flags >> 8 & 0xFF), int(flags & 0xFF)}) + body);
}

// One coded tile of heif-enc's file: its decoder configuration box (whole)
// and the coded bytes of its only picture.
struct CodedTile {
  std::string hvcc_box;
  std::string data;
};

CodedTile read_coded_tile(const std::string& file) {
  Box meta = need_box(file, 0, file.size(), "meta");
  size_t meta_body = meta.body + 4;  // version and flags
  Box iprp = need_box(file, meta_body, meta.end, "iprp");
  Box ipco = need_box(file, iprp.body, iprp.end, "ipco");
  Box hvcc = need_box(file, ipco.body, ipco.end, "hvcC");
  CodedTile tile;
  // The body begins 8 bytes into the box, so stepping back 8 keeps the size and type and the box
  // can be pasted unchanged into the new ipco.
  tile.hvcc_box = file.substr(hvcc.body - 8, hvcc.end - hvcc.body + 8);

  Box iloc = need_box(file, meta_body, meta.end, "iloc");
  int version = static_cast<unsigned char>(file[iloc.body]);
  size_t at = iloc.body + 4;
  int sizes = static_cast<int>(read_be(file, at, 2));
  // Each nibble is the width in bytes of one field: 0x4400 means 4-byte offsets and lengths, with
  // no base offset and no index.
  size_t offset_size = sizes >> 12 & 0xF, length_size = sizes >> 8 & 0xF, base_size = sizes >> 4 & 0xF,
         index_size = version >= 1 ? sizes & 0xF : 0;
  at += 2;
  // Version 2 widens the item count and the item id from 2 bytes to 4.
  size_t count = read_be(file, at, version < 2 ? 2 : 4);
  at += version < 2 ? 2 : 4;
  // With a single item, its id need not be matched, and the first hvcC belongs to the same picture
  // as the extents.
  if (count != 1) throw std::runtime_error("heif-enc wrote more than one item");
  at += version < 2 ? 2 : 4;  // item id
  if (version >= 1) at += 2;  // construction method
  at += 2;                    // data reference
  uint64_t base = read_be(file, at, base_size);
  at += base_size;
  size_t extents = read_be(file, at, 2);
  at += 2;
  // An item's bytes may be split over several extents; they are joined in the order listed.
  for (size_t i = 0; i < extents; ++i) {
    at += index_size;
    uint64_t offset = read_be(file, at, offset_size);
    at += offset_size;
    uint64_t length = read_be(file, at, length_size);
    at += length_size;
    if (base + offset + length > file.size()) throw std::runtime_error("heif-enc's extent lies outside its file");
    tile.data += file.substr(base + offset, length);
  }
  return tile;
}

std::string ispe(int width, int height) { return full_box("ispe", 0, 0, be32(width) + be32(height)); }

// The meta box of the grid (item 1) over its tiles (items 2...), the tiles'
// bytes starting at `data_start` in the file.
std::string grid_meta(const HeifGridLayout& l, const std::vector<CodedTile>& tiles, uint32_t data_start) {
  const int n = static_cast<int>(tiles.size());
  std::string infe = full_box("infe", 2, 0, be16(1) + be16(0) + "grid" + std::string(1, '\0'));
  // Flag 1 marks a tile item as hidden, so that readers present the grid and not its parts.
  for (int i = 0; i < n; ++i) infe += full_box("infe", 2, 1, be16(2 + i) + be16(0) + "hvc1" + std::string(1, '\0'));
  std::string iinf = full_box("iinf", 0, 0, be16(1 + n) + infe);

  // One reference from item 1 to all tiles; their order here decides their places in the grid, row
  // by row.
  std::string refs = be16(1) + be16(n);
  for (int i = 0; i < n; ++i) refs += be16(2 + i);
  std::string iref = full_box("iref", 0, 0, box("dimg", refs));

  // Properties: 1 the whole picture's size, 2 a tile's size, then one
  // decoder configuration per tile.
  std::string ipco = ispe(l.columns * l.tile_width, l.rows * l.tile_height) + ispe(l.tile_width, l.tile_height);
  for (const CodedTile& t : tiles) ipco += t.hvcc_box;
  std::string assoc = be32(1 + n) + be16(1) + bytes({1, 0x01});
  // Property indexes count from 1, and the top bit marks a property as essential. Tile i uses its
  // own configuration, 3 + i, and the shared tile size, 2: the second tile (i = 1) gets the bytes
  // 0x84 and 0x02.
  for (int i = 0; i < n; ++i) assoc += be16(2 + i) + bytes({2, 0x80 | (3 + i), 0x02});
  std::string iprp = box("iprp", box("ipco", ipco) + full_box("ipma", 0, 0, assoc));

  // The grid's description lives in the meta box itself (construction 1).
  std::string locations = be16(0x4400) + be16(1 + n);
  // Item 1, construction method 1, data reference 0, one extent at offset 0 of idat. The length 8
  // must match `grid` below: four single bytes and two 16-bit sizes.
  locations += be16(1) + be16(1) + be16(0) + be16(1) + be32(0) + be32(8);
  uint32_t offset = data_start;
  for (const CodedTile& t : tiles) {
    // The item id comes from the element's position in the vector, so the loop has to go over
    // references into `tiles`, not copies.
    locations += be16(2 + static_cast<int>(&t - tiles.data())) + be16(0) + be16(0) + be16(1) + be32(offset) +
                 be32(uint32_t(t.data.size()));
    offset += uint32_t(t.data.size());
  }
  std::string iloc = full_box("iloc", 1, 0, locations);
  // Rows and columns are stored less one: the default layout gives 0, 0, 0, 1, then 128 and 64.
  std::string grid =
      bytes({0, 0, l.rows - 1, l.columns - 1}) + be16(l.columns * l.tile_width) + be16(l.rows * l.tile_height);

  std::string hdlr = full_box("hdlr", 0, 0, be32(0) + "pict" + be32(0) + be32(0) + be32(0) + std::string(1, '\0'));
  return full_box("meta", 0, 0, hdlr + full_box("pitm", 0, 0, be16(1)) + iloc + iinf + iref + iprp + box("idat", grid));
}

}  // namespace

void make_heif_grid(const fs::path& out, const HeifGridLayout& l) {
  if (static_cast<int>(l.colours.size()) != l.columns * l.rows) throw std::invalid_argument("one colour per tile");
  std::vector<CodedTile> tiles;
  for (size_t i = 0; i < l.colours.size(); ++i) {
    fs::path png = out.parent_path() / (out.stem().string() + "_tile" + std::to_string(i) + ".png");
    fs::path heic = png;
    heic.replace_extension(".heic");
    ffmpeg_generate(
        png, {"-f", "lavfi", "-i",
              "color=c=" + l.colours[i] + ":s=" + std::to_string(l.tile_width) + "x" + std::to_string(l.tile_height),
              "-frames:v", "1"});
    process::RunResult enc = process::run_capture({"heif-enc", "-q", "90", png.string(), "-o", heic.string()});
    if (enc.exit_code != 0) throw std::runtime_error("heif-enc failed: " + enc.out + enc.err);
    tiles.push_back(read_coded_tile(read_file(heic)));
  }
  const std::string ftyp = box("ftyp", std::string("heic") + be32(0) + "mif1" + "heic");
  // The first pass only measures. Offsets are written with a fixed width, so the meta box has the
  // same size whatever data_start is.
  const uint32_t meta_size = uint32_t(grid_meta(l, tiles, 0).size());
  // The 8 is the header of the mdat box, which lies between the meta box and the first coded byte.
  const uint32_t data_start = uint32_t(ftyp.size()) + meta_size + 8;
  std::string coded;
  for (const CodedTile& t : tiles) coded += t.data;
  write_file(out, ftyp + grid_meta(l, tiles, data_start) + box("mdat", coded));
}

}  // namespace vesk::test
