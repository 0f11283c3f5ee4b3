// The enhanced renderer's screen control against a stand-in renderer: Wine's renderer refuses every
// picture format that the decoder offers, so its dimming and placing cannot be seen on the screen.

#include <gmock/gmock.h>

#include <d3d9.h>
#include <evr.h>
#include <evr9.h>

#include "core/unknown.h"
#include "video/video_screen_control.h"
#include "video/video_window_map.h"

namespace tarvo {
namespace {

// Records what the screen control asks of the renderer's display and mixer services.
class StandInRenderer final
    : public Unknown<IBaseFilter, IMFGetService, IMFVideoDisplayControl, IMFVideoMixerBitmap> {
 public:
  // Null until SetVideoWindow is called, so a match with the test's window proves that the call
  // came.
  HWND video_window = nullptr;
  RECT destination = {};
  // Empty until a call brings a source rectangle, which keeps "never given" apart from a rectangle
  // of zeros.
  std::optional<MFVideoNormalizedRect> source;
  DWORD rendering_prefs = 0;
  std::vector<float> alphas;  // Set, then each update.
  // Flags of the latest SetAlphaBitmap; a later parameter update leaves them alone.
  DWORD set_flags = 0;

  // IMFGetService
  STDMETHODIMP GetService(REFGUID service, REFIID iid, void** out) override {
    // One object plays both services, so the interface asked for isn't checked against the service
    // named. Other services are refused.
    if (service != MR_VIDEO_RENDER_SERVICE && service != MR_VIDEO_MIXER_SERVICE) {
      return E_NOINTERFACE;
    }
    // The caller gets its own reference and has to release it.
    return QueryInterface(iid, out);
  }
  // IMFVideoDisplayControl
  STDMETHODIMP SetVideoPosition(const MFVideoNormalizedRect* from, const LPRECT to) override {
    // Either pointer may be null and then leaves the earlier value standing, so the two fields can
    // come from different calls.
    if (from) source = *from;
    if (to) destination = *to;
    return S_OK;
  }
  STDMETHODIMP SetVideoWindow(HWND window) override {
    video_window = window;
    return S_OK;
  }
  STDMETHODIMP SetRenderingPrefs(DWORD prefs) override {
    rendering_prefs = prefs;
    return S_OK;
  }
  // IMFVideoMixerBitmap
  STDMETHODIMP SetAlphaBitmap(const MFVideoAlphaBitmap* bitmap) override {
    // Recorded before the bitmap is judged below, so even a refused one leaves its alpha in the
    // list.
    params_ = bitmap->params;
    set_flags = bitmap->params.dwFlags;
    alphas.push_back(bitmap->params.fAlpha);
    // Accepts just a bitmap handed over through a device context; one given as a Direct3D surface
    // fails.
    return bitmap->GetBitmapFromDC && bitmap->bitmap.hdc ? S_OK : E_INVALIDARG;
  }
  STDMETHODIMP UpdateAlphaBitmapParameters(const MFVideoAlphaBitmapParams* params) override {
    // Compared for equality, not as a mask: an update that carries another flag as well is refused
    // and adds nothing to the list.
    if (params->dwFlags != MFVideoAlphaBitmap_Alpha) return E_INVALIDARG;
    // Merges the alpha alone, so the other parameters remain as SetAlphaBitmap left them.
    params_.fAlpha = params->fAlpha;
    alphas.push_back(params->fAlpha);
    return S_OK;
  }
  STDMETHODIMP GetAlphaBitmapParameters(MFVideoAlphaBitmapParams* params) override {
    *params = params_;
    return S_OK;
  }

  // The rest is never asked for.
  STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
  STDMETHODIMP Stop() override { return E_NOTIMPL; }
  STDMETHODIMP Pause() override { return E_NOTIMPL; }
  STDMETHODIMP Run(REFERENCE_TIME) override { return E_NOTIMPL; }
  STDMETHODIMP GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
  STDMETHODIMP SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
  STDMETHODIMP GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
  STDMETHODIMP EnumPins(IEnumPins**) override { return E_NOTIMPL; }
  STDMETHODIMP FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
  STDMETHODIMP QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
  STDMETHODIMP JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP GetNativeVideoSize(SIZE*, SIZE*) override { return E_NOTIMPL; }
  STDMETHODIMP GetIdealVideoSize(SIZE*, SIZE*) override { return E_NOTIMPL; }
  STDMETHODIMP GetVideoPosition(MFVideoNormalizedRect*, LPRECT) override { return E_NOTIMPL; }
  STDMETHODIMP SetAspectRatioMode(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetAspectRatioMode(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP GetVideoWindow(HWND*) override { return E_NOTIMPL; }
  STDMETHODIMP RepaintVideo() override { return E_NOTIMPL; }
  STDMETHODIMP GetCurrentImage(BITMAPINFOHEADER*, BYTE**, DWORD*, LONGLONG*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP SetBorderColor(COLORREF) override { return E_NOTIMPL; }
  STDMETHODIMP GetBorderColor(COLORREF*) override { return E_NOTIMPL; }
  STDMETHODIMP GetRenderingPrefs(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP SetFullscreen(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetFullscreen(BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP ClearAlphaBitmap() override { return E_NOTIMPL; }

 private:
  MFVideoAlphaBitmapParams params_ = {};
};

// A procedure of the test's own, whose address can be told apart from the control's when the
// window is asked for its current one.
LRESULT CALLBACK HostProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

TEST(EVRScreenControlTest, DimsThroughTheMixerAndFollowsTheWindow) {
  const WNDCLASSW window_class = {.lpfnWndProc = HostProcedure,
                                  .hInstance = GetModuleHandleW(nullptr),
                                  .lpszClassName = L"EvrStandInHost"};
  RegisterClassW(&window_class);
  // A popup without border or caption has a client area as large as the window, so 640 by 360 here
  // is also the destination rectangle expected below.
  const HWND window = CreateWindowW(L"EvrStandInHost", L"", WS_POPUP, 0, 0, 640, 360, nullptr,
                                    nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(window);
  const auto renderer = MakeCom<StandInRenderer>();
  {
    // The test's only reference to the control, held in an inner block so that it goes while the
    // renderer and the window still exist.
    const std::shared_ptr<VideoScreenControl> control =
        CreateVideoScreenControl(renderer.get(), window);
    ASSERT_TRUE(control);
    EXPECT_TRUE(control->SupportsDimming());
    EXPECT_EQ(renderer->video_window, window);
    EXPECT_TRUE(EqualRect(&renderer->destination, std::array{RECT{0, 0, 640, 360}}.data()));
    EXPECT_EQ(renderer->rendering_prefs, 0xA6u);
    // Dimmed from the start, with a black bitmap of which only the alpha counts.
    ASSERT_EQ(renderer->alphas, (std::vector<float>{0.625f}));
    EXPECT_TRUE(renderer->set_flags & MFVideoAlphaBitmap_Alpha);
    // Undimming has to arrive as an alpha of 0, since ClearAlphaBitmap fails here. The list grows
    // from {0.625} to {0.625, 0} and, with the next call, to {0.625, 0, 0.625}. As 0.625 is 5/8,
    // floats hold it exactly and can be compared for equality.
    control->SetDimmed(false);
    control->SetDimmed(true);
    EXPECT_EQ(renderer->alphas, (std::vector<float>{0.625f, 0.0f, 0.625f}));
    // Snapshots are not taken from this renderer.
    EXPECT_EQ(control->GetCurrentImage(), nullptr);

    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(VideoWindowProc));
    // The window belongs to this thread, so its procedure gets the size messages before
    // SetWindowPos returns and no message loop is needed. SWP_NOMOVE makes the two zeros
    // meaningless.
    SetWindowPos(window, nullptr, 0, 0, 400, 600, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_TRUE(EqualRect(&renderer->destination, std::array{RECT{0, 0, 400, 600}}.data()));
    ASSERT_TRUE(renderer->source);
    // Source coordinates are normalized: 1.0 is the picture's full width or height, whatever the
    // window's shape.
    EXPECT_EQ(renderer->source->right, 1.0f);
    EXPECT_EQ(renderer->source->bottom, 1.0f);
  }
  // The host's procedure is back once the control is let go.
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(HostProcedure));
  // Comes last because the check above needs a live window to read the procedure from.
  DestroyWindow(window);
}

}  // namespace
}  // namespace tarvo
