/*
 * Takes frames from the renderer to the window through one Direct3D 9 device. InitializeDevice has
 * the notify object allocate the surfaces, and PresentImage turns each one into a texture, draws
 * it into the back buffer and presents it. SetPicture and SetVideoPosition may arrive before or
 * after the allocation, so the texture extent and the letterboxed place are worked out again after
 * each of them. The private helpers expect lock_ to be held by their caller. When the device is
 * lost or the window changes monitor, PresentImage builds a new device.
 */
#include "video/vmr_allocator.h"

#include <bit>
#include <cstring>

#include "base/hresult.h"

namespace tarvo {
namespace {

constexpr UINT kSdkVersion = 32;
constexpr DWORD kFourCCAbove = 0x30303030;

using Direct3DCreate9Function = IDirect3D9*(WINAPI*)(UINT);

// Each renderer holds its presenter; the map holds neither, only which belongs to which.
struct PresenterMap {
  base::Lock lock;
  std::map<IBaseFilter*, VMRAllocator*> presenters;
};
PresenterMap& Presenters() {
  static PresenterMap map;
  return map;
}

}  // namespace

void RememberVMRPresenter(IBaseFilter* renderer, VMRAllocator* presenter) {
  PresenterMap& map = Presenters();
  base::AutoLock hold(map.lock);
  // Assignment replaces an older entry, so a renderer that is given another presenter is found
  // with the newer one.
  map.presenters[renderer] = presenter;
}

ComPtr<IVMRWindowlessControl9> FindVMRPresenter(IBaseFilter* renderer, const RECT& picture,
                                                SIZE aspect) {
  PresenterMap& map = Presenters();
  base::AutoLock hold(map.lock);
  const auto found = map.presenters.find(renderer);
  if (found == map.presenters.end()) return nullptr;
  // SetPicture takes the allocator's lock while the map's lock is held. The order is map first,
  // allocator second, so code that holds lock_ must not enter the map.
  found->second->SetPicture(picture, aspect);
  return ComPtr<IVMRWindowlessControl9>(found->second);
}

// Tries the full height first and falls back to the full width when that is too wide. A 1920 x
// 1080 frame in 800 x 600 would need a width of 1066, so it becomes 800 x 450 with 75 rows above
// it: {0, 75, 800, 525}. The products are 64-bit so that large sizes do not overflow, and an empty
// frame size gives the whole destination.
RECT LetterboxedDestination(const RECT& destination, SIZE frame) {
  const int64_t w = destination.right - destination.left;
  const int64_t h = destination.bottom - destination.top;
  if (frame.cx <= 0 || frame.cy <= 0) return destination;
  int64_t pw = h * frame.cx / frame.cy;
  int64_t ph = h;
  if (w < pw) {
    pw = w;
    ph = w * frame.cy / frame.cx;
  }
  const auto left = destination.left + static_cast<LONG>((w - pw) / 2);
  const auto top = destination.top + static_cast<LONG>((h - ph) / 2);
  return {left, top, left + static_cast<LONG>(pw), top + static_cast<LONG>(ph)};
}

// True when the device turns a video-range black (luma 16) into a grey rather than black, as
// Wine's does: then the picture is stretched to full range as it is drawn.
bool KeepsVideoRange(IDirect3DDevice9* device, D3DFORMAT format) {
  constexpr UINT kSide = 16;
  ComPtr<IDirect3DSurface9> video, target, readback;
  if (FAILED(device->CreateOffscreenPlainSurface(kSide, kSide, format, D3DPOOL_DEFAULT, &video,
                                                 nullptr)) ||
      FAILED(device->CreateRenderTarget(kSide, kSide, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0,
                                        FALSE, &target, nullptr)) ||
      FAILED(device->CreateOffscreenPlainSurface(kSide, kSide, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                 &readback, nullptr))) {
    // A device that cannot run the trial counts as one that expands the range itself, which leaves
    // the expansion off.
    return false;
  }
  D3DLOCKED_RECT locked = {};
  if (FAILED(video->LockRect(&locked, nullptr, 0))) return false;
  auto* bytes = static_cast<BYTE*>(locked.pBits);
  const size_t pitch = static_cast<size_t>(locked.Pitch);
  // YUY2 alternates luma and chroma bytes, so even bytes get black and odd ones the neutral 128.
  if (format == static_cast<D3DFORMAT>(MAKEFOURCC('Y', 'U', 'Y', '2'))) {
    for (size_t i = 0; i < pitch * kSide; ++i) bytes[i] = i % 2 ? 128 : 16;
  } else {
    // Luma rows, then chroma at half the height (interleaved or planar alike).
    std::memset(bytes, 16, pitch * kSide);
    std::memset(bytes + pitch * kSide, 128, pitch * kSide / 2);
  }
  video->UnlockRect();
  // The same kind of conversion that PresentFrame uses, so the trial shows what real frames will
  // go through.
  if (FAILED(device->StretchRect(video.get(), nullptr, target.get(), nullptr, D3DTEXF_NONE)) ||
      FAILED(device->GetRenderTargetData(target.get(), readback.get())) ||
      FAILED(readback->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
    return false;
  }
  // X8R8G8B8 lies in memory as blue, green, red, unused, so byte 1 is green. An expanded black
  // reads about 0 and an unexpanded one about 16; the limit of 8 lies halfway.
  const BYTE green = static_cast<const BYTE*>(locked.pBits)[1];
  readback->UnlockRect();
  return green >= 8;
}

// The screen control hides the picture behind its still in a rectangle of 1 x 1.
bool IsHidden(const RECT& picture) {
  return picture.right - picture.left <= 1 || picture.bottom - picture.top <= 1;
}

// For 720 x 576 the result is 1024 x 1024 with u = 0.703125 and v = 0.5625. A side of 0 gets a
// texture side of 1 and a share of 0.
TextureExtent PowerOfTwoExtent(UINT width, UINT height) {
  const UINT w = std::bit_ceil(std::max(width, 1u));
  const UINT h = std::bit_ceil(std::max(height, 1u));
  return {w, h, static_cast<float>(width) / w, static_cast<float>(height) / h};
}

HRESULT VMRAllocator::Create(HWND window, ComPtr<VMRAllocator>* allocator) {
  if (!IsWindow(window)) return E_INVALIDARG;
  ComPtr<VMRAllocator> created(new VMRAllocator(window));
  // Declared after `created`, so on an early return the lock is released before the object that
  // contains it is destroyed. `*allocator` is written only on success.
  base::AutoLock hold(created->lock_);
  created->d3d9_module_ = LoadLibraryW(L"d3d9.dll");
  // Looked up at run time, so a system without the library or the function gives E_FAIL here.
  const auto create = created->d3d9_module_
                          ? reinterpret_cast<Direct3DCreate9Function>(reinterpret_cast<void*>(
                                GetProcAddress(created->d3d9_module_, "Direct3DCreate9")))
                          : nullptr;
  // Direct3DCreate9 returns a reference that the caller already owns, hence Adopt.
  if (create) created->d3d_ = ComPtr<IDirect3D9>::Adopt(create(kSdkVersion));
  if (!created->d3d_) return E_FAIL;
  RETURN_IF_FAILED(created->CreateDevice());
  *allocator = std::move(created);
  return S_OK;
}

VMRAllocator::~VMRAllocator() {
  {
    PresenterMap& map = Presenters();
    base::AutoLock hold(map.lock);
    // The map holds plain pointers, so the entries must go before the object does. They are
    // searched by presenter because the map's key is the renderer.
    std::erase_if(map.presenters, [this](const auto& entry) { return entry.second == this; });
  }
  // Surfaces and textures are dropped before the device and the module is freed after them, since
  // their Release calls run code inside it.
  FreeSurfaces();
  back_buffer_.reset();
  snapshot_.reset();
  device_.reset();
  d3d_.reset();
  if (d3d9_module_) FreeLibrary(d3d9_module_);
}

// Falls back to adapter 0 when there is no window or when no adapter drives its monitor.
UINT VMRAllocator::AdapterForWindow() const {
  if (!window_) return 0;
  const HMONITOR monitor = MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST);
  for (UINT i = 0; i < d3d_->GetAdapterCount(); ++i) {
    if (d3d_->GetAdapterMonitor(i) == monitor) return i;
  }
  return 0;
}

HRESULT VMRAllocator::CreateDevice() {
  device_.reset();
  back_buffer_.reset();
  snapshot_.reset();
  const UINT adapter = AdapterForWindow();
  D3DDISPLAYMODE mode = {};
  RETURN_IF_FAILED(d3d_->GetAdapterDisplayMode(adapter, &mode));
  D3DPRESENT_PARAMETERS present = {};
  // The back buffer has the size of the whole display mode rather than of the window, so resizing
  // the window does not need a new device.
  present.BackBufferWidth = mode.Width;
  present.BackBufferHeight = mode.Height;
  present.BackBufferFormat = D3DFMT_X8R8G8B8;
  // Present accepts source and destination rectangles only with the copy swap effect, and
  // DrawAndPresent passes both.
  present.SwapEffect = D3DSWAPEFFECT_COPY;
  present.hDeviceWindow = window_;
  present.Windowed = TRUE;
  present.Flags = D3DPRESENTFLAG_VIDEO;
  present.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  // The multithreaded flag is needed because the streaming, playback and window threads all reach
  // this device.
  RETURN_IF_FAILED(d3d_->CreateDevice(adapter, D3DDEVTYPE_HAL, window_,
                                      D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED,
                                      &present, &device_));
  RETURN_IF_FAILED(device_->GetRenderTarget(0, &back_buffer_));
  D3DSURFACE_DESC desc = {};
  RETURN_IF_FAILED(back_buffer_->GetDesc(&desc));
  // GetRenderTargetData needs a system memory surface of the same size and format as its source,
  // so the description is taken from the back buffer itself.
  return device_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                              D3DPOOL_SYSTEMMEM, &snapshot_, nullptr);
}

