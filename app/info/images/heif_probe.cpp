/*
 * Recognises HEIF files and reads their facts through a separately loaded module.
 * has_heif_signature looks at the leading bytes alone and works without the module;
 * read_heif_facts needs it and asks heif_module, which keeps one loaded table for all threads.
 */
#include "app/info/images/heif_probe.h"

#include <atomic>
#include <mutex>

#include "app/core/folders.h"
#include "app/core/program_module.h"
#include "app/info/images/image_bytes.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeifBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx",
                                            "hevm", "hevs", "mif1", "msf1", "avif", "avis"};

bool is_heif_brand(std::string_view brand) {
  for (std::string_view b : kHeifBrands)
    if (brand == b) return true;
  return false;
}

}  // namespace

const HeifModule* heif_module() {
  static std::mutex mutex;
  static std::atomic<const HeifModule*> loaded{nullptr};
  if (const HeifModule* module = loaded.load()) return module;
  std::lock_guard lock(mutex);
  // Another thread may have finished loading while this one waited for the lock.
  if (const HeifModule* module = loaded.load()) return module;
  auto accept = [](const void* table) {
    const auto* module = static_cast<const HeifModule*>(table);
    // The table is accepted only with the expected version and a read function, so callers may use
    // module->read without a check of their own.
    return module->version == kHeifModuleVersion && module->read;
  };
  const auto* module = static_cast<const HeifModule*>(
      load_program_module(app_folders().base_dir, kHeifModuleFile, kHeifModuleEntry, accept, nullptr));
  if (module) loaded = module;
  return module;
}

std::optional<HeifFacts> read_heif_facts(const fs::path& path, double decode_budget_bytes) {
  const HeifModule* module = heif_module();
  if (!module) return std::nullopt;
  return module->read(path, decode_budget_bytes);
}

bool has_heif_signature(const fs::path& path) {
  return read_image_prefix(path, 4096, false, [](ImagePrefix& data) {
    if (data.bytes(4, 4) != "ftyp") return false;
    uint64_t size = data.be(0, 4);
    // Sixteen bytes hold the size, the type, the main brand and the minor version. The compatible
    // brands follow in steps of four: a box of 24 bytes has them at 16 and 20.
    if (size < 16 || size > 4096) return false;
    if (is_heif_brand(data.bytes(8, 4))) return true;
    for (uint64_t at = 16; at + 4 <= size; at += 4)
      if (is_heif_brand(data.bytes(at, 4))) return true;
    return false;
  });
}

}  // namespace vesk
