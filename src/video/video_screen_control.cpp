#include "video/video_screen_control.h"

#include <d3d9.h>
#include <evr.h>
#include <evr9.h>
#include <vmr9.h>

#include <numeric>
#include <utility>

#include "base/byte_reader.h"
#include "base/hresult.h"
#include "filter_base/media_type.h"
#include "filter_base/pin_walkers.h"
#include "filter_base/system_iids.h"
#include "video/video_window_map.h"
#include "video/vmr_allocator.h"

namespace tarvo {
namespace {

constexpr Ratio kDefaultAspect = {3, 2};
constexpr float kDimmedAlpha = 0.625f;

Ratio OrDefault(Ratio aspect) { return aspect.x == 0 || aspect.y == 0 ? kDefaultAspect : aspect; }

Ratio ReducedRatio(long x, long y) {
  const long divisor = std::gcd(x, y);
  return divisor > 0 ? Ratio{static_cast<int>(x / divisor), static_cast<int>(y / divisor)}
                     : Ratio{};
}

SharedDib AdoptDib(BYTE* bytes) {
  if (!bytes) return nullptr;
  auto image = std::make_shared<PackedDib>();
  image->bytes.reset(reinterpret_cast<std::byte*>(bytes));
  const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(bytes);
  const size_t stride = (size_t{header->biBitCount} * std::abs(header->biWidth) + 31) / 32 * 4;
  image->size = header->biSize + stride * std::abs(header->biHeight);
  return image->header() ? image : nullptr;
}

// A renderer with a window of its own, made a child of the host's window.
class WindowedVideoScreenControl final : public VideoScreenControl {
 public:
  WindowedVideoScreenControl(Ratio aspect, HWND window, ComPtr<IVideoWindow> video_window)
      : VideoScreenControl(aspect, window), video_window_(std::move(video_window)) {}

  SharedDib GetCurrentImage() override {
    long size = 0;
    if (!basic_video_ || FAILED(basic_video_->GetCurrentImage(&size, nullptr)) || size <= 0) {
      return nullptr;
    }
    auto image = std::make_shared<PackedDib>();
    image->bytes.reset(static_cast<std::byte*>(CoTaskMemAlloc(size)));
    image->size = static_cast<size_t>(size);
    if (!image->bytes ||
        FAILED(basic_video_->GetCurrentImage(&size, reinterpret_cast<long*>(image->bytes.get())))) {
      return nullptr;
    }
    return image;
  }

  void SetPausedImage(SharedDib image) override {
    const bool showing = image != nullptr;
    VideoScreenControl::SetPausedImage(std::move(image));
    long visible = OAFALSE;
    video_window_->get_Visible(&visible);
    if ((visible != OAFALSE) != !showing) video_window_->put_Visible(showing ? OAFALSE : OATRUE);
    // All of the window, bars and all: hiding the renderer's window repaints only where it was,
    // and the bars may still hold an earlier still, of another size of the window.
    InvalidateRect(window(), nullptr, TRUE);
  }

  bool Attach() override {
    basic_video_ = video_window_.As<IBasicVideo>();
    if (!basic_video_) return false;
    video_window_->put_MessageDrain(reinterpret_cast<OAHWND>(window()));
    const SIZE size = WindowSize(window());
    OnSize(size.cx, size.cy);
    video_window_->put_Owner(reinterpret_cast<OAHWND>(window()));
    video_window_->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS);
    video_window_->put_WindowStyleEx(0);
    video_window_->put_WindowState(SW_SHOWNORMAL);
    video_window_->put_Visible(OATRUE);
    video_window_->put_AutoShow(OAFALSE);
    // Once a child, its position counts from the host's client area.
    OnSize(size.cx, size.cy);
    return video_window_.As<IUnknown>() != nullptr;
  }

  void Detach() override {
    // Not the host's child any more once the graph goes.
    video_window_->put_Visible(OAFALSE);
    video_window_->put_Owner(0);
  }

