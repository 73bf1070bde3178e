/*
 * Walks the nested boxes of a HEIF or AVIF file to describe its primary item. heif_primary_of
 * takes the item number from "pitm" and its type from "iinf", then follows the item's "ipma"
 * associations into the list of properties in "ipco". read_property gathers their values, adding
 * turns and mirrors to a TransformSteps in the order listed, because that order changes the
 * result. The sum is brought into HeifTransform's form at the end, which
 * heif_transform_orientation can express as an EXIF number.
 */
#include "app/info/images/heif_boxes.h"

#include <vector>

namespace vesk {

namespace {

constexpr uint64_t kPrefixBytes = uint64_t{16} * 1024 * 1024;
// The limit holds for one list of sibling boxes; each nested level counts anew.
constexpr int kMaxBoxes = 4096;

// Positions count from the start of the data, not of the parent box. `type` is a view, so a Box
// must not outlive the bytes it was cut from.
struct Box {
  std::string_view type;
  uint64_t body = 0;  // first byte after the header
  uint64_t end = 0;   // first byte after the box
};

// The boxes laid one after another in [from, to), as far as they read.
std::vector<Box> boxes(ImagePrefix& data, uint64_t from, uint64_t to) {
  std::vector<Box> out;
  uint64_t pos = from;
  while (pos + 8 <= to && data.holds(pos, 8) && out.size() < static_cast<std::size_t>(kMaxBoxes)) {
    uint64_t size = data.be(pos, 4), header = 8;
    // Size 1 means that the real size follows as eight bytes, making the header 16 long; size 0
    // means that the box runs to the end of its parent.
    if (size == 1) {
      if (!data.holds(pos + 8, 8)) break;
      size = data.be(pos + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = to - pos;
    }
    // A size smaller than its own header would make the body start past the box's end, and one
    // past the parent would leave the range. Comparing with to - pos avoids a sum that could
    // overflow.
    if (size < header || size > to - pos) break;
    out.push_back({data.bytes(pos + 4, 4), pos + header, pos + size});
    pos += size;
  }
  return out;
}

// Returns the first match when a type occurs twice. The pointer leads into `list`, which the
// caller must keep alive.
const Box* find(const std::vector<Box>& list, std::string_view type) {
  for (const Box& b : list)
    if (b.type == type) return &b;
  return nullptr;
}

// The property indexes (from 1) associated with `item`, in the order listed.
std::vector<uint64_t> associations(ImagePrefix& data, const Box& ipma, uint64_t item) {
  std::vector<uint64_t> out;
  if (!data.holds(ipma.body, 8)) return out;
  int version = data.at(ipma.body);
  // The lowest flag bit selects two-byte association values over one-byte ones.
  bool wide_index = (data.be(ipma.body + 1, 3) & 1) != 0;
  uint64_t pos = ipma.body + 4;
  uint64_t entries = data.be(pos, 4);
  pos += 4;
  for (uint64_t e = 0; e < entries && pos < ipma.end; ++e) {
    int id_bytes = version < 1 ? 2 : 4;
    if (!data.holds(pos, static_cast<uint64_t>(id_bytes) + 1)) break;
    uint64_t id = data.be(pos, id_bytes);
    int count = data.at(pos + static_cast<uint64_t>(id_bytes));
    pos += static_cast<uint64_t>(id_bytes) + 1;
    // The values of other items are read too, since that is how pos reaches the next entry.
    for (int a = 0; a < count; ++a) {
      uint64_t value = data.be(pos, wide_index ? 2 : 1);
      pos += wide_index ? 2 : 1;
      // The top bit is a flag and not part of the index: 0x8003 in the wide form and 0x83 in the
      // narrow one both give index 3.
      if (id == item) out.push_back(value & (wide_index ? 0x7FFF : 0x7F));
    }
    if (id == item) break;
  }
  return out;
}

// The item type of `item` in "iinf" (its "infe" entries of version 2 or 3).
std::string item_type(ImagePrefix& data, const Box& iinf, uint64_t item) {
  if (!data.holds(iinf.body, 6)) return "";
  int version = data.at(iinf.body);
  // Four bytes of version and flags come first, then an entry count of two bytes in version 0 and
  // four in later ones. The count is skipped, as the box walk finds the entries itself.
  uint64_t first = iinf.body + 4 + (version == 0 ? 2 : 4);
  for (const Box& infe : boxes(data, first, iinf.end)) {
    if (infe.type != "infe" || !data.holds(infe.body, 4)) continue;
    int v = data.at(infe.body);
    if (v < 2) continue;
    uint64_t pos = infe.body + 4;
    int id_bytes = v == 2 ? 2 : 4;
    if (!data.holds(pos, static_cast<uint64_t>(id_bytes) + 6)) continue;
    // The two bytes between the item number and the type are the protection index.
    if (data.be(pos, id_bytes) == item) return std::string(data.bytes(pos + static_cast<uint64_t>(id_bytes) + 2, 4));
  }
  return "";
}

// The transform as a turn of k quarters counter-clockwise followed, when
// m, by a left-right mirror; each property applies after the last.
struct TransformSteps {
  int k = 0;
  bool m = false;
};

void read_property(ImagePrefix& data, const Box& p, HeifPrimary& primary, TransformSteps& steps) {
  if (p.type == "ispe" && data.holds(p.body, 12)) {
    primary.width = static_cast<std::int64_t>(data.be(p.body + 4, 4));
    primary.height = static_cast<std::int64_t>(data.be(p.body + 8, 4));
  } else if (p.type == "pixi" && data.holds(p.body, 5)) {
    int channels = data.at(p.body + 4);
    for (int c = 0; c < channels && data.holds(p.body + 5 + static_cast<uint64_t>(c), 1); ++c)
      primary.bits.push_back(data.at(p.body + 5 + static_cast<uint64_t>(c)));
  } else if (p.type == "irot" && data.holds(p.body, 1)) {
    int a = data.at(p.body) & 3;
    // A turn made after a mirror equals the opposite turn made before it, so it is subtracted once
    // m is set. A left-right mirror followed by irot 1 gives k = -1 with m set.
    steps.k = steps.m ? steps.k - a : steps.k + a;
    primary.has_transform = true;
  } else if (p.type == "imir" && data.holds(p.body, 1)) {
    // Axis 0 is vertical (left and right swap); axis 1 horizontal (top and
    // bottom swap), which is a left-right mirror after a half turn.
    if ((data.at(p.body) & 1) != 0) steps.k += 2;
    steps.m = !steps.m;
    primary.has_transform = true;
  }
}

}  // namespace

std::optional<HeifPrimary> heif_primary_of(ImagePrefix& data) {
  std::vector<Box> top = boxes(data, 0, data.size());
  if (top.empty() || top.front().type != "ftyp" || !data.holds(top.front().body, 4)) return std::nullopt;
  HeifPrimary primary;
  primary.brand = std::string(data.bytes(top.front().body, 4));
  const Box* meta = find(top, "meta");
  if (!meta) return std::nullopt;
  std::vector<Box> inside = boxes(data, meta->body + 4, meta->end);  // a full box: version and flags first
  const Box* pitm = find(inside, "pitm");
  if (!pitm || !data.holds(pitm->body, 6)) return std::nullopt;
  uint64_t item = data.at(pitm->body) == 0 ? data.be(pitm->body + 4, 2) : data.be(pitm->body + 4, 4);
  if (const Box* iinf = find(inside, "iinf")) primary.item_type = item_type(data, *iinf, item);
  const Box* iprp = find(inside, "iprp");
  // From here on a lacking box no longer means failure: the brand and item type found so far are
  // returned, with the size left at 0.
  if (!iprp) return primary;
  std::vector<Box> props = boxes(data, iprp->body, iprp->end);
  const Box* ipco = find(props, "ipco");
  const Box* ipma = find(props, "ipma");
  if (!ipco || !ipma) return primary;
  std::vector<Box> properties = boxes(data, ipco->body, ipco->end);
  TransformSteps steps;
  for (uint64_t index : associations(data, *ipma, item)) {
    // Indexes count from 1, and 0 stands for no property. Both ends are checked before the vector
    // is accessed.
    if (index == 0 || index > properties.size()) continue;
    read_property(data, properties[index - 1], primary, steps);
  }
  // k can be negative, and % keeps the sign in C++; adding 4 brings it into range. k = -1 gives 3,
  // a rotation of 270.
  primary.transform.rotation = ((steps.k % 4) + 4) % 4 * 90;
  primary.transform.mirrored = steps.m;
  return primary;
}

std::optional<HeifPrimary> read_heif_primary(const std::filesystem::path& path) {
  return read_image_prefix(path, kPrefixBytes, std::optional<HeifPrimary>(), heif_primary_of);
}

int heif_transform_orientation(const HeifTransform& transform) {
  // The quarter count is the table index: 90 unmirrored gives 8, 270 mirrored gives 5. The
  // rotation must not be negative.
  int k = (transform.rotation / 90) % 4;
  if (!transform.mirrored) {
    constexpr int kPlain[] = {1, 8, 3, 6};
    return kPlain[k];
  }
  constexpr int kMirrored[] = {2, 7, 4, 5};
  return kMirrored[k];
}

}  // namespace vesk