void VMRAllocator::FreeSurfaces() {
  target_texture_.reset();
  // The list keeps its length with null entries, which GetSurface answers with E_FAIL.
  for (ComPtr<IDirect3DSurface9>& surface : surfaces_) surface.reset();
}

HRESULT VMRAllocator::InitializeDevice(DWORD_PTR, VMR9AllocationInfo* info, DWORD* buffers) {
  base::AutoLock hold(lock_);
  if (!info || !buffers) return E_POINTER;
  if (!notify_ || !device_) return E_FAIL;
  D3DCAPS9 caps = {};
  RETURN_IF_FAILED(device_->GetDeviceCaps(&caps));
  // Kept before any rounding, since the picture fills only this part of a rounded surface.
  surface_ = {static_cast<LONG>(info->dwWidth), static_cast<LONG>(info->dwHeight)};
  if (caps.TextureCaps & D3DPTEXTURECAPS_POW2) {
    const TextureExtent extent = PowerOfTwoExtent(info->dwWidth, info->dwHeight);
    info->dwWidth = extent.width;
    info->dwHeight = extent.height;
  }
  FreeSurfaces();
  if (info->dwFlags & VMR9AllocFlag_3DRenderTarget) info->dwFlags |= VMR9AllocFlag_TextureSurface;
  surfaces_.assign(*buffers, nullptr);
  // Formats above the limit are four-character codes: YUY2 is 0x32595559, while X8R8G8B8 is just
  // 22. Such frames are converted into a render target texture in the display's format before they
  // are drawn.
  if (static_cast<DWORD>(info->Format) > kFourCCAbove) {
    D3DDISPLAYMODE mode = {};
    RETURN_IF_FAILED(device_->GetDisplayMode(0, &mode));
    RETURN_IF_FAILED(device_->CreateTexture(info->dwWidth, info->dwHeight, 1, D3DUSAGE_RENDERTARGET,
                                            mode.Format, D3DPOOL_DEFAULT, &target_texture_,
                                            nullptr));
  }
  scene_.SetRangeExpansion(target_texture_ && KeepsVideoRange(device_.get(), info->Format));
  // The notify object fills the raw array; the list keeps the references.
  std::vector<IDirect3DSurface9*> raw(*buffers, nullptr);
  HRESULT result = notify_->AllocateSurfaceHelper(info, buffers, raw.data());
  // Textures could not be had, so plain offscreen surfaces are tried. A 3D render target is
  // excluded, as an offscreen surface cannot serve as one. Whatever the first attempt filled in is
  // released before the array is used again.
  if (FAILED(result) && !(info->dwFlags & VMR9AllocFlag_3DRenderTarget)) {
    for (IDirect3DSurface9*& surface : raw) {
      if (surface) surface->Release();
      surface = nullptr;
    }
    info->dwFlags =
        (info->dwFlags & ~VMR9AllocFlag_TextureSurface) | VMR9AllocFlag_OffscreenSurface;
    result = notify_->AllocateSurfaceHelper(info, buffers, raw.data());
  }
  surfaces_.resize(raw.size());
  // The helper hands over counted references, which Adopt takes without adding another. This comes
  // before the result is checked, so that after a failure the list still owns what was allocated.
  for (size_t i = 0; i < raw.size(); ++i) surfaces_[i] = ComPtr<IDirect3DSurface9>::Adopt(raw[i]);
  RETURN_IF_FAILED(result);
  allocated_ = {static_cast<LONG>(info->dwWidth), static_cast<LONG>(info->dwHeight)};
  // Both depend on the sizes just stored, and a picture or a destination set earlier takes effect
  // here.
  UpdateTextureExtent();
  UpdateDestination();
  return scene_.Init(device_.get());
}