  void OnSize(int width, int height) override {
    const RECT r = ComputeLetterboxRect({width, height}, aspect());
    video_window_->SetWindowPosition(r.left, r.top, r.right - r.left, r.bottom - r.top);
  }

  void OnPaint() override {
    const SharedDib image = paused_image();
    if (!image || !GetUpdateRect(window(), nullptr, FALSE)) return;
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(window(), &paint);
    PaintPausedImage(dc, window(), aspect(), *image);
    EndPaint(window(), &paint);
  }

 private:
  const ComPtr<IVideoWindow> video_window_;
  ComPtr<IBasicVideo> basic_video_;
};

// The calls that the windowless controls of the mixing renderers 9 and 7 have alike.
struct WindowlessCalls {
  std::function<HRESULT(HWND, HDC)> repaint;
  std::function<HRESULT(BYTE**)> current_image;
  std::function<HRESULT(const RECT*, const RECT*)> set_position;
};

template <class Control>
WindowlessCalls BindWindowless(ComPtr<Control> control) {
  return {[control](HWND window, HDC dc) { return control->RepaintVideo(window, dc); },
          [control](BYTE** image) { return control->GetCurrentImage(image); },
          [control](const RECT* source, const RECT* destination) {
            // The 7's control takes no const rectangles.
            RECT from = source ? *source : RECT{}, to = *destination;
            return control->SetVideoPosition(source ? &from : nullptr, &to);
          }};
}

// A mixing renderer that draws into the host's window itself.
class WindowlessVideoScreenControl final : public VideoScreenControl {
 public:
  // `renderer` answers the windowless control: the mixing renderer itself, or our presenter, which
  // letterboxes the picture into whatever it is given (`letterboxes`) and so gets the whole window.
  // `source` is the picture's rectangle in the renderer's buffers, whose rows may be longer.
  WindowlessVideoScreenControl(Ratio aspect, HWND window, ComPtr<IUnknown> renderer,
                               bool letterboxes, const RECT& source)
      : VideoScreenControl(aspect, window),
        renderer_(std::move(renderer)),
        letterboxes_(letterboxes),
        source_(source) {}

  SharedDib GetCurrentImage() override {
    BYTE* image = nullptr;
    base::AutoLock hold(calls_lock_);
    if (!calls_.current_image || FAILED(calls_.current_image(&image))) return nullptr;
    return AdoptDib(image);
  }

  void SetPausedImage(SharedDib image) override {
    const RECT hidden = {0, 0, 1, 1};
    const RECT picture = Destination(WindowSize(window()));
    SetPosition(image ? hidden : picture);
    VideoScreenControl::SetPausedImage(std::move(image));
    InvalidateRect(window(), nullptr, TRUE);
  }

  bool Attach() override {
    // The mixer's own letterbox goes by the shape of its buffers, which is not the picture's where
    // the pixels are not square or the rows are longer than the picture; this control's goes by
    // the display aspect.
    WindowlessCalls calls;
    if (auto control = renderer_.As<IVMRWindowlessControl9>()) {
      if (!letterboxes_) control->SetAspectRatioMode(VMR9ARMode_None);
      calls = BindWindowless(std::move(control));
    } else if (auto control7 = renderer_.As<IVMRWindowlessControl>()) {
      control7->SetAspectRatioMode(VMR_ARMODE_NONE);
      calls = BindWindowless(std::move(control7));
    } else {
      return false;
    }
    {
      base::AutoLock hold(calls_lock_);
      calls_ = std::move(calls);
    }
    const SIZE size = WindowSize(window());
    OnSize(size.cx, size.cy);
    return true;
  }

  // Runs on the playback thread, while the host's window procedure may be painting with the
  // control on its own thread: the paint finishes first, and the renderer (our presenter with its
  // Direct3D device among it) is let go here, never last by the host's thread.
  void Detach() override {
    WindowlessCalls calls;
    ComPtr<IUnknown> renderer;
    {
      base::AutoLock hold(calls_lock_);
      calls = std::exchange(calls_, {});
      renderer = std::move(renderer_);
    }
  }

