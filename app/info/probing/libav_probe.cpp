/*
 * Passes probing calls on to a table of functions in a separately loaded module. Each wrapper gets
 * the table from libav_module, which loads it on first use, and gives an empty result when there
 * is none. The side-data function builds on the first-frame wrapper instead of calling the table
 * itself.
 */
#include "app/info/probing/libav_probe.h"

#include <atomic>
#include <mutex>

#include "app/core/folders.h"
#include "app/core/program_module.h"

namespace vesk {

namespace fs = std::filesystem;

const LibavModule* libav_module() {
  static std::mutex mutex;
  static std::atomic<const LibavModule*> loaded{nullptr};
  if (const LibavModule* module = loaded.load()) return module;
  std::lock_guard lock(mutex);
  // Tested again under the lock, because another thread may have finished loading while this one
  // waited for the mutex.
  if (const LibavModule* module = loaded.load()) return module;
  auto accept = [](const void* table) {
    const auto* module = static_cast<const LibavModule*>(table);
    // The version is compared first, as the members after it are only meaningful in the expected
    // layout. Refusing a table with a null function lets the wrappers call through it without
    // checks of their own.
    return module->version == kLibavModuleVersion && module->probe_document && module->first_frame &&
           module->stream_packets;
  };
  // The program's own resource folder, like its page and tools; kept loaded
  // for the process once found.
  const auto* module = static_cast<const LibavModule*>(
      load_program_module(app_folders().base_dir, kLibavModuleFile, kLibavModuleEntry, accept, nullptr));
  if (module) loaded = module;
  return module;
}

LibavProbeResult libav_probe_document(const fs::path& path, bool with_first_frame, std::chrono::milliseconds limit,
                                      std::int64_t max_pixels) {
  const LibavModule* module = libav_module();
  return module ? module->probe_document(path, with_first_frame, max_pixels, limit) : LibavProbeResult{};
}

std::optional<Json> libav_first_frame(const fs::path& path, std::int64_t stream_index,
                                      std::chrono::milliseconds limit) {
  const LibavModule* module = libav_module();
  return module ? module->first_frame(path, stream_index, limit) : std::nullopt;
}

std::optional<PacketTally> libav_stream_packets(const fs::path& path, std::int64_t stream_index, std::int64_t max_bytes,
                                                std::chrono::milliseconds limit) {
  const LibavModule* module = libav_module();
  return module ? module->stream_packets(path, stream_index, max_bytes, limit) : std::nullopt;
}

std::optional<Json> libav_first_frame_side_data(const fs::path& path, std::int64_t stream_index,
                                                std::chrono::milliseconds limit) {
  std::optional<Json> frame = libav_first_frame(path, stream_index, limit);
  if (!frame) return std::nullopt;
  auto side = frame->find("side_data_list");
  // A frame without side data gives [], while nullopt above means that no frame could be read
  // here; callers can tell the two apart.
  return side != frame->end() && side->is_array() ? *side : Json::array();
}

}  // namespace vesk
