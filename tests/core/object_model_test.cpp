/*
 * Checks the COM base classes and the process-wide objects that live as long as a DLL's root
 * objects. Both and Root are minimal COM classes: the first counts its destructions, the second
 * keeps the singletons alive until its last instance is released. The tests follow reference
 * counts through plain and aggregated objects, the creation and teardown of singletons over two
 * cycles, the balance of COM initialisation per thread, and a race for the first instance.
 */
#include <gtest/gtest.h>
#include <uuids.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/at_exit.h"
#include "core/dll_root_obj.h"
#include "core/output_device_state.h"
#include "core/player_settings.h"
#include "core/singleton.h"
#include "core/unknown.h"

namespace tarvo {
namespace {

struct IFirst : IUnknown {
  static constexpr IID kIid = {1};
};
struct ISecond : IUnknown {
  static constexpr IID kIid = {2};
};

class Both : public Unknown<IFirst, ISecond> {
 public:
  Both(IUnknown* outer, int& destroyed) : Unknown(outer), destroyed_(destroyed) {}
  // Taking and releasing a reference during destruction brings the count back to where it was. If
  // that released the object again, it would be deleted twice, and destroyed_ would pass 1.
  ~Both() override {
    ++destroyed_;
    NonDelegatingAddRef();
    NonDelegatingRelease();
  }

