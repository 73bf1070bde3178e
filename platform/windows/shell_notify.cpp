#include "platform/windows/shell_notify.h"

#include <exception>

#include "platform/windows/system_library.h"

namespace vesk::windows {

bool notify_shell_associations_changed(ShChangeNotify notify) {
  try {
    if (notify == nullptr) notify = system_function<ShChangeNotify>("shell32", "SHChangeNotify");
  } catch (const std::exception&) {
    return false;  // no shell to tell: nothing shows the associations
  }
  notify(kShcneAssocChanged, kShcnfIdList, nullptr, nullptr);
  return true;
}

}  // namespace vesk::windows
