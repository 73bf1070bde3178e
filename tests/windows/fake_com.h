/*
 * Lets composition code run against a fake device and checks it by the log of calls it leaves. A
 * test points current_world() at a FakeWorld before fake_create_device is called, because the
 * device is built there. The device's methods then make targets and visuals in that same world,
 * and most methods append a line to its shared call list. The world owns its objects for as long
 * as it lives: releasing one only lowers its count, so tests can read state and counts afterwards.
 * Result codes and flags on the world and its objects choose which calls fail.
 */
#pragma once
// Fake COM objects for the layer's tests: each has a method table of plain
// functions at the slots the layer calls, and records what is called on it.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/windows/com_call.h"
#include "platform/windows/composition_tree.h"

namespace vesk::windows::test {

// The values index the method tables in table_of. A new kind needs another row in both arrays
// there, and its build call in the same position as here.
enum class FakeKind { kDevice, kTarget, kVisual, kSwapChain, kOther };

struct FakeWorld;

// One struct serves all kinds, and a kind uses only the fields its methods touch. Since table is
// the first member, a pointer to the object can be passed wherever a COM interface pointer is
// expected.
struct FakeObject {
  void* const* table = nullptr;  // first word: the method table, as COM lays it out
  FakeWorld* world = nullptr;
  std::string name;
  // Starts at 1, the reference of whoever receives the new object through an out slot.
  int refs = 1;
  // QueryInterface: the answer code and the object put in the out slot.
  HResult query_result = 0;
  // Not owned. While it is null and the result is 0, QueryInterface succeeds with a null pointer.
  FakeObject* query_answer = nullptr;
  Guid last_iid{};
  // Visual state.
  float offset_x = 0;
  float offset_y = 0;
  D2dRectF clip{};
  D2dMatrix3x2F transform{};
  // The pointer from the last SetContent that succeeded; no reference is taken for it.
  void* content = nullptr;
  HResult set_content_result = 0;
  // Names of the added visuals, the most recent first.
  std::vector<std::string> children;
  // Swap chain state.
  std::uint32_t presents = 0;
};

struct FakeWorld {
  std::vector<std::string> calls;  // "object.Method(args)"
  std::deque<FakeObject> objects;  // stable addresses
  HResult create_device_result = 0;
  // When false, CreateTargetForHwnd answers a failure code and a null target; make_visuals does
  // the same for CreateVisual.
  bool make_target = true;
  bool make_visuals = true;
  Guid device_iid{};
  // Numbers the names: the first visual is "visual1", the next "visual2". A refused creation uses
  // up no number.
  int visuals_made = 0;

