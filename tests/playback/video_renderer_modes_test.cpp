// How a video renderer is set up for each way of drawing, judged on stand-ins for the mixing
// renderer 7 and its system presenter, which Wine does not have.
#include <gmock/gmock.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/unknown.h"
#include "filter_base/base_filter.h"
#include "filter_base/system_iids.h"
#include "playback/graph/video_renderer_candidates.h"

namespace tarvo {
namespace {

using testing::ElementsAre;

// The class id under which a test registers its own factory, so that creating the system's
// presenter by this id yields the Presenter below.
constexpr CLSID kVmr7Presenter = {
    0x99D54F63, 0x1A69, 0x41AE, {0xAA, 0x4D, 0xC9, 0x76, 0xEB, 0x3F, 0x07, 0x13}};

// One journal for the renderer and the presenter together, so that the order of calls between the
// two objects can be checked and not only the order within each.
std::vector<std::string> g_calls;

// Lower-case digits without prefix or leading zeros, so a user id passed as a pointer reads as
// plain "acdcacdc".
std::string Hex(const void* value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(value)));
  return text;
}

// The system's presenter: notes what it is told.
class Presenter : public Unknown<IVMRSurfaceAllocator, IVMRWindowlessControl> {
 public:
  Presenter() { g_calls.push_back("presenter"); }