 private:
  int& destroyed_;
};

class Root : public Extends<DllRootObj, IFirst> {
 public:
  Root() = default;
};

// CoGetApartmentType fails on a thread that has no apartment, so its success is the answer.
bool InApartment() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  return SUCCEEDED(CoGetApartmentType(&type, &qualifier));
}

TEST(Unknown, HasOneIdentityAndIsDestroyedOnce) {
  int destroyed = 0;
  ComPtr<IFirst> first = MakeCom<Both>(nullptr, destroyed);
  ComPtr<ISecond> second = first.As<ISecond>();
  ASSERT_TRUE(second);
  // COM requires the same IUnknown pointer from every interface of an object; comparing it is how
  // identity is tested.
  EXPECT_EQ(first.As<IUnknown>().get(), second.As<IUnknown>().get());
  EXPECT_EQ(first->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // Starts out non-null to show that a failed query clears it.
  void* out = &destroyed;
  EXPECT_EQ(first->QueryInterface(IID_IPersist, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  first.reset();
  EXPECT_EQ(destroyed, 0);
  second.reset();
  EXPECT_EQ(destroyed, 1);
}

TEST(Unknown, AggregatedInterfacesCountOnTheOuterObject) {
  int outer_destroyed = 0, inner_destroyed = 0;
  ComPtr<IFirst> outer = MakeCom<Both>(nullptr, outer_destroyed);
  // This is the inner object's own IUnknown, which counts on the inner object itself. Interfaces
  // queried from it count on the outer one instead.
  const ComPtr<IUnknown> inner = MakeInner<Both>(outer.get(), inner_destroyed);
  ComPtr<ISecond> interface_of_inner = inner.As<ISecond>();
  EXPECT_EQ(interface_of_inner.As<IUnknown>().get(), outer.As<IUnknown>().get());
  outer.reset();
  EXPECT_EQ(outer_destroyed, 0);
  interface_of_inner.reset();
  EXPECT_EQ(outer_destroyed, 1);
  // The outer object is gone, but inner still holds its own reference.
  EXPECT_EQ(inner_destroyed, 0);
}

std::string g_log;

template <char kName>
struct Logged {
  Logged() { g_log += kName; }
  ~Logged() { g_log += {'~', kName}; }
};

TEST(DllRootObj, TheLastOneRunsTheDeletersInReverseAndASecondCycleStartsFresh) {
  for (int cycle = 0; cycle < 2; ++cycle) {
    g_log.clear();
    ComPtr<Root> first = MakeCom<Root>(), second = MakeCom<Root>();
    Singleton<Logged<'a'>>::Get();
    Singleton<Logged<'b'>>::Get();
    Singleton<Logged<'a'>>::Get();
    // Registered last, so it runs first at teardown and creates a singleton while the deleters are
    // already running. That one must still be destroyed, and before the older ones: "c~c~b~a".
    base::AtExitManager::RegisterCallback([] { Singleton<Logged<'c'>>::Get(); });

    PlayerSettings& settings = PlayerSettings::Get();
    EXPECT_EQ(settings.GetBufferingDuration(), 40'000'000);
    EXPECT_EQ(settings.GetReadAheadDuration(), 10'000'000);
    EXPECT_FALSE(settings.GetProxy().enabled);
    EXPECT_EQ(settings.GetProxy().type, ProxySettings::kHttp);
    EXPECT_EQ(settings.GetProxy().address, L"");
    EXPECT_TRUE(settings.GetDataFolder().ends_with(L"\\TarVo8"));
    EXPECT_TRUE(settings.SetDataFolder(settings.GetDataFolder()));
    // The result is false, yet the folder is stored, as the next line shows.
    EXPECT_FALSE(settings.SetDataFolder(L"C:\\elsewhere"));
    EXPECT_EQ(settings.GetDataFolder(), L"C:\\elsewhere");
    settings.SetBufferingDuration(1);
    settings.SetReadAheadDuration(1);
    settings.SetProxy(L"proxy:1", ProxySettings::kSocks5, true);
    EXPECT_EQ(settings.GetProxyAddress(), L"proxy:1");

    OutputDeviceState& devices = OutputDeviceState::Get();
    EXPECT_EQ(devices.selected_device(), 0);
    EXPECT_EQ(devices.GetVideoRenderer().clsid, CLSID{});
    EXPECT_EQ(devices.GetVideoRenderer().mode, VideoRenderMode::kWindowed);
    devices.SetVideoRenderer(CLSID_VideoMixingRenderer9, 2);
    // The second call changes nothing: class and mode remain those of the first.
    devices.SetVideoRenderer(CLSID_VideoRenderer, 3);
    EXPECT_EQ(devices.GetVideoRenderer().clsid, CLSID_VideoMixingRenderer9);
    EXPECT_EQ(devices.GetVideoRenderer().mode, VideoRenderMode::kRenderless);
    devices.set_selected_device(2);

    // One root object is left, so nothing may be destroyed yet. Releasing the second runs the
    // deleters, and the next cycle must find the default settings again.
    first.reset();
    EXPECT_EQ(g_log, "ab");
    second.reset();
    EXPECT_EQ(g_log, "abc~c~b~a");
  }
}

TEST(DllRootObj, GivesBackOnlyItsOwnComInitialisation) {
  // A new thread starts without COM, whatever the test runner has initialised on its own.
  std::thread([] {
    ComPtr<Root> root = MakeCom<Root>();
    EXPECT_TRUE(InApartment());
    root.reset();
    EXPECT_FALSE(InApartment());

    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    MakeCom<Root>();
    EXPECT_TRUE(InApartment()) << "the host's multithreaded apartment was torn down";
    CoUninitialize();

    // The object is created on a thread that has ended by the time it is released here. The
    // release must not undo the initialisation this thread made for itself.
    std::thread([&] { root = MakeCom<Root>(); }).join();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    root.reset();
    EXPECT_TRUE(InApartment()) << "the apartment of the releasing thread was torn down";
    CoUninitialize();
  }).join();
}

TEST(Singleton, ThreadsThatRaceGetTheSameInstance) {
  static std::atomic<int> constructed = 0;
  struct Slow {
    Slow() {
      ++constructed;
      // Keeps the constructor busy long enough for the other threads to arrive while the instance
      // is half built.
      Sleep(20);
    }
  };
  const ComPtr<Root> root = MakeCom<Root>();
  Slow* seen[4] = {};
  {
    // The threads are joined at the end of this block, so each slot is filled before it is
    // compared.
    std::vector<std::jthread> threads;
    for (Slow*& slot : seen) threads.emplace_back([&slot] { slot = &Singleton<Slow>::Get(); });
  }
  EXPECT_EQ(constructed, 1);
  for (Slow* instance : seen) EXPECT_EQ(instance, &Singleton<Slow>::Get());
}

}  // namespace
}  // namespace tarvo