HRESULT VMRAllocator::TerminateDevice(DWORD_PTR) {
  base::AutoLock hold(lock_);
  FreeSurfaces();
  return S_OK;
}

HRESULT VMRAllocator::GetSurface(DWORD_PTR, DWORD index, DWORD, IDirect3DSurface9** surface) {
  base::AutoLock hold(lock_);
  if (!surface) return E_POINTER;
  *surface = nullptr;
  if (index >= surfaces_.size() || !surfaces_[index]) return E_FAIL;
  return surfaces_[index].CopyTo(surface);
}

HRESULT VMRAllocator::AdviseNotify(IVMRSurfaceAllocatorNotify9* notify) {
  base::AutoLock hold(lock_);
  notify_ = notify;
  if (!notify_ || !device_) return E_FAIL;
  return notify_->SetD3DDevice(device_.get(), d3d_->GetAdapterMonitor(0));
}

HRESULT VMRAllocator::StartPresenting(DWORD_PTR) {
  base::AutoLock hold(lock_);
  return device_ ? S_OK : E_FAIL;
}

HRESULT VMRAllocator::StopPresenting(DWORD_PTR) { return S_OK; }

HRESULT VMRAllocator::PresentImage(DWORD_PTR, VMR9PresentationInfo* info) {
  base::AutoLock hold(lock_);
  if (!device_) return E_FAIL;
  // A lost device cannot be replaced until TestCooperativeLevel answers D3DERR_DEVICENOTRESET.
  // Until then the frames are dropped, and the loss is reported as S_OK below so that streaming
  // goes on.
  const HRESULT presented = PresentFrame(info);
  bool recreate =
      presented == D3DERR_DEVICELOST && device_->TestCooperativeLevel() == D3DERR_DEVICENOTRESET;
  D3DDEVICE_CREATION_PARAMETERS created = {};
  const UINT adapter = AdapterForWindow();
  // A window that now lies mostly on another monitor needs a device on the adapter that drives it.
  if (SUCCEEDED(device_->GetCreationParameters(&created)) &&
      d3d_->GetAdapterMonitor(created.AdapterOrdinal) != d3d_->GetAdapterMonitor(adapter)) {
    recreate = true;
  }
  if (recreate) {
    // These belong to the old device and must not be used with the new one.
    FreeSurfaces();
    RETURN_IF_FAILED(CreateDevice());
    if (notify_) {
      RETURN_IF_FAILED(
          notify_->ChangeD3DDevice(device_.get(), d3d_->GetAdapterMonitor(created.AdapterOrdinal)));
    }
  }
  return presented == D3DERR_DEVICELOST ? S_OK : presented;
}