  void OnSize(int width, int height) override {
    if (paused_image()) return;
    SetPosition(Destination({width, height}));
    InvalidateRect(window(), nullptr, TRUE);
  }

  void OnPaint() override {
    if (!GetUpdateRect(window(), nullptr, FALSE)) return;
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(window(), &paint);
    if (const SharedDib image = paused_image()) {
      PaintPausedImage(dc, window(), aspect(), *image);
    } else {
      base::AutoLock hold(calls_lock_);
      if (calls_.repaint) {
        calls_.repaint(window(), dc);
        const SIZE size = WindowSize(window());
        if (!letterboxes_) FillLetterboxBars(dc, size, Destination(size));
      }
    }
    EndPaint(window(), &paint);
  }

 private:
  // The mixing renderer's own windowless mode is letterboxed here, since not every one keeps to
  // its aspect-ratio mode: Wine's stretches the picture over its whole destination.
  RECT Destination(SIZE size) const {
    return letterboxes_ ? RECT{0, 0, size.cx, size.cy} : ComputeLetterboxRect(size, aspect());
  }

  // Wine's mixer shows all of its buffer unless told the picture's part of it.
  void SetPosition(const RECT& destination) {
    const bool cut = !letterboxes_ && source_.right > source_.left && source_.bottom > source_.top;
    base::AutoLock hold(calls_lock_);
    if (calls_.set_position) calls_.set_position(cut ? &source_ : nullptr, &destination);
  }

  ComPtr<IUnknown> renderer_;
  const bool letterboxes_;
  const RECT source_;
  // The window's thread uses the calls while the playback thread may detach them.
  base::Lock calls_lock_;
  WindowlessCalls calls_;
};

template <class Interface>
ComPtr<Interface> GetRendererService(IBaseFilter* renderer, const GUID& service) {
  ComPtr<Interface> result;
  if (const auto get = base::Query<IMFGetService>(renderer)) {
    get->GetService(service, __uuidof(Interface), result.PutVoid());
  }
  return result;
}

// The black bitmap over the whole picture whose alpha dims it.
HRESULT SetBlackAlphaBitmap(IBaseFilter* renderer, HWND window) {
  const HDC window_dc = GetDC(window);
  const HDC dc = CreateCompatibleDC(window_dc);
  const HBITMAP bitmap = CreateCompatibleBitmap(window_dc, 1, 1);
  ReleaseDC(window, window_dc);
  const HGDIOBJ old = SelectObject(dc, bitmap);
  SetPixel(dc, 0, 0, RGB(0, 0, 0));
  HRESULT result = E_NOINTERFACE;
  if (const auto mixer =
          GetRendererService<IMFVideoMixerBitmap>(renderer, MR_VIDEO_MIXER_SERVICE)) {
    MFVideoAlphaBitmap alpha = {};
    alpha.GetBitmapFromDC = TRUE;
    alpha.bitmap.hdc = dc;
    alpha.params.dwFlags =
        MFVideoAlphaBitmap_Alpha | MFVideoAlphaBitmap_SrcRect | MFVideoAlphaBitmap_DestRect;
    alpha.params.rcSrc = {0, 0, 1, 1};
    alpha.params.nrcDest = {0, 0, 1, 1};
    alpha.params.fAlpha = kDimmedAlpha;
    result = mixer->SetAlphaBitmap(&alpha);
  } else if (const auto vmr9 = base::Query<IVMRMixerBitmap9>(renderer)) {
    VMR9AlphaBitmap alpha = {};
    alpha.dwFlags = VMR9AlphaBitmap_hDC;
    alpha.hdc = dc;
    alpha.rSrc = {0, 0, 1, 1};
    alpha.rDest = {0, 0, 1, 1};
    alpha.fAlpha = kDimmedAlpha;
    result = vmr9->SetAlphaBitmap(&alpha);
  }
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return result;
}

// The enhanced renderer: its mixer dims the live picture.
class EVRVideoScreenControl final : public VideoScreenControl {
 public:
  EVRVideoScreenControl(HWND window, ComPtr<IBaseFilter> renderer)
      : VideoScreenControl(kDefaultAspect, window), renderer_(std::move(renderer)) {}

