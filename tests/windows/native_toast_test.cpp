// Native toasts: the XML and file links, the Windows Runtime calls over fake
// objects (their method tables at the slots the toast calls) and, under wine,
// the real combase.
#include "platform/windows/native_toast.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>

#include "platform/windows/utf16.h"

namespace vesk::windows {
namespace {

// The fake half of these tests replaces the Windows Runtime with kFakeCalls, whose functions hand
// out FakeObjects kept in the FakeRuntime that the global runtime points to. The fakes share one
// method table, so slot 6 finds its behaviour from the object's name. A test sets the failure
// switches, points runtime at its own FakeRuntime, calls notify_windows_toast and then compares
// the recorded texts, names and reference counts. The remaining tests check toast_xml and file_uri
// as text, and one calls notify_windows_toast without a table.
constexpr HResult kClassNotRegistered = static_cast<HResult>(0x80040154);
constexpr HResult kNoInterface = static_cast<HResult>(0x80004002);
constexpr HResult kChangedMode = static_cast<HResult>(0x80010106);
constexpr HResult kXmlRejected = static_cast<HResult>(0xC00CE556);

struct FakeRuntime;

// Stands for a COM object. The table pointer has to stay the first member, because a COM caller
// reads the method table from the first word of the object. refs starts at 1, the reference that
// belongs to whoever receives the new object.
struct FakeObject {
  void* const* table = nullptr;
  FakeRuntime* runtime = nullptr;
  std::string name;
  int refs = 1;
  // The pointers are not owned here; the objects live in the runtime's deque.
  std::map<std::string, FakeObject*> answers;  // QueryInterface by IID text
};

// What the toast's calls meet, and what they did.
struct FakeRuntime {
  // A deque does not move its elements on emplace_back, so the raw pointers handed to the toast
  // stay valid as more objects are made. The strings below need the same, since a string handle is
  // the address of its element.
  std::deque<FakeObject> objects;
  std::deque<std::u16string> strings;
  int strings_deleted = 0;
  int uninitialized = 0;
  HResult initialize_result = 0;
  bool xml_class = true;
  bool toast_class = true;
  bool manager_class = true;
  HResult load_result = 0;
  HResult notifier_result = 0;
  HResult show_result = 0;
  std::string loaded_xml;
  std::string notifier_id;
  std::string toast_made_from;
  std::string shown;