HRESULT VMRAllocator::PresentFrame(VMR9PresentationInfo* info) {
  if (!info || !info->lpSurf) return E_POINTER;
  aspect_ = info->szAspectRatio;
  RETURN_IF_FAILED(device_->SetRenderTarget(0, back_buffer_.get()));
  ComPtr<IDirect3DTexture9> texture;
  // With a conversion texture, StretchRect changes the format on the way in, and the texture keeps
  // the frame for RepaintVideo. Otherwise the surface is asked for the texture that it is a level
  // of, and that is drawn without a copy.
  if (target_texture_) {
    ComPtr<IDirect3DSurface9> level;
    RETURN_IF_FAILED(target_texture_->GetSurfaceLevel(0, &level));
    RETURN_IF_FAILED(
        device_->StretchRect(info->lpSurf, nullptr, level.get(), nullptr, D3DTEXF_NONE));
    texture = target_texture_;
  } else {
    RETURN_IF_FAILED(info->lpSurf->GetContainer(IID_IDirect3DTexture9, texture.PutVoid()));
  }
  return DrawAndPresent(texture.get());
}

// The picture goes into its letterboxed place in the top left of the back buffer, which is
// presented one to one onto the client area. After a change of place the black bars go out too,
// since what a window shows outside the last destination would otherwise stay as it was. A hidden
// picture (the still stands in for it) is not presented at all: Wine's device may show more of
// the back buffer than the rectangle that it is given, which would cover the still.
HRESULT VMRAllocator::DrawAndPresent(IDirect3DTexture9* texture) {
  RECT client = {};
  GetClientRect(window_, &client);
  // Until a position has been set, the picture fills the client area.
  const RECT picture = letterboxed_.value_or(client);
  if (IsHidden(picture)) {
    // Recording the hidden rectangle makes the next visible frame count as moved, so the whole
    // client area is presented and the still is replaced.
    presented_ = picture;
    return texture ? S_OK : E_POINTER;
  }
  RETURN_IF_FAILED(scene_.Draw(device_.get(), texture, &picture));
  const bool moved = !EqualRect(&picture, &presented_) || !EqualRect(&client, &presented_client_);
  const RECT& area = moved ? client : picture;
  presented_ = picture;
  presented_client_ = client;
  // Source and destination are the same rectangle, so nothing is scaled here; the scene has
  // already drawn the picture at its final size.
  return device_->Present(&area, &area, nullptr, nullptr);
}

