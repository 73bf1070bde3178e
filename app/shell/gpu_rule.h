#pragma once
// Emulated graphics (virtual machines): the web engine's GPU rendering fails
// or crawls there, so it is turned off before the engine starts. The native
// player keeps its own GPU rendering.
#include <array>
#include <filesystem>
#include <string_view>

#include "app/shell/process_env.h"

namespace vesk {

// Kernel drivers of emulated or virtual GPUs.
inline constexpr std::array<std::string_view, 9> kVirtualDrmDrivers = {
    "virtio-pci", "virtio_gpu", "qxl", "bochs", "bochs-drm", "cirrus", "vmwgfx", "vboxvideo", "simpledrm"};

inline constexpr const char* kDefaultDrmDir = "/sys/class/drm";

// True when every render node ("renderD*") under `drm` is driven by a driver
// of kVirtualDrmDrivers, or when no node's driver could be read (no node at all
// included). A node without a resolvable driver link is skipped.
bool linux_gpu_is_virtual(const std::filesystem::path& drm = kDefaultDrmDir);

// Unless QTWEBENGINE_CHROMIUM_FLAGS is held (any value, even empty), sets it
// to "--disable-gpu" on emulated graphics. True when it set the variable.
bool software_rendering_on_virtual_gpu(Environment& env = process_environment(),
                                       const std::filesystem::path& drm = kDefaultDrmDir);

}  // namespace vesk
