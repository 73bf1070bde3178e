/*
 * Builds a window's composition tree in a fixed order: device, target, root visual, then a commit.
 * Later visuals come from the same device. Only the device's creation is judged by its result
 * code; a target or visual that was not made shows as a null pointer.
 */
#include "platform/windows/composition_tree.h"

#include "platform/windows/system_library.h"

namespace vesk::windows {
namespace {

void release(void* object) {
  // Null is accepted because a build can fail before the target or the root exists.
  if (object != nullptr) com_call<std::uint32_t>(object, slot::kRelease);
}

}  // namespace

CompositionTree::CompositionTree(std::uintptr_t hwnd, bool above, CreateDevice3 create) {
  if (create == nullptr) create = system_function<CreateDevice3>("dcomp", "DCompositionCreateDevice3");
  const Guid iid = parse_guid(kIidDcompDesktop);
  HResult hr = create(nullptr, &iid, &device_);
  if (hr < 0) throw OsError("DCompositionCreateDevice3 : " + hresult_text(hr));
  try {
    com_call<HResult, void*, ComBool, void**>(device_, slot::kDcompCreateTarget, as_pointer(hwnd), above ? 1 : 0,
                                              &target_);
    root_ = new_visual();
    // A target that was not made is still null here, so this call throws NullComObject and the
    // handler below cleans up.
    com_call<HResult, void*>(target_, slot::kTargetSetRoot, root_);
    commit();
  } catch (...) {
    // DirectComposition binds one target per window: a target kept from a
    // failed build would make every later build of this window fail too.
    release(root_);
    release(target_);
    release(device_);
    throw;
  }
}

void* CompositionTree::new_visual() {
  void* visual = nullptr;
  com_call<HResult, void**>(device_, slot::kDcompCreateVisual, &visual);
  return visual;
}

void* CompositionTree::child_visual() {
  void* visual = new_visual();
  com_call<HResult, void*, ComBool, void*>(root_, slot::kVisualAdd, visual, 1, nullptr);
  commit();
  return visual;
}

void CompositionTree::commit() { com_call<HResult>(device_, slot::kDcompCommit); }

}  // namespace vesk::windows
