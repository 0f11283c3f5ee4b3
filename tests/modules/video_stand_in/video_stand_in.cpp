/*
 * A DirectShow video renderer that shows no real picture and writes what is asked of it to a log
 * file. One class stands in for two renderers, and its class ID decides whether it offers the
 * mixing renderer's interfaces. Connecting a pin checks the video format and keeps the picture's
 * size, which the aspect and native size queries then return; each timed sample ends as a log
 * line. For windowless use, the mode has to be set before the windowless control can be queried,
 * and the position set there is the area that a repaint fills.
 */
#include "modules/video_stand_in/video_stand_in.h"

#include <control.h>
#include <d3d9.h>
#include <dvdmedia.h>
#include <vmr9.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "core/unknown.h"
#include "filter_base/base_renderer.h"
#include "support/class_factory.h"

namespace tarvo::test {
namespace {

using namespace base_classes_port;

// Shared by all renderers in the DLL, so that lines logged from the player's threads and the
// graph's streaming threads do not mix.
std::mutex log_mutex;

// Opens and closes the file for each line, so a line can be read as soon as the call returns, even
// while the graph plays. Binary mode keeps the line end a bare \n.
void Log(const std::string& line) {
  std::lock_guard hold(log_mutex);
  std::ofstream(kVideoStandInLog, std::ios::app | std::ios::binary) << line << '\n';
}

// Lower case without a prefix: 255 gives "ff" and a null window gives "0".
std::string Hex(LONG_PTR value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

// Gives left, top, width and height rather than the four edges: {10, 20, 110, 80} becomes "10 20
// 100 60". SetWindowPosition logs in the same form, so position lines read alike in both modes.
std::string Rect(const RECT& r) {
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " +
         std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top);
}

// A 2x2 red picture: its header, then its pixels as BGRA.
constexpr size_t kImageBytes = sizeof(BITMAPINFOHEADER) + 2 * 2 * 4;

// The caller provides kImageBytes of room: 40 for the header and 16 for four pixels, 56 in all. A
// positive height means bottom-up rows, which makes no difference to a picture of one colour.
void WriteRedImage(BYTE* image) {
  BITMAPINFOHEADER header = {.biSize = sizeof header,
                             .biWidth = 2,
                             .biHeight = 2,
                             .biPlanes = 1,
                             .biBitCount = 32,
                             .biCompression = BI_RGB};
  std::memcpy(image, &header, sizeof header);
  auto* pixels = reinterpret_cast<DWORD*>(image + sizeof header);
  // Stored low byte first, this is 00 00 FF 00 in memory: blue, green, red and an unused byte.
  for (int i = 0; i < 4; ++i) pixels[i] = 0x00FF0000;
}

// The live picture that the windowless mode paints, where the picture goes.
constexpr COLORREF kLiveColour = RGB(0, 200, 0);

// The interfaces wrapped in WithoutIid are handed out by NonDelegatingQueryInterface below, since
// some of them depend on the class ID and the mode. Most getters and unused setters return
// E_NOTIMPL, so a caller that relies on one gets an error and not an invented value.
class WindowedStandIn : public Extends<BaseRenderer, WithoutIid<IVideoWindow>,
                                       WithoutIid<IBasicVideo2>, WithoutIid<IVMRFilterConfig9>,
                                       WithoutIid<IVMRWindowlessControl9>, IAMFilterMiscFlags> {
 public:
  // The name serves the log alone; what the renderer offers depends on `clsid`.
  WindowedStandIn(const CLSID& clsid, const char* name) : Extends(/*lead_time=*/0), clsid_(clsid) {
    Log(std::string("made ") + name);
  }

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (out && iid == IID_IVideoWindow) return ReturnInterface<IVideoWindow>(this, out);
    // IBasicVideo2 derives from IBasicVideo, so one pointer answers both IDs.
    if (out && (iid == IID_IBasicVideo || iid == IID_IBasicVideo2)) {
      return ReturnInterface<IBasicVideo2>(this, out);
    }
    // Only the mixing renderer 9 has its modes here.
    if (out && clsid_ == kVmr9Class) {
      if (iid == __uuidof(IVMRFilterConfig9)) return ReturnInterface<IVMRFilterConfig9>(this, out);
      // Offered once SetRenderingMode has chosen windowless; a query made before that goes on to
      // the base class like any other ID.
      if (iid == __uuidof(IVMRWindowlessControl9) && mode_ == VMR9Mode_Windowless) {
        return ReturnInterface<IVMRWindowlessControl9>(this, out);
      }
    }
    // Filter interfaces, unmatched IDs and a null `out` are left to the base class.
    return Extends::NonDelegatingQueryInterface(iid, out);
  }
  STDMETHODIMP GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = clsid_;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  // Logged before the base class acts, here and in Pause and Stop, so the line records the request
  // whatever its result.
  STDMETHODIMP Run(REFERENCE_TIME start) override {
    Log("run");
    return BaseRenderer::Run(start);
  }
  STDMETHODIMP Pause() override {
    Log("pause");
    return BaseRenderer::Pause();
  }
  STDMETHODIMP Stop() override {
    Log("stop");
    return BaseRenderer::Stop();
  }