  // Defined further down, since it needs table_of and the methods, which in turn need this struct
  // complete.
  FakeObject* make(FakeKind kind, std::string name);
  FakeObject* device() { return find("device"); }
  // Returns the first object of that name in order of creation, or null. Names are not forced to
  // be unique.
  FakeObject* find(const std::string& name) {
    for (FakeObject& o : objects) {
      if (o.name == name) return &o;
    }
    return nullptr;
  }
  // Compares addresses and never reads through p, so a pointer that is not one of the fakes is
  // fine and gives "?".
  std::string name_of(const void* p) const {
    if (p == nullptr) return "null";
    for (const FakeObject& o : objects) {
      if (&o == p) return o.name;
    }
    return "?";
  }
  // Counts exact matches of the whole entry, arguments included: "visual1.SetContent" does not
  // match "visual1.SetContent(null)".
  int count(const std::string& call) const {
    int n = 0;
    for (const std::string& c : calls) n += c == call ? 1 : 0;
    return n;
  }
};

// The world the fake DCompositionCreateDevice3 builds its device in.
inline FakeWorld*& current_world() {
  // Each thread has its own pointer, initially null, so it must be set on the thread that will
  // create the device.
  static thread_local FakeWorld* world = nullptr;
  return world;
}

namespace fake_methods {

inline FakeObject* self(void* p) { return static_cast<FakeObject*>(p); }

inline HResult VESK_COMCALL query_interface(void* p, const Guid* iid, void** out) {
  FakeObject* o = self(p);
  o->last_iid = *iid;
  o->world->calls.push_back(o->name + ".QueryInterface");
  *out = o->query_answer;
  // Only a successful answer adds a reference, although the out slot is filled in either case.
  if (o->query_result == 0 && o->query_answer != nullptr) ++o->query_answer->refs;
  return o->query_result;
}
// Leaves no entry in the call list, unlike Release; it shows only in refs.
inline std::uint32_t VESK_COMCALL add_ref(void* p) { return static_cast<std::uint32_t>(++self(p)->refs); }
inline std::uint32_t VESK_COMCALL release(void* p) {
  FakeObject* o = self(p);
  // Logged before the count drops. The object is not destroyed at 0, and one release too many
  // shows as a negative refs.
  o->world->calls.push_back(o->name + ".Release");
  return static_cast<std::uint32_t>(--o->refs);
}
inline HResult VESK_COMCALL commit(void* p) {
  self(p)->world->calls.push_back(self(p)->name + ".Commit");
  return 0;
}
inline HResult VESK_COMCALL create_visual(void* p, void** out) {
  // Making a visual appends to the deque that also holds the device. Its elements do not move, so
  // the device's pointer stays valid.
  FakeWorld* w = self(p)->world;
  w->calls.push_back(self(p)->name + ".CreateVisual");
  *out = w->make_visuals ? w->make(FakeKind::kVisual, "visual" + std::to_string(++w->visuals_made)) : nullptr;
  return w->make_visuals ? 0 : -2147024882;  // E_OUTOFMEMORY
}
inline HResult VESK_COMCALL create_target(void* p, void* hwnd, ComBool topmost, void** out) {
  FakeWorld* w = self(p)->world;
  // The window handle is written in decimal: handle 0x1234 with topmost 1 gives
  // "device.CreateTargetForHwnd(4660,1)".
  w->calls.push_back(self(p)->name + ".CreateTargetForHwnd(" + std::to_string(reinterpret_cast<std::uintptr_t>(hwnd)) +
                     "," + std::to_string(topmost) + ")");
  *out = w->make_target ? w->make(FakeKind::kTarget, "target") : nullptr;
  return w->make_target ? 0 : -2147467259;  // E_FAIL
}
inline HResult VESK_COMCALL set_root(void* p, void* visual) {
  // The root is kept only in the log, by name; the target has no field for it.
  self(p)->world->calls.push_back(self(p)->name + ".SetRoot(" + self(p)->world->name_of(visual) + ")");
  return 0;
}
inline HResult VESK_COMCALL set_offset_x(void* p, float x) {
  // The log tells that and when the offset was set, the field tells its latest value. The other
  // setters split it the same way.
  self(p)->offset_x = x;
  self(p)->world->calls.push_back(self(p)->name + ".SetOffsetX");
  return 0;
}
inline HResult VESK_COMCALL set_offset_y(void* p, float y) {
  self(p)->offset_y = y;
  self(p)->world->calls.push_back(self(p)->name + ".SetOffsetY");
  return 0;
}
inline HResult VESK_COMCALL set_transform(void* p, const D2dMatrix3x2F* m) {
  self(p)->transform = *m;
  self(p)->world->calls.push_back(self(p)->name + ".SetTransform");
  return 0;
}
inline HResult VESK_COMCALL set_clip(void* p, const D2dRectF* r) {
  self(p)->clip = *r;
  self(p)->world->calls.push_back(self(p)->name + ".SetClip");
  return 0;
}
inline HResult VESK_COMCALL set_content(void* p, void* content) {
  FakeObject* o = self(p);
  // Logged before the result is considered, so a refused call appears in the list too, while
  // content keeps its earlier value.
  o->world->calls.push_back(o->name + ".SetContent(" + o->world->name_of(content) + ")");
  if (o->set_content_result == 0) o->content = content;
  return o->set_content_result;
}
inline HResult VESK_COMCALL add_visual(void* p, void* child, ComBool above, void* reference) {
  FakeObject* o = self(p);
  o->world->calls.push_back(o->name + ".AddVisual(" + o->world->name_of(child) + "," + std::to_string(above) + "," +
                            o->world->name_of(reference) + ")");
  // Goes to the front whatever above and reference say; those two are only in the log. Adding
  // visual1 and then visual2 leaves visual2, visual1.
  o->children.insert(o->children.begin(), o->world->name_of(child));
  return 0;
}
inline HResult VESK_COMCALL get_last_present_count(void* p, std::uint32_t* count) {
  self(p)->world->calls.push_back(self(p)->name + ".GetLastPresentCount");
  *count = self(p)->presents;
  return 0;
}
inline HResult VESK_COMCALL unexpected(void* p) {
  self(p)->world->calls.push_back(self(p)->name + ".<unexpected slot>");
  // Negative, so it counts as a failure for a caller that checks the sign of the code.
  return -1;
}

}  // namespace fake_methods

template <typename F>
void* method_address(F f) {
  return reinterpret_cast<void*>(f);
}

// One method table per kind, the layer's slots filled, every other slot a
// recorder of the mistake.
inline void* const* table_of(FakeKind kind) {
  using namespace fake_methods;
  auto build = [](FakeKind k) {
    // Static, so the returned table outlives the call. Each kind has a row of 25 slots, and each
    // slot number used below has to be under 25.
    static void* tables[5][25];
    void** t = tables[static_cast<int>(k)];
    // Must come before the real methods are set, or it would replace them.
    for (int i = 0; i < 25; ++i) t[i] = method_address(&unexpected);
    t[slot::kQueryInterface] = method_address(&query_interface);
    // AddRef is the second method of every COM interface, between QueryInterface and Release.
    t[1] = method_address(&add_ref);
    t[slot::kRelease] = method_address(&release);
    switch (k) {
      case FakeKind::kDevice:
        t[slot::kDcompCommit] = method_address(&commit);
        t[slot::kDcompCreateVisual] = method_address(&create_visual);
        t[slot::kDcompCreateTarget] = method_address(&create_target);
        break;
      case FakeKind::kTarget: t[slot::kTargetSetRoot] = method_address(&set_root); break;
      case FakeKind::kVisual:
        t[slot::kVisualSetOffsetX] = method_address(&set_offset_x);
        t[slot::kVisualSetOffsetY] = method_address(&set_offset_y);
        t[slot::kVisualSetTransformMatrix] = method_address(&set_transform);
        t[slot::kVisualSetClipRect] = method_address(&set_clip);
        t[slot::kVisualSetContent] = method_address(&set_content);
        t[slot::kVisualAdd] = method_address(&add_visual);
        break;
      case FakeKind::kSwapChain:
        t[slot::kSwapChainGetLastPresentCount] = method_address(&get_last_present_count);
        break;
      case FakeKind::kOther: break;
    }
    return static_cast<void* const*>(t);
  };
  // Built once, on the first call, and then shared by all objects of a kind. The order has to
  // follow FakeKind, as the lookup below uses the enum's number.
  static void* const* const kTables[5] = {build(FakeKind::kDevice), build(FakeKind::kTarget), build(FakeKind::kVisual),
                                          build(FakeKind::kSwapChain), build(FakeKind::kOther)};
  return kTables[static_cast<int>(kind)];
}

inline FakeObject* FakeWorld::make(FakeKind kind, std::string name) {
  FakeObject& object = objects.emplace_back();
  object.table = table_of(kind);
  object.world = this;
  object.name = std::move(name);
  // The address stays good while the world lives, however many objects are added later.
  return &object;
}

// A swap chain that answers QueryInterface with itself.
inline FakeObject* make_swap_chain(FakeWorld& world, const std::string& name) {
  FakeObject* chain = world.make(FakeKind::kSwapChain, name);
  // Points at itself without counting a reference. A successful query then raises refs from 1 to
  // 2, and both have to be released.
  chain->query_answer = chain;
  return chain;
}

inline std::uintptr_t address_of(const FakeObject* o) { return reinterpret_cast<std::uintptr_t>(o); }

// Stands for DCompositionCreateDevice3 over current_world().
inline HResult VESK_COMCALL fake_create_device(void* rendering_device, const Guid* iid, void** device) {
  FakeWorld* w = current_world();
  w->device_iid = *iid;
  w->calls.push_back(std::string("DCompositionCreateDevice3(") + (rendering_device == nullptr ? "null" : "?") + ")");
  // Zero and positive codes are successes and make a device. On a failure the caller's pointer is
  // left as it was, not set to null.
  if (w->create_device_result >= 0) *device = w->make(FakeKind::kDevice, "device");
  return w->create_device_result;
}

}  // namespace vesk::windows::test