  FakeObject* make(void* const* table, const std::string& name) {
    FakeObject& object = objects.emplace_back();
    object.table = table;
    object.runtime = this;
    object.name = name;
    return &object;
  }
  // Compares addresses without reading through p, so null or an unknown pointer gives "?" and a
  // failed expectation instead of a crash.
  std::string name_of(const void* p) const {
    for (const FakeObject& o : objects) {
      if (&o == p) return o.name;
    }
    return "?";
  }
  // Works because nothing is erased during a test: a leaked object shows a count above 0 and one
  // released too often a count below 0. Strings are compared by number, one deletion for each
  // creation.
  void expect_all_released() const {
    for (const FakeObject& o : objects) EXPECT_EQ(o.refs, 0) << o.name;
    EXPECT_EQ(strings_deleted, static_cast<int>(strings.size()));
  }
};

// The flat runtime functions receive no object that could lead them to their fake, so they use
// this pointer. It must be set before kFakeCalls is used.
FakeRuntime* runtime = nullptr;

FakeObject* self(void* p) { return static_cast<FakeObject*>(p); }
std::string text_of(void* string) { return from_utf16(static_cast<std::u16string*>(string)->c_str(), 4096); }

// Gives 36 characters plus the terminator, which fills the 37 bytes. The hex digits are upper
// case, so the keys in answers and the expected IIDs must be too.
std::string guid_text(const Guid& g) {
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

HResult VESK_COMCALL query_interface(void* p, const Guid* iid, void** out) {
  auto found = self(p)->answers.find(guid_text(*iid));
  *out = nullptr;
  if (found == self(p)->answers.end()) return kNoInterface;
  // The new reference counts on the object found, not on the one asked, so the caller has to
  // release both.
  ++found->second->refs;
  *out = found->second;
  return 0;
}
std::uint32_t VESK_COMCALL add_ref(void* p) { return static_cast<std::uint32_t>(++self(p)->refs); }
// Lowers the count without destroying the object at zero, so expect_all_released can still read
// it.
std::uint32_t VESK_COMCALL release(void* p) { return static_cast<std::uint32_t>(--self(p)->refs); }
HResult VESK_COMCALL load_xml(void* p, void* text) {
  // Recorded before the result is given, so the text is there even when the load is refused.
  self(p)->runtime->loaded_xml = text_of(text);
  return self(p)->runtime->load_result;
}
HResult VESK_COMCALL create_toast(void* p, void* document, void** toast) {
  FakeRuntime* r = self(p)->runtime;
  r->toast_made_from = r->name_of(document);
  *toast = r->make(self(p)->table, "toast");
  return 0;
}
HResult VESK_COMCALL create_notifier(void* p, void* id, void** notifier) {
  FakeRuntime* r = self(p)->runtime;
  r->notifier_id = text_of(id);
  *notifier = nullptr;
  // A refusal leaves the notifier null and makes no object, so there is nothing extra for the
  // caller to release.
  if (r->notifier_result != 0) return r->notifier_result;
  *notifier = r->make(self(p)->table, "notifier");
  return 0;
}
HResult VESK_COMCALL show_toast(void* p, void* toast) {
  // The notifier's table: slot 6 is Show; a manager answers at slot 7.
  FakeRuntime* r = self(p)->runtime;
  if (self(p)->name == "toast-factory") return create_toast(p, toast, nullptr);
  r->shown = r->name_of(toast);
  return r->show_result;
}

template <typename F>
void* method(F f) {
  return reinterpret_cast<void*>(f);
}

// One table for every fake: IUnknown, then LoadXml / CreateToastNotification
// / Show at 6 (told apart by the object) and CreateToastNotifierWithId at 7.
HResult VESK_COMCALL slot6(void* p, void* a, void** b) {
  const std::string& name = self(p)->name;
  // LoadXml and Show take one argument after the object, so b has no meaning for them; it is
  // passed on to CreateToastNotification alone, which returns its toast through it.
  if (name == "xml-io") return load_xml(p, a);
  if (name == "toast-factory") return create_toast(p, a, b);
  if (name == "notifier") return show_toast(p, a);
  ADD_FAILURE() << "slot 6 of " << name;
  return -1;
}
void* const* table() {
  // Slots 3 to 5 belong to IInspectable and stay null, so a toast that called one of them would
  // crash the test. The array is static because the fakes keep a pointer to it.
  static void* methods[8] = {
      method(&query_interface), method(&add_ref),        method(&release), nullptr, nullptr, nullptr,
      method(&slot6),           method(&create_notifier)};
  return methods;
}

HResult VESK_COMCALL ro_initialize(std::int32_t type) {
  EXPECT_EQ(type, 1);
  return runtime->initialize_result;
}
void VESK_COMCALL ro_uninitialize() { ++runtime->uninitialized; }
// Copies exactly length units, so the text need not end in a zero. The handle is the address of
// the copy, which text_of later casts back.
HResult VESK_COMCALL create_string(const char16_t* text, std::uint32_t length, void** string) {
  *string = &runtime->strings.emplace_back(text, length);
  return 0;
}
HResult VESK_COMCALL delete_string(void*) {
  // Counts the call and keeps the text.
  ++runtime->strings_deleted;
  return 0;
}
HResult VESK_COMCALL activate_instance(void* class_id, void** instance) {
  *instance = nullptr;
  if (text_of(class_id) != "Windows.Data.Xml.Dom.XmlDocument" || !runtime->xml_class) return kClassNotRegistered;
  FakeObject* document = runtime->make(table(), "xml-instance");
  document->answers["6CD0E74E-EE65-4489-9EBF-CA43E87BA637"] = runtime->make(table(), "xml-io");
  document->answers["F7F3A506-1E87-42D6-BCFB-B8C809FA5494"] = runtime->make(table(), "xml-document");
  // make gave these two a reference that nobody holds. From 0, a QueryInterface takes the count to
  // 1 and the matching release brings it back to 0; left at 1 they would look leaked.
  for (auto& [iid, object] : document->answers) object->refs = 0;  // held by the instance only
  *instance = document;
  return 0;
}
HResult VESK_COMCALL get_activation_factory(void* class_id, const Guid* iid, void** factory) {
  const std::string name = text_of(class_id);
  *factory = nullptr;
  if (name == "Windows.UI.Notifications.ToastNotification" && runtime->toast_class) {
    // A wrong IID fails the test but still gets the factory, so the rest of the run can be
    // checked.
    EXPECT_EQ(guid_text(*iid), "04124B20-82C6-4229-B109-FD9ED4662B53");
    *factory = runtime->make(table(), "toast-factory");
    return 0;
  }
  if (name == "Windows.UI.Notifications.ToastNotificationManager" && runtime->manager_class) {
    EXPECT_EQ(guid_text(*iid), "50AC103F-D235-4598-BBEF-98FE4D1A3AD4");
    *factory = runtime->make(table(), "manager");
    return 0;
  }
  return kClassNotRegistered;
}

// The entries are positional and must follow the member order of WinRtCalls.
const WinRtCalls kFakeCalls{&ro_initialize, &ro_uninitialize,   &create_string,
                            &delete_string, &activate_instance, &get_activation_factory};

TEST(NativeToast, ShowsTheToastUnderTheIdentityAndReleasesEverything) {
  FakeRuntime fake;
  runtime = &fake;
  EXPECT_TRUE(
      notify_windows_toast("Vesk.App", "Vesk", "Download finished", std::string("C:\\Videos\\a.mp4"), &kFakeCalls));
  EXPECT_EQ(fake.loaded_xml, toast_xml("Vesk", "Download finished", std::string("C:\\Videos\\a.mp4")));
  // The toast has to be made from the interface that QueryInterface returned, not from the
  // activated instance, which is named "xml-instance".
  EXPECT_EQ(fake.toast_made_from, "xml-document");
  EXPECT_EQ(fake.notifier_id, "Vesk.App");
  EXPECT_EQ(fake.shown, "toast");
  EXPECT_EQ(fake.uninitialized, 1);
  fake.expect_all_released();
}

// One way to disturb the runtime, with the answer expected from notify_windows_toast. arrange is a
// plain function pointer, so its lambdas cannot capture.
struct FailureCase {
  const char* what;
  void (*arrange)(FakeRuntime&);
  bool shown;
};

TEST(NativeToast, EachRefusalAnswersFalseAndReleasesWhatWasTaken) {
  const FailureCase cases[] = {
      {"no XML class", [](FakeRuntime& r) { r.xml_class = false; }, false},
      {"XML rejected", [](FakeRuntime& r) { r.load_result = kXmlRejected; }, false},
      {"no toast class", [](FakeRuntime& r) { r.toast_class = false; }, false},
      {"no manager class", [](FakeRuntime& r) { r.manager_class = false; }, false},
      {"identity refused", [](FakeRuntime& r) { r.notifier_result = static_cast<HResult>(0x80070490); }, false},
      {"show refused", [](FakeRuntime& r) { r.show_result = static_cast<HResult>(0x80070005); }, false},
      {"thread in another apartment", [](FakeRuntime& r) { r.initialize_result = kChangedMode; }, true},
  };
  for (const FailureCase& c : cases) {
    // A fresh fake for each case keeps switches and counts from carrying over.
    FakeRuntime fake;
    runtime = &fake;
    c.arrange(fake);
    EXPECT_EQ(notify_windows_toast("Vesk.App", "Vesk", "", std::nullopt, &kFakeCalls), c.shown) << c.what;
    // Only a successful initialize may be balanced by an uninitialize. kChangedMode is negative,
    // so 0 calls are expected there although the toast is still shown; the other cases expect 1.
    EXPECT_EQ(fake.uninitialized, fake.initialize_result >= 0 ? 1 : 0) << c.what;
    fake.expect_all_released();
  }
}

TEST(NativeToast, XmlEscapesTheTextsAndLinksTheTarget) {
  struct Case {
    const char* title;
    const char* message;
    std::optional<std::string> target;
    const char* xml;
  };
  // The cases cover an empty message, which adds no text element, a control character that is
  // dropped while a tab stays, and an empty target, which counts as no target. In the link "&"
  // becomes %26 and the two UTF-8 bytes of the accented letter become %C3%A9.
  const Case cases[] = {
      {"Vesk", "", std::nullopt,
       "<toast><visual><binding template=\"ToastGeneric\"><text>Vesk</text></binding></visual></toast>"},
      {"A <b> & \"c\" 'd'", "line\x01two\tend", std::nullopt,
       "<toast><visual><binding template=\"ToastGeneric\"><text>A &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;</text>"
       "<text>linetwo\tend</text></binding></visual></toast>"},
      {"Vesk", "Saved", std::string("C:\\My Videos\\R&B \xC3\xA9.mp4"),
       "<toast activationType=\"protocol\" launch=\"file:///C:/My%20Videos/R%26B%20%C3%A9.mp4\"><visual>"
       "<binding template=\"ToastGeneric\"><text>Vesk</text><text>Saved</text></binding></visual></toast>"},
      {"Vesk", "", std::string(""),
       "<toast><visual><binding template=\"ToastGeneric\"><text>Vesk</text></binding></visual></toast>"},
  };
  for (const Case& c : cases) EXPECT_EQ(toast_xml(c.title, c.message, c.target), c.xml);
}

TEST(NativeToast, FileUris) {
  EXPECT_EQ(file_uri("C:\\dir\\a b.mp4"), "file:///C:/dir/a%20b.mp4");
  // A share's server takes the host position, so two slashes follow "file:" where a drive path has
  // three.
  EXPECT_EQ(file_uri("\\\\server\\share\\x#1.mkv"), "file://server/share/x%231.mkv");
  // The percent sign is escaped as well, so "100%" becomes "100%25" and is not read as the start
  // of an escape.
  EXPECT_EQ(file_uri("D:\\100%\\\"q\"?"), "file:///D:/100%25/%22q%22%3F");
}

TEST(NativeToast, TheSystemsRuntimeWithoutToastClassesAnswersFalse) {
  // Neither Linux nor wine has the toast classes.
  EXPECT_FALSE(notify_windows_toast("Vesk.WindowsLayerTest", "Vesk", "test", std::nullopt));
}

}  // namespace
}  // namespace vesk::windows
