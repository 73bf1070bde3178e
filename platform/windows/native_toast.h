#pragma once
// Native toast notifications through the Windows Runtime, reached without its
// headers: combase's activation functions by name, the interfaces' methods by
// slot (IUnknown 0-2, IInspectable 3-5, then each interface's own). The toast
// is shown under the identity `aumid` registered in the user's hive.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windows/com_call.h"

namespace vesk::windows {

inline constexpr std::string_view kXmlDocumentClass = "Windows.Data.Xml.Dom.XmlDocument";
inline constexpr std::string_view kToastNotificationClass = "Windows.UI.Notifications.ToastNotification";
inline constexpr std::string_view kToastManagerClass = "Windows.UI.Notifications.ToastNotificationManager";
inline constexpr std::string_view kIidXmlDocument = "F7F3A506-1E87-42D6-BCFB-B8C809FA5494";
inline constexpr std::string_view kIidXmlDocumentIo = "6CD0E74E-EE65-4489-9EBF-CA43E87BA637";
inline constexpr std::string_view kIidToastNotificationFactory = "04124B20-82C6-4229-B109-FD9ED4662B53";
inline constexpr std::string_view kIidToastManagerStatics = "50AC103F-D235-4598-BBEF-98FE4D1A3AD4";

namespace slot {
inline constexpr std::size_t kXmlDocumentIoLoadXml = 6;
inline constexpr std::size_t kToastFactoryCreateToastNotification = 6;
inline constexpr std::size_t kToastManagerCreateToastNotifierWithId = 7;
inline constexpr std::size_t kToastNotifierShow = 6;
}  // namespace slot

// The toast's content: the title and, when not empty, the message as the
// two text lines of the generic template; with a target path, a click opens
// that file or folder (protocol activation of its file URI). Characters that
// XML 1.0 cannot hold are left out.
std::string toast_xml(std::string_view title, std::string_view message, const std::optional<std::string>& target_path);

// "file:///C:/dir/a%20b.mp4" for "C:\dir\a b.mp4", "file://server/share/x"
// for "\\server\share\x": backslashes as slashes, every byte outside
// letters, digits and "-._~/:" percent-encoded.
std::string file_uri(std::string_view windows_path);

// combase's functions as the toast uses them; HSTRINGs are opaque pointers.
struct WinRtCalls {
  HResult(VESK_COMCALL* ro_initialize)(std::int32_t type) = nullptr;
  void(VESK_COMCALL* ro_uninitialize)() = nullptr;
  HResult(VESK_COMCALL* create_string)(const char16_t* text, std::uint32_t length, void** string) = nullptr;
  HResult(VESK_COMCALL* delete_string)(void* string) = nullptr;
  HResult(VESK_COMCALL* activate_instance)(void* class_id, void** instance) = nullptr;
  HResult(VESK_COMCALL* get_activation_factory)(void* class_id, const Guid* iid, void** factory) = nullptr;
};

// Shows the toast; `calls` stands for combase (null: loaded by name). False
// at the first refusal (no Windows Runtime, no toast classes, a rejected
// XML, a refused identity) and always off Windows; never throws. Every
// object and string taken is released.
bool notify_windows_toast(std::string_view aumid, std::string_view title, std::string_view message,
                          const std::optional<std::string>& target_path, const WinRtCalls* calls = nullptr);

}  // namespace vesk::windows