  bool SupportsDimming() const override { return true; }

  void SetDimmed(bool dimmed) override {
    const auto mixer =
        GetRendererService<IMFVideoMixerBitmap>(renderer_.get(), MR_VIDEO_MIXER_SERVICE);
    MFVideoAlphaBitmapParams params = {};
    if (!mixer || FAILED(mixer->GetAlphaBitmapParameters(&params))) return;
    params.dwFlags = MFVideoAlphaBitmap_Alpha;
    params.fAlpha = dimmed ? kDimmedAlpha : 0.0f;
    mixer->UpdateAlphaBitmapParameters(&params);
  }

  void SetPausedImage(SharedDib) override {}

  bool Attach() override {
    display_ = GetRendererService<IMFVideoDisplayControl>(renderer_.get(), MR_VIDEO_RENDER_SERVICE);
    if (!display_ || FAILED(display_->SetVideoWindow(window()))) return false;
    RECT client = {};
    GetClientRect(window(), &client);
    if (FAILED(display_->SetVideoPosition(nullptr, &client))) return false;
    display_->SetRenderingPrefs(MFVideoRenderPrefs_DoNotClipToDevice |
                                MFVideoRenderPrefs_AllowOutputThrottling |
                                MFVideoRenderPrefs_AllowBatching | MFVideoRenderPrefs_AllowScaling);
    // Dimmed from the start, until the first play lifts it.
    return SUCCEEDED(SetBlackAlphaBitmap(renderer_.get(), window()));
  }

  void OnSize(int width, int height) override {
    const MFVideoNormalizedRect source = {0.0f, 0.0f, 1.0f, 1.0f};
    RECT destination = {0, 0, width, height};
    if (display_) display_->SetVideoPosition(&source, &destination);
  }

