/*
 * Turns a path into a shell item and asks the shell to open its folder with that item selected; a
 * missing item, a refusal or a standard exception on the way comes back as false.
 */
#include "platform/windows/file_reveal.h"

#include <exception>

#if defined(_WIN32)
#include <string>

#include "platform/windows/com_apartment.h"
#include "platform/windows/system_library.h"
#include "platform/windows/utf16.h"
#endif

namespace vesk::windows {

#if defined(_WIN32)
namespace {

using CreateItemFn = void*(VESK_COMCALL*)(const wchar_t* path);
using FreeItemFn = void(VESK_COMCALL*)(void* item);

// The shell's item of a path, freed when it goes.
class ShellItem {
 public:
  explicit ShellItem(const std::string& path) {
    static const auto create = system_function<CreateItemFn>("shell32", "ILCreateFromPathW");
    item_ = create(to_wide(path).c_str());
  }
  ShellItem(const ShellItem&) = delete;
  ShellItem& operator=(const ShellItem&) = delete;
  ~ShellItem() {
    // No item was made for the path, so there is nothing to free and ILFree is not looked up.
    if (item_ == nullptr) return;
    static const auto free_item = system_function<FreeItemFn>("shell32", "ILFree");
    free_item(item_);
  }
  const void* get() const { return item_; }

 private:
  void* item_ = nullptr;
};

}  // namespace

bool reveal_in_explorer(const std::string& path, OpenFolderAndSelectFn open) {
  try {
    if (open == nullptr) {
      static const auto system_open = system_function<OpenFolderAndSelectFn>("shell32", "SHOpenFolderAndSelectItems");
      open = system_open;
    }
    // Must come before the item: locals go in reverse order, so the item is freed while the
    // apartment still stands.
    ThreadApartment apartment;
    ShellItem item(path);
    if (item.get() == nullptr) return false;
    // Every success code counts, not only S_OK; failures are negative.
    return open(item.get(), 0, nullptr, 0) >= 0;
  } catch (const std::exception&) {
    return false;
  }
}
#else
bool reveal_in_explorer(const std::string&, OpenFolderAndSelectFn) { return false; }
#endif

}  // namespace vesk::windows