void VMRAllocator::SetPicture(const RECT& picture, SIZE aspect) {
  base::AutoLock hold(lock_);
  // An empty rectangle or aspect leaves the earlier value in force.
  if (picture.right > picture.left && picture.bottom > picture.top) picture_ = picture;
  if (aspect.cx > 0 && aspect.cy > 0) display_aspect_ = aspect;
  UpdateTextureExtent();
  UpdateDestination();
}

// The picture's part of the texture: less than all of it where the rows are longer than the
// picture or the texture was rounded up to powers of two.
void VMRAllocator::UpdateTextureExtent() {
  // Nothing is allocated yet; InitializeDevice calls this again once it is.
  if (allocated_.cx <= 0 || allocated_.cy <= 0) return;
  const SIZE picture = PictureSize();
  // A 1920 x 1080 picture in surfaces of 2048 x 1088 gives 0.9375 and about 0.993, which keeps the
  // padding out of view.
  scene_.SetTextureExtent(static_cast<float>(picture.cx) / static_cast<float>(allocated_.cx),
                          static_cast<float>(picture.cy) / static_cast<float>(allocated_.cy));
}

SIZE VMRAllocator::PictureSize() const {
  if (!picture_) return surface_;
  // Limited to what the renderer asked for, so that the extent cannot reach beyond the frame.
  return {std::min(picture_->right - picture_->left, surface_.cx),
          std::min(picture_->bottom - picture_->top, surface_.cy)};
}

// By the display aspect that the connection gave, where it gave one: the frame's own says only
// what Wine's renderer allocated.
void VMRAllocator::UpdateDestination() {
  const SIZE shape = display_aspect_.value_or(PictureSize());
  // A shape or a destination that is still unknown leaves the place as it was. Whichever arrives
  // last completes the calculation.
  if (shape.cx <= 0 || shape.cy <= 0 || !destination_) return;
  letterboxed_ = LetterboxedDestination(*destination_, shape);
}

HRESULT VMRAllocator::GetNativeVideoSize(LONG* width, LONG* height, LONG* aspect_width,
                                         LONG* aspect_height) {
  base::AutoLock hold(lock_);
  if (width) *width = allocated_.cx;
  if (height) *height = allocated_.cy;
  if (aspect_width) *aspect_width = aspect_.cx;
  if (aspect_height) *aspect_height = aspect_.cy;
  return S_OK;
}

HRESULT VMRAllocator::SetVideoPosition(const RECT* source, const RECT* destination) {
  base::AutoLock hold(lock_);
  if (source) source_ = *source;
  if (destination) {
    destination_ = *destination;
    UpdateDestination();
    // The still that takes the picture's place is painted next, and must not be covered by a
    // frame that the device has yet to put on the screen.
    if (letterboxed_ && IsHidden(*letterboxed_)) FinishPresenting();
  }
  return S_OK;
}