 private:
  const ComPtr<IBaseFilter> renderer_;
  ComPtr<IMFVideoDisplayControl> display_;
};

// What the renderer was connected with, which it has before its first frame: where the picture
// lies in the buffers and its display aspect. Empty where the connection does not say.
struct ConnectedPicture {
  RECT source = {};
  Ratio aspect;
};

ConnectedPicture GetConnectedPicture(IBaseFilter* renderer) {
  ComPtr<IPin> input;
  MediaType type;
  // A mixing renderer may have more inputs than the one that was connected.
  if (GetFirstPin(&input, renderer,
                  CompoundSelector(PinDirectionSelector(PINDIR_INPUT),
                                   PinConnectionStateSelector(true), true)) != S_OK ||
      input->ConnectionMediaType(type.Receive()) != S_OK) {
    return {};
  }
  ConnectedPicture picture;
  if (const std::optional<PictureSize> size = GetVideoPictureSize(type)) {
    picture.aspect = size->aspect;
  }
  // rcSource leads both VIDEOINFOHEADER and VIDEOINFOHEADER2.
  if (type.formattype == FORMAT_VideoInfo || type.formattype == FORMAT_VideoInfo2) {
    ByteReader in(type.format());
    picture.source = in.Struct<RECT>();
    if (!in.ok()) picture.source = {};
  }
  return picture;
}

Ratio WindowlessAspect(IUnknown* renderer) {
  LONG width = 0, height = 0, x = 0, y = 0;
  if (const auto control9 = base::Query<IVMRWindowlessControl9>(renderer)) {
    if (SUCCEEDED(control9->GetNativeVideoSize(&width, &height, &x, &y))) return ReducedRatio(x, y);
  } else if (const auto control7 = base::Query<IVMRWindowlessControl>(renderer)) {
    if (SUCCEEDED(control7->GetNativeVideoSize(&width, &height, &x, &y))) return ReducedRatio(x, y);
  }
  return {};
}

std::shared_ptr<VideoScreenControl> MakeControl(IBaseFilter* renderer, HWND window) {
  if (GetRendererService<IMFVideoDisplayControl>(renderer, MR_VIDEO_RENDER_SERVICE)) {
    return std::make_shared<EVRVideoScreenControl>(window, ComPtr<IBaseFilter>(renderer));
  }
  // The mixing renderers answer for a window of their own in every mode; only the mode tells.
  // Before the first frame a renderer may know only the size of its surfaces, and a pixel's
  // shape is what the connection says.
  const ConnectedPicture connected = GetConnectedPicture(renderer);
  ComPtr<IUnknown> windowless;
  bool presenter = false;
  if (const auto config = base::Query<IVMRFilterConfig9>(renderer)) {
    DWORD mode = 0;
    config->GetRenderingMode(&mode);
    if (mode == VMR9Mode_Windowless) windowless = renderer;
    if (mode == VMR9Mode_Renderless) {
      windowless =
          FindVMRPresenter(renderer, connected.source, {connected.aspect.x, connected.aspect.y});
      presenter = windowless != nullptr;
    }
  } else if (const auto config7 = base::Query<IVMRFilterConfig>(renderer)) {
    DWORD mode = 0;
    config7->GetRenderingMode(&mode);
    if (mode == VMRMode_Windowless) windowless = renderer;
  }
  if (windowless) {
    const Ratio native = WindowlessAspect(windowless.get());
    return std::make_shared<WindowlessVideoScreenControl>(
        connected.aspect.x > 0 ? connected.aspect : native, window, std::move(windowless),
        presenter, connected.source);
  }
  if (auto video_window = base::Query<IVideoWindow>(renderer)) {
    Ratio aspect = connected.aspect;
    if (const auto basic = base::Query<IBasicVideo2>(renderer)) {
      long x = 0, y = 0;
      if (SUCCEEDED(basic->GetPreferredAspectRatio(&x, &y)) && x > 0 && y > 0) {
        aspect = ReducedRatio(x, y);
      }
    }
    return std::make_shared<WindowedVideoScreenControl>(aspect, window, std::move(video_window));
  }
  return nullptr;
}

void ReleaseVideoScreenControl(const std::shared_ptr<VideoScreenControl>& control) {
  control->Detach();
  control->Unsubclass();
  if (VideoWindowMap::Get().Find(control->window()) == control) {
    VideoWindowMap::Get().Remove(control->window());
  }
}

}  // namespace

VideoScreenControl::VideoScreenControl(Ratio aspect, HWND window)
    : window_(window), aspect_(OrDefault(aspect)) {}

void VideoScreenControl::SetPausedImage(SharedDib image) {
  if (image) DarkenSnapshot(*image);
  base::AutoLock hold(image_lock_);
  paused_image_ = std::move(image);
}

SharedDib VideoScreenControl::paused_image() const {
  base::AutoLock hold(image_lock_);
  return paused_image_;
}

void VideoScreenControl::Subclass() {
  if (saved_procedure_ || !IsWindow(window_)) return;
  saved_procedure_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(VideoWindowProc)));
}

void VideoScreenControl::Unsubclass() {
  const WNDPROC saved = std::exchange(saved_procedure_, nullptr);
  if (saved && IsWindow(window_)) {
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(saved));
  }
}

std::shared_ptr<VideoScreenControl> CreateVideoScreenControl(IBaseFilter* renderer, HWND window) {
  std::shared_ptr<VideoScreenControl> control = MakeControl(renderer, window);
  if (!control) return nullptr;
  VideoWindowMap& map = VideoWindowMap::Get();
  map.Remove(window);
  map.Add(window, control);
  if (map.Find(window) == control) control->Subclass();
  // The holder's reference: dropping it takes the control off the window.
  std::shared_ptr<VideoScreenControl> held(
      control.get(), [control](VideoScreenControl*) { ReleaseVideoScreenControl(control); });
  if (!control->Attach()) return nullptr;
  return held;
}

}  // namespace tarvo
