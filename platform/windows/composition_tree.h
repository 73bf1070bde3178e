#pragma once
// A window's DirectComposition visual tree: a desktop composition device, a
// target bound to the window and a root visual. Made once per window; the
// objects of a tree that was built are never released (they last as long as
// the window). Every call runs on the window's UI thread.
#include <cstdint>

#include "platform/windows/com_call.h"

namespace vesk::windows {

// DCompositionCreateDevice3 of dcomp.
using CreateDevice3 = HResult(VESK_COMCALL*)(void* rendering_device, const Guid* iid, void** device);

class CompositionTree {
 public:
  // Builds and commits the tree of `hwnd`, above the window's own content or
  // below it (where a transparent web view shows it). `create` stands for the
  // system's DCompositionCreateDevice3 (null: dcomp's, loaded by name).
  // Throws OsError "DCompositionCreateDevice3 : 0x…" when the device cannot be
  // made, NullComObject when the window target was not made; on any failure
  // the objects made so far are released, so a later attempt on the same
  // window can bind a new target.
  CompositionTree(std::uintptr_t hwnd, bool above, CreateDevice3 create = nullptr);

  // A new visual, attached nowhere and not committed (null when the device
  // made none).
  void* new_visual();
  // A new visual added in front of the root's children, committed.
  void* child_visual();
  // Applies every change pending on the device.
  void commit();

  void* device() const { return device_; }
  void* target() const { return target_; }
  void* root() const { return root_; }

 private:
  void* device_ = nullptr;
  void* target_ = nullptr;
  void* root_ = nullptr;
};

}  // namespace vesk::windows
