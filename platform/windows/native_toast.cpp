/*
 * Writes a toast as XML and shows it through a table of Windows Runtime function pointers.
 * notify_windows_toast passes the XML to show, which enters an apartment, loads the XML into a
 * document object, has one factory make the toast from it and another make a notifier for the
 * identity, then gives the toast to the notifier. The first step that fails ends the chain with
 * false, and the local wrappers release what was taken up to then. Those wrappers hold the table
 * by reference, so it has to outlive the call.
 */
#include "platform/windows/native_toast.h"

#include <cstdio>
#include <exception>

#include "platform/windows/com_reference.h"
#include "platform/windows/system_library.h"
#include "platform/windows/utf16.h"

namespace vesk::windows {
namespace {

constexpr std::int32_t kRoInitMultithreaded = 1;

// XML 1.0 holds tab, line feed, carriage return and everything from U+0020;
// the other control characters are dropped, the five special ones escaped.
std::string xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Compared as unsigned: the bytes of a multi-byte character are 0x80 and up, and would be
    // negative, so dropped, where char is signed.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Percent, hash and question mark are outside this set, so a file name that holds them cannot be
// read as an escape, a fragment or a query.
bool uri_safe(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '-' ||
         byte == '.' || byte == '_' || byte == '~' || byte == '/' || byte == ':';
}

// A string of the Windows Runtime, deleted when it goes.
class RuntimeString {
 public:
  RuntimeString(const WinRtCalls& calls, std::string_view text) : calls_(calls) {
    std::u16string wide = to_utf16(text);
    // The length counts UTF-16 units, not the bytes of the argument. The runtime string is a copy,
    // so the wide buffer may go when the constructor ends.
    ok_ = calls_.create_string(wide.c_str(), static_cast<std::uint32_t>(wide.size()), &string_) == 0;
  }
  RuntimeString(const RuntimeString&) = delete;
  RuntimeString& operator=(const RuntimeString&) = delete;
  ~RuntimeString() {
    if (string_ != nullptr) calls_.delete_string(string_);
  }
  // An empty text succeeds with a null string, so success is kept apart from the pointer.
  bool ok() const { return ok_; }
  void* get() const { return string_; }

 private:
  const WinRtCalls& calls_;
  void* string_ = nullptr;
  bool ok_ = false;
};

// The thread's runtime apartment for the toast's calls; a thread already in
// another apartment keeps it.
class RuntimeApartment {
 public:
  explicit RuntimeApartment(const WinRtCalls& calls) : calls_(calls) {
    HResult hr = calls_.ro_initialize(kRoInitMultithreaded);
    entered_ = hr >= 0;  // S_OK or S_FALSE: balanced by RoUninitialize
  }
  RuntimeApartment(const RuntimeApartment&) = delete;
  RuntimeApartment& operator=(const RuntimeApartment&) = delete;
  ~RuntimeApartment() {
    // A thread in another kind of apartment got a negative code and took no entry; leaving here
    // would undo an entry that somebody else made.
    if (entered_) calls_.ro_uninitialize();
  }

