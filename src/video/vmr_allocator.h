// The presenter of the mixing renderer 9 in renderless mode: it owns a Direct3D 9 device on the
// host's window, allocates the surfaces that the renderer decodes into, and presents each frame as
// a textured quad, letterboxed into the window. It also answers the windowless control, so that the
// screen control can place, repaint and snapshot the picture.
//
// Every method takes the allocator's lock: the renderer presents on its streaming thread, the
// screen control calls from the playback and window threads.
#pragma once

#include <d3d9.h>
#include <vmr9.h>

#include <optional>
#include <vector>

#include "base/lock.h"
#include "core/unknown.h"
#include "video/plane_scene.h"

namespace tarvo {

// The picture's place in a destination of w x h for frames of W x H, centred.
RECT LetterboxedDestination(const RECT& destination, SIZE frame);

// Rounds a texture size up to powers of two, for devices that need them; u and v say how much of
// the texture the picture covers.
struct TextureExtent {
  UINT width, height;
  float u, v;
};
TextureExtent PowerOfTwoExtent(UINT width, UINT height);

class VMRAllocator;

// The presenter that was given to `renderer`, for as long as the renderer lives. Finding it tells
// it where the picture lies in the surfaces and its display aspect, as the renderer's connection
// has them (empty ones say nothing).
void RememberVMRPresenter(IBaseFilter* renderer, VMRAllocator* presenter);
ComPtr<IVMRWindowlessControl9> FindVMRPresenter(IBaseFilter* renderer, const RECT& picture,
                                                SIZE aspect);

class VMRAllocator final
    : public Unknown<IVMRSurfaceAllocator9, IVMRImagePresenter9, IVMRWindowlessControl9> {
 public:
  // E_INVALIDARG when `window` is none, E_FAIL without Direct3D 9, or the device's failure.
  static HRESULT Create(HWND window, ComPtr<VMRAllocator>* allocator);

  // IVMRSurfaceAllocator9
  STDMETHODIMP InitializeDevice(DWORD_PTR id, VMR9AllocationInfo* info, DWORD* buffers) override;
  STDMETHODIMP TerminateDevice(DWORD_PTR id) override;
  STDMETHODIMP GetSurface(DWORD_PTR id, DWORD index, DWORD flags,
                          IDirect3DSurface9** surface) override;
  STDMETHODIMP AdviseNotify(IVMRSurfaceAllocatorNotify9* notify) override;

  // IVMRImagePresenter9
  STDMETHODIMP StartPresenting(DWORD_PTR id) override;
  STDMETHODIMP StopPresenting(DWORD_PTR id) override;
  STDMETHODIMP PresentImage(DWORD_PTR id, VMR9PresentationInfo* info) override;

  // IVMRWindowlessControl9
  STDMETHODIMP GetNativeVideoSize(LONG* width, LONG* height, LONG* aspect_width,
                                  LONG* aspect_height) override;
  STDMETHODIMP GetMinIdealVideoSize(LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetMaxIdealVideoSize(LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetVideoPosition(const RECT* source, const RECT* destination) override;
  STDMETHODIMP GetVideoPosition(RECT*, RECT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetAspectRatioMode(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP SetAspectRatioMode(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP SetVideoClippingWindow(HWND) override { return E_NOTIMPL; }
  STDMETHODIMP RepaintVideo(HWND window, HDC dc) override;
  STDMETHODIMP DisplayModeChanged() override { return E_NOTIMPL; }
  STDMETHODIMP GetCurrentImage(BYTE** image) override;
  STDMETHODIMP SetBorderColor(COLORREF) override { return E_NOTIMPL; }
  STDMETHODIMP GetBorderColor(COLORREF*) override { return E_NOTIMPL; }

  // The picture's rectangle in the surfaces, and the shape that it is shown at.
  void SetPicture(const RECT& picture, SIZE aspect);

 private:
  explicit VMRAllocator(HWND window) : window_(window) {}
  ~VMRAllocator() override;

  HRESULT CreateDevice();
  UINT AdapterForWindow() const;
  void FreeSurfaces();
  HRESULT PresentFrame(VMR9PresentationInfo* info);
  HRESULT DrawAndPresent(IDirect3DTexture9* texture);
  void UpdateDestination();
  void UpdateTextureExtent();
  void FinishPresenting();
  SIZE PictureSize() const;

  mutable base::Lock lock_;
  const HWND window_;
  HMODULE d3d9_module_ = nullptr;
  ComPtr<IDirect3D9> d3d_;
  ComPtr<IDirect3DDevice9> device_;
  // Not counted: it is part of the renderer, which holds this allocator, and a count would keep
  // both alive for ever.
  IVMRSurfaceAllocatorNotify9* notify_ = nullptr;
  std::vector<ComPtr<IDirect3DSurface9>> surfaces_;
  ComPtr<IDirect3DSurface9> back_buffer_;
  ComPtr<IDirect3DSurface9> snapshot_;
  ComPtr<IDirect3DTexture9> target_texture_;
  SIZE allocated_ = {};  // The surfaces' size, rounded up where the device needs it.
  SIZE surface_ = {};    // As the renderer asked for it.
  std::optional<RECT> picture_;
  std::optional<SIZE> display_aspect_;
  SIZE aspect_ = {};
  std::optional<RECT> source_;
  std::optional<RECT> destination_;
  std::optional<RECT> letterboxed_;
  RECT presented_ = {};  // Where the last frame went, in a client area of presented_client_.
  RECT presented_client_ = {};
  PlaneScene scene_;
};

}  // namespace tarvo