  STDMETHODIMP AllocateSurface(DWORD_PTR, VMRALLOCATIONINFO*, DWORD*,
                               LPDIRECTDRAWSURFACE7*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP FreeSurface(DWORD_PTR) override { return E_NOTIMPL; }
  STDMETHODIMP PrepareSurface(DWORD_PTR, LPDIRECTDRAWSURFACE7, DWORD) override { return E_NOTIMPL; }
  // Notes the pointer without keeping a reference. The renderer holds the presenter, so a
  // reference back would keep both alive.
  STDMETHODIMP AdviseNotify(IVMRSurfaceAllocatorNotify* notify) override {
    g_calls.push_back("notify " + Hex(notify));
    return S_OK;
  }

  STDMETHODIMP GetNativeVideoSize(LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetMinIdealVideoSize(LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetMaxIdealVideoSize(LONG*, LONG*) override { return E_NOTIMPL; }
  // A source rectangle would put "source, " in front of the entry. The plain "position 0 0 320
  // 200" that the test expects therefore also says that none was passed.
  STDMETHODIMP SetVideoPosition(const LPRECT source, const LPRECT destination) override {
    if (!destination) return E_POINTER;
    g_calls.push_back(std::string(source ? "source, " : "") + "position " +
                      std::to_string(destination->left) + " " + std::to_string(destination->top) +
                      " " + std::to_string(destination->right) + " " +
                      std::to_string(destination->bottom));
    return S_OK;
  }
  STDMETHODIMP GetVideoPosition(LPRECT, LPRECT) override { return E_NOTIMPL; }
  STDMETHODIMP GetAspectRatioMode(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP SetAspectRatioMode(DWORD mode) override {
    g_calls.push_back("aspect " + std::to_string(mode));
    return S_OK;
  }
  STDMETHODIMP SetVideoClippingWindow(HWND window) override {
    g_calls.push_back("clip " + Hex(window));
    return S_OK;
  }
  STDMETHODIMP RepaintVideo(HWND, HDC) override { return E_NOTIMPL; }
  STDMETHODIMP DisplayModeChanged() override { return E_NOTIMPL; }
  STDMETHODIMP GetCurrentImage(BYTE**) override { return E_NOTIMPL; }
  STDMETHODIMP SetBorderColor(COLORREF) override { return E_NOTIMPL; }
  STDMETHODIMP GetBorderColor(COLORREF*) override { return E_NOTIMPL; }
  STDMETHODIMP SetColorKey(COLORREF) override { return E_NOTIMPL; }
  STDMETHODIMP GetColorKey(COLORREF*) override { return E_NOTIMPL; }
};

// Lives on the test's stack, so it must never delete itself: the reference counts are constants,
// and QueryInterface hands out `this` without counting.
class PresenterFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    *out = iid == IID_IUnknown || iid == IID_IClassFactory ? this : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    // The temporary pointer owns the new object until the end of the statement. QueryInterface
    // adds the caller's reference before that one goes; for an interface it does not have, the
    // object is destroyed again.
    return MakeCom<Presenter>()->QueryInterface(iid, out);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// The mixing renderer 7's configuration, or none at all, as the legacy renderer has.
class Renderer7
    : public Extends<base_classes_port::BaseFilter, IVMRFilterConfig, IVMRSurfaceAllocatorNotify> {
 public:
  Renderer7() : Extends(GUID_NULL) {}

  // The tests configure the renderer without connecting it, so it needs no pins.
  int GetPinCount() override { return 0; }
  base_classes_port::BasePin* GetPin(int) override { return nullptr; }

  STDMETHODIMP SetImageCompositor(IVMRImageCompositor*) override { return E_NOTIMPL; }
  STDMETHODIMP SetNumberOfStreams(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetNumberOfStreams(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP SetRenderingPrefs(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetRenderingPrefs(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP SetRenderingMode(DWORD mode) override {
    g_calls.push_back("mode " + std::to_string(mode));
    return S_OK;
  }
  STDMETHODIMP GetRenderingMode(DWORD*) override { return E_NOTIMPL; }

  STDMETHODIMP AdviseSurfaceAllocator(DWORD_PTR id, IVMRSurfaceAllocator* allocator) override {
    // The id is an integer, cast to a pointer only to be written by Hex.
    g_calls.push_back("allocator " + Hex(reinterpret_cast<void*>(id)));
    advised = allocator;
    return S_OK;
  }
  STDMETHODIMP SetDDrawDevice(LPDIRECTDRAW7, HMONITOR) override { return E_NOTIMPL; }
  STDMETHODIMP ChangeDDrawDevice(LPDIRECTDRAW7, HMONITOR) override { return E_NOTIMPL; }
  STDMETHODIMP RestoreDDrawSurfaces() override { return E_NOTIMPL; }
  STDMETHODIMP NotifyEvent(LONG, LONG_PTR, LONG_PTR) override { return E_NOTIMPL; }
  STDMETHODIMP SetBorderColor(COLORREF) override { return E_NOTIMPL; }

  // Empty until AdviseSurfaceAllocator is called. It keeps the presenter alive after the
  // configuration returns, so the test can ask it for its other interface.
  ComPtr<IVMRSurfaceAllocator> advised;
};

// Adds no interface to the base filter, so a query for IVMRFilterConfig fails as it does on a
// renderer that has no modes.
class Legacy : public base_classes_port::BaseFilter {
 public:
  int GetPinCount() override { return 0; }
  base_classes_port::BasePin* GetPin(int) override { return nullptr; }
};

class VideoRendererModesTest : public testing::Test {
 protected:
  VideoRendererModesTest() {
    EXPECT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    // A popup without a border has a client area as large as the window, hence the position 0 0
    // 320 200 in the journal.
    window_ = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 320, 200, nullptr, nullptr,
                              nullptr, nullptr);
    // The journal is global and still holds the calls of the test before.
    g_calls.clear();
  }
  ~VideoRendererModesTest() override {
    DestroyWindow(window_);
    CoUninitialize();
  }

  HWND window_ = nullptr;
};

// Renderless, the renderer 7 gets the system's presenter, which is placed in the window as the
// windowless renderer would be, then the two are introduced under the presenter's user id.
TEST_F(VideoRendererModesTest, TheMixingRenderer7DrawsRenderlessThroughTheSystemsPresenter) {
  PresenterFactory factory;
  DWORD cookie = 0;
  // Registered for this process only, and for multiple use so that one registration can serve more
  // than one creation. It has to be revoked before `factory` leaves the stack.
  ASSERT_HRESULT_SUCCEEDED(CoRegisterClassObject(kVmr7Presenter, &factory, CLSCTX_INPROC_SERVER,
                                                 REGCLS_MULTIPLEUSE, &cookie));
  const auto renderer = MakeCom<Renderer7>();
  // EXPECT and not ASSERT: a failure here must not skip the revocation below, which would leave
  // COM with a pointer to a dead factory.
  EXPECT_EQ(ConfigureVideoRenderer(renderer.get(), window_, VideoRenderMode::kRenderless), S_OK);
  CoRevokeClassObject(cookie);

  // Queried from the renderer because the address of this interface can differ from the filter's
  // own, and the presenter is told the interface's address.
  const auto notify = base::Query<IVMRSurfaceAllocatorNotify>(renderer.get());
  // Mode 4 is VMRMode_Renderless. The presenter has its window, aspect mode and position before
  // either object learns of the other, so the first frame cannot meet an unplaced presenter.
  EXPECT_THAT(g_calls, ElementsAre("mode 4", "presenter", "clip " + Hex(window_), "aspect 1",
                                   "position 0 0 320 200", "notify " + Hex(notify.get()),
                                   "allocator acdcacdc"));
  // ASSERT, since the next line dereferences the pointer.
  ASSERT_TRUE(renderer->advised);
  EXPECT_TRUE(base::Query<IVMRWindowlessControl>(renderer->advised.get()));
}

// Without that presenter the renderless renderer 7 is refused, and the next candidate is tried.
TEST_F(VideoRendererModesTest, WithoutTheSystemsPresenterTheRenderlessRenderer7IsRefused) {
  const auto renderer = MakeCom<Renderer7>();
  // No factory is registered in this test, so the presenter cannot be created. The mode has been
  // set by then, which is why the journal holds one entry although the renderer is refused.
  EXPECT_EQ(ConfigureVideoRenderer(renderer.get(), window_, VideoRenderMode::kRenderless), E_FAIL);
  EXPECT_THAT(g_calls, ElementsAre("mode 4"));
  EXPECT_FALSE(renderer->advised);
}

// The legacy renderer has a window of its own only.
TEST_F(VideoRendererModesTest, ARendererWithoutModesIsOfferedWindowedOnly) {
  const auto legacy = MakeCom<Legacy>();
  // Windowed succeeds without the configuration interface. The other two modes need it, and its
  // absence is passed on as E_NOINTERFACE.
  EXPECT_EQ(ConfigureVideoRenderer(legacy.get(), window_, VideoRenderMode::kWindowed), S_OK);
  EXPECT_EQ(ConfigureVideoRenderer(legacy.get(), window_, VideoRenderMode::kWindowless),
            E_NOINTERFACE);
  EXPECT_EQ(ConfigureVideoRenderer(legacy.get(), window_, VideoRenderMode::kRenderless),
            E_NOINTERFACE);
}

}  // namespace
}  // namespace tarvo