 private:
  const WinRtCalls& calls_;
  bool entered_ = false;
};

bool query(void* object, std::string_view iid, ComReference& answer) {
  const Guid wanted = parse_guid(iid);
  HResult hr = com_call<HResult, const Guid*, void**>(object, slot::kQueryInterface, &wanted, answer.out());
  return hr == 0 && answer.get() != nullptr;
}

bool factory_of(const WinRtCalls& calls, std::string_view runtime_class, std::string_view iid, ComReference& factory) {
  RuntimeString name(calls, runtime_class);
  if (!name.ok()) return false;
  const Guid wanted = parse_guid(iid);
  return calls.get_activation_factory(name.get(), &wanted, factory.out()) == 0 && factory.get() != nullptr;
}

// The XML document of the toast, loaded; its IXmlDocument in `document`.
bool loaded_document(const WinRtCalls& calls, const std::string& xml, ComReference& document) {
  RuntimeString name(calls, kXmlDocumentClass);
  ComReference instance;
  if (!name.ok() || calls.activate_instance(name.get(), instance.out()) != 0 || instance.get() == nullptr) return false;
  ComReference io;
  // The new instance takes XML through its input/output interface, while the toast factory wants
  // IXmlDocument; both are views of one object, and the last query hands the caller its own
  // reference.
  if (!query(instance.get(), kIidXmlDocumentIo, io)) return false;
  RuntimeString text(calls, xml);
  if (!text.ok() || com_call<HResult, void*>(io.get(), slot::kXmlDocumentIoLoadXml, text.get()) != 0) return false;
  return query(instance.get(), kIidXmlDocument, document);
}

bool show(const WinRtCalls& calls, std::string_view aumid, const std::string& xml) {
  // Declared first so that it goes last: the objects and strings below are released while the
  // apartment still exists.
  RuntimeApartment apartment(calls);
  ComReference document;
  if (!loaded_document(calls, xml, document)) return false;
  ComReference factory;
  ComReference toast;
  if (!factory_of(calls, kToastNotificationClass, kIidToastNotificationFactory, factory)) return false;
  if (com_call<HResult, void*, void**>(factory.get(), slot::kToastFactoryCreateToastNotification, document.get(),
                                       toast.out()) != 0 ||
      toast.get() == nullptr) {
    return false;
  }
  ComReference manager;
  if (!factory_of(calls, kToastManagerClass, kIidToastManagerStatics, manager)) return false;
  RuntimeString id(calls, aumid);
  ComReference notifier;
  if (!id.ok() ||
      com_call<HResult, void*, void**>(manager.get(), slot::kToastManagerCreateToastNotifierWithId, id.get(),
                                       notifier.out()) != 0 ||
      notifier.get() == nullptr) {
    return false;
  }
  return com_call<HResult, void*>(notifier.get(), slot::kToastNotifierShow, toast.get()) == 0;
}

WinRtCalls combase_calls() {
  WinRtCalls calls;
  calls.ro_initialize = system_function<decltype(calls.ro_initialize)>("combase", "RoInitialize");
  calls.ro_uninitialize = system_function<decltype(calls.ro_uninitialize)>("combase", "RoUninitialize");
  calls.create_string = system_function<decltype(calls.create_string)>("combase", "WindowsCreateString");
  calls.delete_string = system_function<decltype(calls.delete_string)>("combase", "WindowsDeleteString");
  calls.activate_instance = system_function<decltype(calls.activate_instance)>("combase", "RoActivateInstance");
  calls.get_activation_factory =
      system_function<decltype(calls.get_activation_factory)>("combase", "RoGetActivationFactory");
  return calls;
}

}  // namespace

std::string file_uri(std::string_view windows_path) {
  std::string path(windows_path);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // Checked after the slashes were turned: a share already begins with the two slashes that
  // introduce the host, a drive path needs three to leave the host empty.
  std::string uri = path.rfind("//", 0) == 0 ? "file:" : "file:///";
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    if (uri_safe(byte)) {
      uri += c;
    } else {
      // Percent sign, two hex digits and the terminating zero; the byte goes in as unsigned, so
      // 0xC3 gives %C3 and not a sign-extended number.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned>(byte));
      uri += escaped;
    }
  }
  return uri;
}

std::string toast_xml(std::string_view title, std::string_view message, const std::optional<std::string>& target_path) {
  std::string xml = "<toast";
  if (target_path && !target_path->empty()) {
    xml += " activationType=\"protocol\" launch=\"" + xml_text(file_uri(*target_path)) + "\"";
  }
  xml += "><visual><binding template=\"ToastGeneric\"><text>" + xml_text(title) + "</text>";
  if (!message.empty()) xml += "<text>" + xml_text(message) + "</text>";
  xml += "</binding></visual></toast>";
  return xml;
}

bool notify_windows_toast(std::string_view aumid, std::string_view title, std::string_view message,
                          const std::optional<std::string>& target_path, const WinRtCalls* calls) {
  try {
    if (calls != nullptr) return show(*calls, aumid, toast_xml(title, message, target_path));
    // Filled at the first toast and shared by later ones. When a lookup throws, the static stays
    // unset, so the next toast tries again.
    static const WinRtCalls kCombase = combase_calls();
    return show(kCombase, aumid, toast_xml(title, message, target_path));
  } catch (const std::exception&) {
    return false;  // no Windows Runtime here (a missing function of combase)
  }
}

}  // namespace vesk::windows