// Waits, a moment at most, until the device has carried out every call so far: Wine's carries
// them out on a thread of its own, a Present too.
void VMRAllocator::FinishPresenting() {
  // The caller holds lock_, so other calls wait meanwhile, and the number of polls is bounded for
  // that reason. Only S_FALSE means that work is pending: a failure, as from a lost device, ends
  // the wait too.
  ComPtr<IDirect3DQuery9> query;
  if (!device_ || FAILED(device_->CreateQuery(D3DQUERYTYPE_EVENT, &query)) ||
      FAILED(query->Issue(D3DISSUE_END))) {
    return;
  }
  // Direct3D 9 has nothing to wait on but the answer to the query itself.
  for (int i = 0; i < 500 && query->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE; ++i) Sleep(1);
}

HRESULT VMRAllocator::RepaintVideo(HWND window, HDC dc) {
  base::AutoLock hold(lock_);
  if (!device_) return E_FAIL;
  if (letterboxed_) {
    RECT client = {};
    GetClientRect(window, &client);
    // Only the bars are filled, so the picture does not flash black. With a client area of 800 x
    // 600 and the picture at {0, 75, 800, 525}, these are two strips, each 75 rows high.
    const HRGN outside = CreateRectRgnIndirect(&client);
    const HRGN picture = CreateRectRgnIndirect(&*letterboxed_);
    CombineRgn(outside, outside, picture, RGN_DIFF);
    FillRgn(dc, outside, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    DeleteObject(picture);
    DeleteObject(outside);
  }
  return DrawAndPresent(target_texture_.get());
}

// The picture as last presented, cut out of the back buffer.
HRESULT VMRAllocator::GetCurrentImage(BYTE** image) {
  base::AutoLock hold(lock_);
  if (!image) return E_POINTER;
  *image = nullptr;
  if (!device_ || !snapshot_ || !back_buffer_) return E_FAIL;
  RETURN_IF_FAILED(device_->SetRenderTarget(0, back_buffer_.get()));
  RETURN_IF_FAILED(device_->GetRenderTargetData(back_buffer_.get(), snapshot_.get()));
  D3DSURFACE_DESC desc = {};
  RETURN_IF_FAILED(snapshot_->GetDesc(&desc));
  RECT area = {0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
  // Before the first frame and while the picture is hidden, presented_ has no usable size and the
  // whole back buffer is taken. Otherwise the intersection keeps the area inside the back buffer,
  // which a window larger than the display mode can exceed.
  if (presented_.right > presented_.left + 1 && presented_.bottom > presented_.top + 1) {
    IntersectRect(&area, &area, &presented_);
  }
  const auto width = static_cast<size_t>(area.right - area.left);
  const auto height = static_cast<size_t>(area.bottom - area.top);
  if (width == 0 || height == 0) return E_FAIL;
  D3DLOCKED_RECT locked = {};
  RETURN_IF_FAILED(snapshot_->LockRect(&locked, &area, D3DLOCK_READONLY));
  // Pixels of 4 bytes make each row a multiple of 4, so the DIB needs no padding.
  const size_t row = width * 4;
  // The caller owns the image and frees it with CoTaskMemFree.
  auto* dib = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(BITMAPINFOHEADER) + row * height));
  if (dib) {
    // The negative height marks the rows as running from top to bottom, the order in which they
    // are copied.
    const BITMAPINFOHEADER header = {.biSize = sizeof(BITMAPINFOHEADER),
                                     .biWidth = static_cast<LONG>(width),
                                     .biHeight = -static_cast<LONG>(height),
                                     .biPlanes = 1,
                                     .biBitCount = 32,
                                     .biCompression = BI_RGB,
                                     .biSizeImage = static_cast<DWORD>(row * height)};
    std::memcpy(dib, &header, sizeof header);
    // Copied row by row because the surface's pitch may be larger than a row. pBits already points
    // at the corner of the locked area.
    for (size_t y = 0; y < height; ++y) {
      std::memcpy(dib + sizeof header + y * row,
                  static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch, row);
    }
  }
  // Reached also when the allocation failed, so the snapshot never stays locked.
  snapshot_->UnlockRect();
  *image = dib;
  return dib ? S_OK : E_OUTOFMEMORY;
}

}  // namespace tarvo
