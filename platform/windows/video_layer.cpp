/*
 * Shows a swap chain's picture in a child visual of a composition tree and moves, clips and scales
 * it. link sets the content, place sets the geometry and hide takes the content away; their
 * changes show once the tree commits. swapchain_ remembers the linked address for presentations,
 * while rect_ and scale_ keep the last placement.
 */
#include "platform/windows/video_layer.h"

#include <algorithm>
#include <utility>

namespace vesk::windows {
namespace {

// Cuts off the fraction and never goes below 1: 640.9 gives 640, while 0.4 or a negative size
// gives 1.
int clip_size(double value) { return std::max(1, static_cast<int>(value)); }

}  // namespace

VideoLayer::VideoLayer(std::uintptr_t main_window, ErrorLog log_error, CreateDevice3 create)
    : tree_(std::in_place, main_window, false, create), log_error_(std::move(log_error)) {
  visual_ = tree_->child_visual();
}

bool VideoLayer::link(std::uintptr_t address) {
  if (!swapchain_is_valid(address)) return false;
  HResult hr = com_call<HResult, void*>(visual_, slot::kVisualSetContent, as_pointer(address));
  // Stricter than a test for negative codes: anything but 0 counts as refused, and the former
  // swapchain_ is kept.
  if (hr != 0) {
    if (log_error_) log_error_("CoucheVideo.lier : SetContent -> " + hresult_text(hr));
    return false;
  }
  swapchain_ = address;
  tree_->commit();
  return true;
}

void VideoLayer::place(double x, double y, double width, double height, LayerScale scale, bool without_commit) {
  const int clip_width = clip_size(width);
  const int clip_height = clip_size(height);
  com_call<HResult, float>(visual_, slot::kVisualSetOffsetX, static_cast<float>(x));
  com_call<HResult, float>(visual_, slot::kVisualSetOffsetY, static_cast<float>(y));
  const D2dRectF clip{0.0F, 0.0F, static_cast<float>(clip_width), static_cast<float>(clip_height)};
  com_call<HResult, const D2dRectF*>(visual_, slot::kVisualSetClipRect, &clip);
  const D2dMatrix3x2F matrix{static_cast<float>(scale.x), 0.0F, 0.0F, static_cast<float>(scale.y), 0.0F, 0.0F};
  com_call<HResult, const D2dMatrix3x2F*>(visual_, slot::kVisualSetTransformMatrix, &matrix);
  // Holds whole pixels, while the visual got the fractions: x = 10.7 is stored as 10.
  rect_ = LayerRect{static_cast<int>(x), static_cast<int>(y), clip_width, clip_height};
  scale_ = scale;
  // When skipped, the new geometry waits for a later commit, so it can appear together with other
  // changes.
  if (!without_commit) tree_->commit();
}

std::uint32_t VideoLayer::presentations() const {
  if (!swapchain_ || *swapchain_ == 0) return 0;
  return presentations_of(*swapchain_);
}

std::uint32_t VideoLayer::presentations_of(std::uintptr_t address) {
  // Stays 0 if the call fails without writing a count.
  std::uint32_t count = 0;
  com_call<HResult, std::uint32_t*>(as_pointer(address), slot::kSwapChainGetLastPresentCount, &count);
  return count;
}

void VideoLayer::hide() {
  com_call<HResult, void*>(visual_, slot::kVisualSetContent, nullptr);
  swapchain_.reset();
  if (!tree_) throw NullComObject();
  tree_->commit();
}

void VideoLayer::destroy() {
  try {
    hide();
  } catch (...) {
    // Shutdown goes on whatever the composition answers.
  }
  // Cleared before the tree it came from is let go, so no pointer to the visual is left behind.
  visual_ = nullptr;
  swapchain_.reset();
  tree_.reset();
}

}  // namespace vesk::windows
