// The adapter listing over fake DXGI objects (their method tables at the
// slots the listing calls) and, under wine, over the system's DXGI.
#include "platform/windows/dxgi_adapters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "platform/windows/utf16.h"

namespace vesk::windows {
namespace {

// An adapter as the listing sees it through a COM pointer: the table pointer comes first, so the
// object's address reads as the address of its method table. The result fields choose what each
// method answers, and refs starts at 0 so that after a listing it shows any reference not given
// back, or given back twice (-1).
struct FakeAdapter {
  void* const* table = nullptr;
  int refs = 0;
  DxgiAdapterDesc1 desc{};
  HResult desc_result = 0;
  HResult support_result = 0;
  // Four 16-bit words packed into one number, the highest word first.
  std::int64_t version = 0;
  // The interface id of the latest CheckInterfaceSupport call, kept so that a test can check what
  // was asked for.
  Guid asked{};
};

struct FakeFactory {
  void* const* table = nullptr;
  int refs = 0;
  // A deque, because emplace_back leaves references to earlier elements valid: tests hold on to
  // one adapter while they add the next.
  std::deque<FakeAdapter> adapters;
  int fail_at = -1;  // EnumAdapters1 answers E_FAIL at this index
};

// The create function gets no context argument, so the factory it hands out and the code it
// answers travel through these globals. SetUp points them at the current test's factory again.
FakeFactory* the_factory = nullptr;
HResult create_result = 0;
Guid created_iid{};

constexpr HResult kEFail = static_cast<HResult>(0x80004005);

// Only counts down and frees nothing, so a test can still read the adapter after the listing has
// let go of it.
std::uint32_t VESK_COMCALL release_adapter(void* p) {
  return static_cast<std::uint32_t>(--static_cast<FakeAdapter*>(p)->refs);
}
std::uint32_t VESK_COMCALL release_factory(void* p) {
  return static_cast<std::uint32_t>(--static_cast<FakeFactory*>(p)->refs);
}
HResult VESK_COMCALL check_support(void* p, const Guid* iid, std::int64_t* version) {
  auto* adapter = static_cast<FakeAdapter*>(p);
  adapter->asked = *iid;
  // A refusal leaves the caller's version untouched.
  if (adapter->support_result == 0) *version = adapter->version;
  return adapter->support_result;
}
HResult VESK_COMCALL get_desc1(void* p, DxgiAdapterDesc1* desc) {
  auto* adapter = static_cast<FakeAdapter*>(p);
  if (adapter->desc_result == 0) *desc = adapter->desc;
  return adapter->desc_result;
}
HResult VESK_COMCALL enum_adapters1(void* p, std::uint32_t index, void** out) {
  auto* factory = static_cast<FakeFactory*>(p);
  *out = nullptr;
  // Checked before the end of the list. With fail_at 1, index 0 is still handed out first, so the
  // error comes after the listing has already received one adapter.
  if (static_cast<int>(index) == factory->fail_at) return kEFail;
  // The code that marks the end of the enumeration rather than a failure: with two adapters, index
  // 2 gets it.
  if (index >= factory->adapters.size()) return kDxgiErrorNotFound;
  FakeAdapter& adapter = factory->adapters[index];
  // The reference handed to the caller, who has to release it.
  ++adapter.refs;
  *out = &adapter;
  return 0;
}
HResult VESK_COMCALL unexpected(void*) {
  ADD_FAILURE() << "a slot the listing does not use was called";
  return kEFail;
}

// Turns functions of different signatures into the one pointer type a method table holds.
template <typename F>
void* method(F f) {
  return reinterpret_cast<void*>(f);
}

// A method table whose slots the listing does not use record a failure.
void fill_table(void** table, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) table[i] = method(&unexpected);
}

// One static table serves every adapter. It is filled with the failing method first and the used
// slots are set afterwards; the other order would overwrite them.
void* const* adapter_table() {
  static void* table[16];
  fill_table(table, 16);
  table[slot::kRelease] = method(&release_adapter);
  table[slot::kAdapterCheckInterfaceSupport] = method(&check_support);
  table[slot::kAdapter1GetDesc1] = method(&get_desc1);
  return table;
}
void* const* factory_table() {
  static void* table[16];
  fill_table(table, 16);
  table[slot::kRelease] = method(&release_factory);
  table[slot::kFactory1EnumAdapters1] = method(&enum_adapters1);
  return table;
}

HResult VESK_COMCALL fake_create(const Guid* iid, void** factory) {
  // Recorded before the result is looked at, so the requested id is known even when creation is
  // refused.
  created_iid = *iid;
  *factory = nullptr;
  // A refusal takes no reference and leaves the out pointer null, so expect_released holds in that
  // case too.
  if (create_result != 0) return create_result;
  ++the_factory->refs;
  *factory = the_factory;
  return 0;
}

FakeAdapter& add_adapter(FakeFactory& factory, const std::string& name, std::uint32_t vendor, std::uint32_t device,
                         std::uint32_t flags) {
  // The reference returned at the end lets a test set the version or a failing result after the
  // adapter has been added.
  FakeAdapter& adapter = factory.adapters.emplace_back();
  adapter.table = adapter_table();
  std::u16string wide = to_utf16(name);
  // Copies no terminator: desc starts zeroed, so the units after the name end it. The name must
  // therefore be shorter than the description array.
  std::memcpy(adapter.desc.description, wide.data(), wide.size() * sizeof(char16_t));
  adapter.desc.vendor_id = vendor;
  adapter.desc.device_id = device;
  adapter.desc.flags = flags;
  adapter.desc.dedicated_video_memory = 8ULL << 30;
  return adapter;
}

class DxgiListing : public ::testing::Test {
 protected:
  // Runs before each test. The fixture, and with it the factory's count and adapter list, is new
  // every time, but the globals outlive it and have to be set again.
  void SetUp() override {
    factory_.table = factory_table();
    the_factory = &factory_;
    create_result = 0;
  }
  // Every reference the listing took was given back.
  void expect_released() const {
    EXPECT_EQ(factory_.refs, 0);
    for (const FakeAdapter& adapter : factory_.adapters) EXPECT_EQ(adapter.refs, 0);
  }
  FakeFactory factory_;
};

TEST_F(DxgiListing, ListsEveryAdapterInOrderWithItsDriverVersion) {
  FakeAdapter& nvidia = add_adapter(factory_, "  NVIDIA GeForce RTX 4070 ", 0x10DE, 0x2786, 0);
  // The words 31, 0, 15 and 3623 from the top down, expected below as "31.0.15.3623".
  nvidia.version = static_cast<std::int64_t>(31ULL << 48 | 0ULL << 32 | 15ULL << 16 | 3623ULL);
  FakeAdapter& basic = add_adapter(factory_, "Microsoft Basic Render Driver", 0x1414, 0x8C, 2);
  basic.support_result = static_cast<HResult>(0x887A0004);  // DXGI_ERROR_UNSUPPORTED
  // The words are 0x001F, 0x0065, 0x0F00 and 0x0DAD, which read 31.101.3840.3501. The two bytes C2
  // AE are one character outside ASCII, so the name also checks the way to UTF-16 and back.
  add_adapter(factory_, "Intel\xC2\xAE UHD Graphics 770", 0x8086, 0x4680, 0).version = 0x001F00650F000DADLL;

  std::vector<DxgiAdapter> adapters = list_dxgi_adapters(&fake_create);
  ASSERT_EQ(adapters.size(), 3U);
  // The spaces around the name are kept as the adapter reports them.
  EXPECT_EQ(adapters[0].name, "  NVIDIA GeForce RTX 4070 ");
  EXPECT_EQ(adapters[0].vendor_id, 0x10DEU);
  EXPECT_EQ(adapters[0].device_id, 0x2786U);
  EXPECT_EQ(adapters[0].flags, 0U);
  EXPECT_EQ(adapters[0].driver, "31.0.15.3623");
  EXPECT_EQ(adapters[1].name, "Microsoft Basic Render Driver");
  EXPECT_EQ(adapters[1].flags, 2U);
  EXPECT_EQ(adapters[1].driver, "");  // refused: no version
  EXPECT_EQ(adapters[2].name, "Intel\xC2\xAE UHD Graphics 770");
  EXPECT_EQ(adapters[2].driver, "31.101.3840.3501");

  const Guid factory1 = parse_guid(kIidDxgiFactory1);
  EXPECT_EQ(std::memcmp(&created_iid, &factory1, sizeof(Guid)), 0);
  const Guid device = parse_guid(kIidDxgiDevice);
  EXPECT_EQ(std::memcmp(&nvidia.asked, &device, sizeof(Guid)), 0);
  expect_released();
}

TEST_F(DxgiListing, NoAdapterGivesAnEmptyList) {
  EXPECT_TRUE(list_dxgi_adapters(&fake_create).empty());
  expect_released();
}

TEST_F(DxgiListing, ARefusalIsAnErrorWithTheCallAndItsCode) {
  struct Case {
    HResult create;
    int fail_at;
    HResult desc;
    const char* message;
  };
  // One row for each call that can refuse: the factory's creation, the enumeration at the second
  // adapter, and the second adapter's description. A fail_at of -1 means the enumeration does not
  // fail.
  const Case cases[] = {
      {static_cast<HResult>(0x887A0004), -1, 0, "CreateDXGIFactory1 : 0x887A0004"},
      {0, 1, 0, "EnumAdapters1 : 0x80004005"},
      {0, -1, kEFail, "GetDesc1 : 0x80004005"},
  };
  for (const Case& c : cases) {
    // Starts each case with fresh adapters whose counts are 0 and whose results are the defaults.
    factory_.adapters.clear();
    add_adapter(factory_, "First", 0x1002, 0x744C, 0);
    add_adapter(factory_, "Second", 0x8086, 0x4680, 0).desc_result = c.desc;
    factory_.fail_at = c.fail_at;
    create_result = c.create;
    try {
      list_dxgi_adapters(&fake_create);
      // Reached only if the listing returned normally.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const OsError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    // An error must not cost a reference: in the last case both adapters have been handed out when
    // GetDesc1 refuses the second.
    expect_released();
  }
}

TEST(DriverVersionText, FourWordsHighestFirst) {
  EXPECT_EQ(driver_version_text(0), "0.0.0.0");
  // 0x001F is 31, 0x000F is 15 and 0x0E27 is 3623.
  EXPECT_EQ(driver_version_text(0x001F000F0E270000LL), "31.15.3623.0");
  // The top bit makes this number negative; the highest word must still read 65535, not -1.
  EXPECT_EQ(driver_version_text(static_cast<std::int64_t>(0xFFFF000100020003ULL)), "65535.1.2.3");
}

TEST(SystemDxgi, ListsWellFormedAdaptersOrSaysWhyNot) {
  try {
    for (const DxgiAdapter& adapter : list_dxgi_adapters()) {
      // The name ends at its terminator instead of carrying the rest of the fixed array.
      EXPECT_EQ(adapter.name.find('\0'), std::string::npos);
      // Either no version at all or four words, which have three dots between them.
      EXPECT_TRUE(adapter.driver.empty() || std::count(adapter.driver.begin(), adapter.driver.end(), '.') == 3);
    }
  } catch (const OsError& error) {
#if defined(_WIN32)
    // Under wine without a display DXGI has no adapter to offer.
    EXPECT_EQ(std::string(error.what()).rfind("CreateDXGIFactory1 : 0x", 0), 0U) << error.what();
#else
    EXPECT_STREQ(error.what(), "dxgi.CreateDXGIFactory1 exists only on Windows");
#endif
  }
}

}  // namespace
}  // namespace vesk::windows
