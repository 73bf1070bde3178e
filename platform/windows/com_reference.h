#pragma once
// One reference to a COM object, released when it goes.
#include <cstdint>

#include "platform/windows/com_call.h"

namespace vesk::windows {

class ComReference {
 public:
  ComReference() = default;
  ComReference(const ComReference&) = delete;
  ComReference& operator=(const ComReference&) = delete;
  ~ComReference() {
    if (object_ != nullptr) com_call<std::uint32_t>(object_, slot::kRelease);
  }
  // The slot a creating call fills.
  void** out() { return &object_; }
  void* get() const { return object_; }

 private:
  void* object_ = nullptr;
};

}  // namespace vesk::windows
