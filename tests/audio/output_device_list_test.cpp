// The list of output devices, from devices of the test's own and from what Wine registers.

#include <gmock/gmock.h>

#include <initializer_list>

#include "audio/devices/output_device_list.h"
#include "support/rig.h"
#include "support/sound_devices.h"

namespace tarvo {
namespace {

using testing::ElementsAre;
using testing::Optional;

// Dereferences each name unchecked, which holds only because every index below count() has one.
std::vector<std::wstring> Names(const OutputDeviceList& devices) {
  std::vector<std::wstring> names;
  for (int i = 0; i < devices.count(); ++i) names.push_back(*devices.GetOutputDeviceName(i));
  return names;
}

// A null filter gives GUID_NULL, so a comparison with a real class fails instead of crashing.
CLSID ClassOf(IBaseFilter* filter) {
  CLSID id = GUID_NULL;
  if (filter) filter->GetClassID(&id);
  return id;
}

// COM is entered and left once for each test. The locals of a test body are gone before the
// fixture's destructor runs, so filters are released before CoUninitialize.
class OutputDeviceListTest : public testing::Test {
 protected:
  OutputDeviceListTest() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~OutputDeviceListTest() override { CoUninitialize(); }
};

// A device whose factory yields null, for tests that need only names and flags or that want
// creation to fail.
OutputDeviceList::Device Unavailable(const wchar_t* name, bool asio = false) {
  return {.name = name, .is_asio = asio, .create = [] { return ComPtr<IBaseFilter>(); }};
}

TEST_F(OutputDeviceListTest, PutsTheDefaultDirectSoundDeviceFirstAndKeepsTheRestInOrder) {
  // The default DirectSound device moves from index 2 to 0 and pushes the two before it down by
  // one; Card B stays at 3 and the driver at 4.
  const OutputDeviceList devices({Unavailable(L"Card A"), Unavailable(L"Default WaveOut Device"),
                                  Unavailable(L"Default DirectSound Device"),
                                  Unavailable(L"Card B"), Unavailable(L"Driver", true)});
  EXPECT_THAT(Names(devices), ElementsAre(L"Default DirectSound Device", L"Card A",
                                          L"Default WaveOut Device", L"Card B", L"Driver"));
  EXPECT_FALSE(devices.IsASIOOutputDevice(0));
  EXPECT_TRUE(devices.IsASIOOutputDevice(4));
  EXPECT_EQ(devices.Find(L"Card B"), 3);
  // Find compares the whole name and minds its case.
  EXPECT_EQ(devices.Find(L"card b"), std::nullopt);
  EXPECT_EQ(devices.Find(L"Card"), std::nullopt);
}

TEST_F(OutputDeviceListTest, RefusesIndicesOutsideTheList) {
  const OutputDeviceList devices({Unavailable(L"Card A"), Unavailable(L"Card B", true)});
  // INT_MIN is written as a difference because 2147483648 does not fit an int literal. Index 2 is
  // the first one past this list of two.
  for (const int index : {-1, -2147483647 - 1, 2, 1000}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(devices.GetOutputDeviceName(index), std::nullopt);
    EXPECT_FALSE(devices.IsASIOOutputDevice(index));
    EXPECT_EQ(devices.CreateOutputDevice(index), nullptr);
  }
}

TEST_F(OutputDeviceListTest, ADeviceThatCannotBeCreatedGivesTheDefaultRenderer) {
  const OutputDeviceList devices({Unavailable(L"Card A"), Unavailable(L"Driver", true)});
  // These indices are valid, so a failed creation falls back to the DirectSound renderer; only an
  // index outside the list gives null.
  for (const int index : {0, 1}) {
    const ComPtr<IBaseFilter> renderer = devices.CreateOutputDevice(index);
    EXPECT_EQ(ClassOf(renderer.get()), CLSID_DSoundRender);
  }
}

TEST_F(OutputDeviceListTest, WithoutDevicesThereIsOneNamelessDefault) {
  // The vector's type is spelled out to choose the constructor that takes a list; the default
  // constructor would enumerate the system's devices.
  const OutputDeviceList devices(std::vector<OutputDeviceList::Device>{});
  EXPECT_EQ(devices.count(), 1);
  EXPECT_THAT(devices.GetOutputDeviceName(0), Optional(std::wstring()));
  EXPECT_FALSE(devices.IsASIOOutputDevice(0));
  EXPECT_EQ(ClassOf(devices.CreateOutputDevice(0).get()), CLSID_DSoundRender);
  EXPECT_EQ(devices.CreateOutputDevice(1), nullptr);
}

void SetRegistryText(HKEY root, const std::wstring& key, const wchar_t* name,
                     const std::wstring& value) {
  // The size is in bytes and includes the terminating null. An ASSERT that fails here leaves only
  // this helper, and the calling test runs on with the failure recorded.
  ASSERT_EQ(RegSetKeyValueW(root, key.c_str(), name, REG_SZ, value.c_str(),
                            (value.size() + 1) * sizeof(wchar_t)),
            ERROR_SUCCESS);
}

TEST_F(OutputDeviceListTest, ListsTheSystemsRenderersAndThenTheASIODrivers) {
  test::DiscardPrefixAfterTest();
  const std::wstring kClass = L"{5A1F3C2E-0D4B-4E8A-9B7C-112233445566}";
  // A null value name writes the key's default value, which is where COM looks for the server's
  // path.
  SetRegistryText(HKEY_CLASSES_ROOT, L"CLSID\\" + kClass + L"\\InprocServer32", nullptr,
                  L"C:\\no such driver.dll");
  SetRegistryText(HKEY_LOCAL_MACHINE, L"software\\asio\\long", L"clsid", kClass);
  SetRegistryText(HKEY_LOCAL_MACHINE, L"software\\asio\\long", L"description",
                  L"An ASIO driver with a rather long name");
  // This class has no entry under CLSID, so the list is expected to leave its driver out.
  SetRegistryText(HKEY_LOCAL_MACHINE, L"software\\asio\\unregistered", L"clsid",
                  L"{00000000-0D4B-4E8A-9B7C-112233445566}");

  const OutputDeviceList devices;
  const std::vector<std::wstring> names = Names(devices);
  // The four are the default device, the two speakers and the ASIO driver. It is an ASSERT because
  // front() and back() need a list that is not empty.
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names.front(), L"Default DirectSound Device");
  EXPECT_THAT(names, testing::Contains(test::DeviceName(test::Device::kSpeaker)));
  EXPECT_THAT(names, testing::Contains(test::DeviceName(test::Device::kSecondSpeaker)));
  // The description of 38 characters is cut to its first 28 and three dots, 31 in all.
  EXPECT_EQ(names.back(), L"An ASIO driver with a rather...");
  EXPECT_EQ(names.back().size(), 31u);
  EXPECT_TRUE(devices.IsASIOOutputDevice(devices.count() - 1));
  EXPECT_FALSE(devices.IsASIOOutputDevice(devices.count() - 2));

  // The ASIO renderer opens its driver only when it is connected.
  EXPECT_NE(devices.CreateOutputDevice(devices.count() - 1), nullptr);
  const int speaker = *devices.Find(test::DeviceName(test::Device::kSpeaker));
  EXPECT_NE(devices.CreateOutputDevice(speaker), nullptr);
}

}  // namespace
}  // namespace tarvo
