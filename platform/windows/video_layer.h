#pragma once
// The player's video layer on Windows: one composition visual under the main
// window's web view whose content is the swap chain the player engine
// presents into. Same operations as the Linux video layer; made once for the
// main window and reused for every playback. Everything but the present
// counts runs on the window's UI thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/windows/composition_tree.h"

namespace vesk::windows {

struct LayerScale {
  double x = 1.0;
  double y = 1.0;
};

// The last placement: origin (whole parts) and the clamped clip size.
struct LayerRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class VideoLayer {
 public:
  // Receives the layer's one error line.
  using ErrorLog = std::function<void(const std::string&)>;

  // Builds the window's tree below its content and takes one child visual.
  // Failures of CompositionTree reach the caller; no layer exists then.
  VideoLayer(std::uintptr_t main_window, ErrorLog log_error, CreateDevice3 create = nullptr);

  // Makes the swap chain at `address` the visual's content and commits. False,
  // with nothing changed, when the address is not a swap chain (silently) or
  // the visual refuses it (one error line "CoucheVideo.lier : SetContent -> 0x…").
  bool link(std::uintptr_t address);
  // Places the content: origin (x, y) in physical pixels of the client area,
  // clip (width, height) in content pixels from (0, 0), each at least 1,
  // content scaled by `scale`; commits unless `without_commit`.
  void place(double x, double y, double width, double height, LayerScale scale = {}, bool without_commit = false);
  // Presents made on the linked swap chain; 0 when none is linked (no call).
  std::uint32_t presentations() const;
  // Presents made on the swap chain at `address` (accepted by link's check).
  static std::uint32_t presentations_of(std::uintptr_t address);
  // Detaches the content (the swap chain stays the engine's) and commits.
  void hide();
  // Hides (a failure swallowed) and forgets the visual and the tree; later
  // place, hide and link calls fail on the null visual.
  void destroy();

  std::optional<std::uintptr_t> swapchain() const { return swapchain_; }
  std::optional<LayerRect> rect() const { return rect_; }
  LayerScale scale() const { return scale_; }
  void* visual() const { return visual_; }

 private:
  std::optional<CompositionTree> tree_;
  void* visual_ = nullptr;
  std::optional<std::uintptr_t> swapchain_;
  std::optional<LayerRect> rect_;
  LayerScale scale_;
  ErrorLog log_error_;
};

}  // namespace vesk::windows