  // IDispatch, shared by both interfaces.
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    return E_NOTIMPL;
  }

  // IVideoWindow: what the player sets is logged and kept.
  STDMETHODIMP put_Caption(BSTR) override { return S_OK; }
  STDMETHODIMP get_Caption(BSTR*) override { return E_NOTIMPL; }
  // There is no window behind this interface: the style is logged in hex and not stored.
  STDMETHODIMP put_WindowStyle(long style) override {
    Log("style " + Hex(static_cast<unsigned long>(style)));
    return S_OK;
  }
  STDMETHODIMP get_WindowStyle(long*) override { return E_NOTIMPL; }
  STDMETHODIMP put_WindowStyleEx(long style) override {
    Log("styleex " + Hex(static_cast<unsigned long>(style)));
    return S_OK;
  }
  STDMETHODIMP get_WindowStyleEx(long*) override { return E_NOTIMPL; }
  STDMETHODIMP put_AutoShow(long value) override {
    Log("autoshow " + std::to_string(value));
    return S_OK;
  }
  STDMETHODIMP get_AutoShow(long*) override { return E_NOTIMPL; }
  STDMETHODIMP put_WindowState(long state) override {
    Log("state " + std::to_string(state));
    return S_OK;
  }
  STDMETHODIMP get_WindowState(long*) override { return E_NOTIMPL; }
  STDMETHODIMP put_BackgroundPalette(long) override { return E_NOTIMPL; }
  STDMETHODIMP get_BackgroundPalette(long*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Visible(long visible) override {
    // A renderer's window that is hidden uncovers its owner's.
    if (visible_.exchange(visible) != OAFALSE && visible == OAFALSE && owner_) {
      InvalidateRect(owner_, nullptr, TRUE);
    }
    Log("visible " + std::to_string(visible));
    return S_OK;
  }
  // Returns the value as it was put: a 1 comes back as 1 and not as OATRUE, which is -1.
  STDMETHODIMP get_Visible(long* visible) override {
    if (!visible) return E_POINTER;
    *visible = visible_;
    return S_OK;
  }
  STDMETHODIMP put_Left(long) override { return E_NOTIMPL; }
  STDMETHODIMP get_Left(long*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Width(long) override { return E_NOTIMPL; }
  STDMETHODIMP get_Width(long*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Top(long) override { return E_NOTIMPL; }
  STDMETHODIMP get_Top(long*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Height(long) override { return E_NOTIMPL; }
  STDMETHODIMP get_Height(long*) override { return E_NOTIMPL; }
  // Kept so that put_Visible knows which window to repaint; no window is reparented. A null owner
  // ends that repainting.
  STDMETHODIMP put_Owner(OAHWND owner) override {
    owner_ = reinterpret_cast<HWND>(owner);
    Log("owner " + Hex(owner));
    return S_OK;
  }
  STDMETHODIMP get_Owner(OAHWND*) override { return E_NOTIMPL; }
  STDMETHODIMP put_MessageDrain(OAHWND drain) override {
    Log("drain " + Hex(drain));
    return S_OK;
  }
  STDMETHODIMP get_MessageDrain(OAHWND*) override { return E_NOTIMPL; }
  STDMETHODIMP get_BorderColor(long*) override { return E_NOTIMPL; }
  STDMETHODIMP put_BorderColor(long) override { return E_NOTIMPL; }
  STDMETHODIMP get_FullScreenMode(long*) override { return E_NOTIMPL; }
  STDMETHODIMP put_FullScreenMode(long) override { return E_NOTIMPL; }
  STDMETHODIMP SetWindowForeground(long) override { return E_NOTIMPL; }
  // Accepts the messages that an owner window passes on and drops them.
  STDMETHODIMP NotifyOwnerMessage(OAHWND, long, LONG_PTR, LONG_PTR) override { return S_OK; }
  STDMETHODIMP SetWindowPosition(long left, long top, long width, long height) override {
    Log("position " + std::to_string(left) + " " + std::to_string(top) + " " +
        std::to_string(width) + " " + std::to_string(height));
    return S_OK;
  }
  STDMETHODIMP GetWindowPosition(long*, long*, long*, long*) override { return E_NOTIMPL; }
  STDMETHODIMP GetMinIdealImageSize(long*, long*) override { return E_NOTIMPL; }
  STDMETHODIMP GetMaxIdealImageSize(long*, long*) override { return E_NOTIMPL; }
  STDMETHODIMP GetRestorePosition(long*, long*, long*, long*) override { return E_NOTIMPL; }
  STDMETHODIMP HideCursor(long) override { return E_NOTIMPL; }
  STDMETHODIMP IsCursorHidden(long*) override { return E_NOTIMPL; }

  // IBasicVideo2: the picture's aspect and a snapshot; the rest is not asked for.
  STDMETHODIMP get_AvgTimePerFrame(REFTIME*) override { return E_NOTIMPL; }
  STDMETHODIMP get_BitRate(long*) override { return E_NOTIMPL; }
  STDMETHODIMP get_BitErrorRate(long*) override { return E_NOTIMPL; }
  STDMETHODIMP get_VideoWidth(long*) override { return E_NOTIMPL; }
  STDMETHODIMP get_VideoHeight(long*) override { return E_NOTIMPL; }
  STDMETHODIMP put_SourceLeft(long) override { return E_NOTIMPL; }
  STDMETHODIMP get_SourceLeft(long*) override { return E_NOTIMPL; }
  STDMETHODIMP put_SourceWidth(long) override { return E_NOTIMPL; }
  STDMETHODIMP get_SourceWidth(long*) override { return E_NOTIMPL; }
  STDMETHODIMP put_SourceTop(long) override { return E_NOTIMPL; }
  STDMETHODIMP get_SourceTop(long*) override { return E_NOTIMPL; }
  STDMETHODIMP put_SourceHeight(long) override { return E_NOTIMPL; }
  STDMETHODIMP get_SourceHeight(long*) override { return E_NOTIMPL; }
  STDMETHODIMP put_DestinationLeft(long) override { return E_NOTIMPL; }
  STDMETHODIMP get_DestinationLeft(long*) override { return E_NOTIMPL; }
  STDMETHODIMP put_DestinationWidth(long) override { return E_NOTIMPL; }
  STDMETHODIMP get_DestinationWidth(long*) override { return E_NOTIMPL; }
  STDMETHODIMP put_DestinationTop(long) override { return E_NOTIMPL; }
  STDMETHODIMP get_DestinationTop(long*) override { return E_NOTIMPL; }
  STDMETHODIMP put_DestinationHeight(long) override { return E_NOTIMPL; }
  STDMETHODIMP get_DestinationHeight(long*) override { return E_NOTIMPL; }
  STDMETHODIMP SetSourcePosition(long, long, long, long) override { return E_NOTIMPL; }
  STDMETHODIMP GetSourcePosition(long*, long*, long*, long*) override { return E_NOTIMPL; }
  STDMETHODIMP SetDefaultSourcePosition() override { return E_NOTIMPL; }
  STDMETHODIMP SetDestinationPosition(long, long, long, long) override { return E_NOTIMPL; }
  STDMETHODIMP GetDestinationPosition(long*, long*, long*, long*) override { return E_NOTIMPL; }
  STDMETHODIMP SetDefaultDestinationPosition() override { return E_NOTIMPL; }
  STDMETHODIMP GetVideoSize(long*, long*) override { return E_NOTIMPL; }
  STDMETHODIMP GetVideoPaletteEntries(long, long, long*, long*) override { return E_NOTIMPL; }
  // S_OK means yes here and S_FALSE would mean no. Yes holds throughout, because the methods that
  // would set another source or destination refuse.
  STDMETHODIMP IsUsingDefaultSource() override { return S_OK; }
  STDMETHODIMP IsUsingDefaultDestination() override { return S_OK; }
  STDMETHODIMP GetCurrentImage(long* size, long* image) override {
    if (!size) return E_POINTER;
    constexpr long kBytes = kImageBytes;
    // The usual two calls: the first, with a null image, learns the size of 56 bytes, and the
    // second brings a buffer. The size query leaves no line in the log.
    if (!image) {
      *size = kBytes;
      return S_OK;
    }
    // A larger buffer is accepted, and `*size` stays as the caller gave it.
    if (*size < kBytes) return E_OUTOFMEMORY;
    WriteRedImage(reinterpret_cast<BYTE*>(image));
    Log("image");
    return S_OK;
  }
  // The picture's width and height stand for the ratio and are not reduced: 720 by 576 gives 720
  // and 576. Before a connection both are 0 and the result is E_FAIL.
  STDMETHODIMP GetPreferredAspectRatio(long* x, long* y) override {
    if (!x || !y) return E_POINTER;
    *x = aspect_x_;
    *y = aspect_y_;
    return aspect_x_ > 0 ? S_OK : E_FAIL;
  }

  // IVMRFilterConfig9: the mode is kept; the rest is not asked for.
  STDMETHODIMP SetImageCompositor(IVMRImageCompositor9*) override { return E_NOTIMPL; }
  STDMETHODIMP SetNumberOfStreams(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetNumberOfStreams(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP SetRenderingPrefs(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetRenderingPrefs(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP SetRenderingMode(DWORD mode) override {
    // Logged before the check, so a refused mode shows in the log too.
    Log("mode " + std::to_string(mode));
    // Other modes, such as renderless, are refused and the earlier mode stays in force.
    if (mode != VMR9Mode_Windowed && mode != VMR9Mode_Windowless) return E_NOTIMPL;
    mode_ = mode;
    return S_OK;
  }
  STDMETHODIMP GetRenderingMode(DWORD* mode) override {
    if (!mode) return E_POINTER;
    *mode = mode_;
    return S_OK;
  }

  // IVMRWindowlessControl9: paints kLiveColour over the video position of the clipping window.
  STDMETHODIMP GetNativeVideoSize(LONG* width, LONG* height, LONG* aspect_x,
                                  LONG* aspect_y) override {
    // The width is above 0 once a pin has connected, so this turns away callers that ask too
    // early. Each output is optional, and the aspect is the same pair as the size.
    if (aspect_x_ <= 0) return E_FAIL;
    if (width) *width = aspect_x_;
    if (height) *height = aspect_y_;
    if (aspect_x) *aspect_x = aspect_x_;
    if (aspect_y) *aspect_y = aspect_y_;
    return S_OK;
  }
  STDMETHODIMP GetMinIdealVideoSize(LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetMaxIdealVideoSize(LONG*, LONG*) override { return E_NOTIMPL; }
  // The source rectangle is ignored, so the whole picture counts as shown.
  STDMETHODIMP SetVideoPosition(const RECT* source, const RECT* destination) override {
    if (!destination) return E_POINTER;
    (void)source;
    {
      // A RECT is four separate numbers; without the lock, a repaint on another thread could read
      // a mix of the old and new positions. The log is written after the lock is released, so a
      // repaint does not wait for the file.
      std::lock_guard hold(destination_mutex_);
      destination_ = *destination;
    }
    Log("position " + Rect(*destination));
    return S_OK;
  }
  STDMETHODIMP GetVideoPosition(RECT*, RECT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetAspectRatioMode(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP SetAspectRatioMode(DWORD mode) override {
    Log("aspect " + std::to_string(mode));
    return S_OK;
  }
  // The window is checked and logged but not kept, since RepaintVideo draws on the device context
  // that it is handed.
  STDMETHODIMP SetVideoClippingWindow(HWND window) override {
    if (!IsWindow(window)) return E_INVALIDARG;
    Log("clip " + Hex(reinterpret_cast<LONG_PTR>(window)));
    return S_OK;
  }
  STDMETHODIMP RepaintVideo(HWND, HDC dc) override {
    if (!dc) return E_POINTER;
    // Copied under the lock and painted outside it. Before the first SetVideoPosition the
    // rectangle is empty, and FillRect then paints nothing.
    RECT destination;
    {
      std::lock_guard hold(destination_mutex_);
      destination = destination_;
    }
    const HBRUSH brush = CreateSolidBrush(kLiveColour);
    FillRect(dc, &destination, brush);
    // Each repaint makes its own brush; left undeleted, they would use up the process's GDI
    // handles.
    DeleteObject(brush);
    return S_OK;
  }
  STDMETHODIMP DisplayModeChanged() override { return S_OK; }
  // Unlike the IBasicVideo2 method of the same name, this one allocates the picture, and the
  // caller frees it with CoTaskMemFree. The bytes are the same in both.
  STDMETHODIMP GetCurrentImage(BYTE** image) override {
    if (!image) return E_POINTER;
    *image = static_cast<BYTE*>(CoTaskMemAlloc(kImageBytes));
    if (!*image) return E_OUTOFMEMORY;
    WriteRedImage(*image);
    Log("image");
    return S_OK;
  }
  STDMETHODIMP SetBorderColor(COLORREF) override { return E_NOTIMPL; }
  STDMETHODIMP GetBorderColor(COLORREF*) override { return E_NOTIMPL; }

 private:
  // S_FALSE turns a type down. The format block's size is checked before it is read as a
  // structure, and the width has to be above 0 because the size queries take a width of 0 to mean
  // that nothing is connected.
  HRESULT CheckMediaType(const MediaType& type) override {
    if (type.majortype != MEDIATYPE_Video) return S_FALSE;
    if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
      const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
      return info->bmiHeader.biWidth > 0 ? S_OK : S_FALSE;
    }
    // This format has more fields ahead of its bitmap header, so it needs its own size check and
    // cast.
    if (type.formattype == FORMAT_VideoInfo2 && type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
      const auto* info = reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
      return info->bmiHeader.biWidth > 0 ? S_OK : S_FALSE;
    }
    return S_FALSE;
  }
  // Relies on CheckMediaType having accepted the type: a format that is not FORMAT_VideoInfo must
  // then be FORMAT_VideoInfo2, with a block long enough to read.
  HRESULT CompleteConnect(const MediaType& type) override {
    const BITMAPINFOHEADER* bitmap =
        type.formattype == FORMAT_VideoInfo
            ? &reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader
            : &reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->bmiHeader;
    aspect_x_ = bitmap->biWidth;
    // A top-down picture has a negative height, so -576 is kept as 576.
    aspect_y_ = std::abs(bitmap->biHeight);
    return S_OK;
  }
  // The pixels are not looked at. The time is in units of 100 ns, so a picture due at 40 ms is
  // logged as "picture 400000"; one without a time is accepted with no line.
  HRESULT DoRenderSample(IMediaSample* sample) override {
    REFERENCE_TIME start = 0, end = 0;
    if (SUCCEEDED(sample->GetTime(&start, &end))) Log("picture " + std::to_string(start));
    return S_OK;
  }
  void OnEndOfStream() override {}
  void OnFlushed() override {}
  void OnStartPlaying() override {}
  void OnStopPlaying() override {}

  const CLSID clsid_;
  std::atomic<long> visible_ = OAFALSE;
  std::atomic<HWND> owner_ = nullptr;
  // Both are 0 until CompleteConnect sets them, and the size queries fail until then.
  long aspect_x_ = 0;
  long aspect_y_ = 0;
  // Decides whether a query for IVMRWindowlessControl9 succeeds.
  std::atomic<DWORD> mode_ = VMR9Mode_Windowed;
  std::mutex destination_mutex_;
  // Read and written under `destination_mutex_`.
  RECT destination_ = {};
};

// The function that makes an object is given the interface ID but not the class ID, so each class
// has a factory of its own with the class ID written in.
ClassFactory vmr9_factory([](REFIID iid, void** out) {
  return MakeCom<WindowedStandIn>(kVmr9Class, "vmr9")->QueryInterface(iid, out);
});
ClassFactory vmr7_factory([](REFIID iid, void** out) {
  return MakeCom<WindowedStandIn>(kVmr7Class, "vmr7")->QueryInterface(iid, out);
});

}  // namespace
}  // namespace tarvo::test

extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  using namespace tarvo::test;
  if (clsid == kVmr9Class) return vmr9_factory.QueryInterface(iid, out);
  if (clsid == kVmr7Class) return vmr7_factory.QueryInterface(iid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// No count of live objects is kept, so the DLL always asks to stay loaded; its code then remains
// in place for any renderer still in use.
extern "C" HRESULT __stdcall DllCanUnloadNow() { return S_FALSE; }
