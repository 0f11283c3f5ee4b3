/*
 * Makes the system's video renderers and sets them up to draw into the host's window.
 * RendererCandidates pairs a process-wide order of renderer classes with an order of drawing
 * modes, and each turn makes one new filter for one pair. Creation is handed to a shared message
 * thread, while configuration runs on the calling thread, before the filter is returned and thus
 * before its pins are connected. The mixing renderers depend on that order, because their
 * rendering mode has to be set before connection. The clock for graphs with video and sound is
 * chosen here too.
 */
#include "playback/graph/video_renderer_candidates.h"

#include <d3d9.h>
#include <vmr9.h>

#include <algorithm>

#include "base/hresult.h"
#include "base/lock.h"
#include "base/thread.h"
#include "base/waitable_event.h"
#include "base/windows_version.h"
#include "core/singleton.h"
#include "filter_base/system_iids.h"
#include "runtime/create_instance.h"
#include "video/vmr_allocator.h"

namespace tarvo {

const CLSID kEnhancedVideoRenderer = {
    0xFA10746C, 0x9B63, 0x4B6C, {0xBC, 0x49, 0xFC, 0x30, 0x0E, 0xA5, 0xF2, 0x56}};
const CLSID kVideoMixingRenderer7 = {
    0xB87BEB7B, 0x8D29, 0x423F, {0xAE, 0x4D, 0x65, 0x82, 0xC1, 0x01, 0x75, 0xAC}};
const CLSID kVideoMixingRenderer9 = {
    0x51B4ABF3, 0x748F, 0x4E3B, {0xA2, 0x76, 0xC8, 0x28, 0x33, 0x0E, 0x92, 0x6A}};
const CLSID kLegacyVideoRenderer = {
    0x70E102B0, 0x5556, 0x11CE, {0x97, 0xC0, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

namespace {

constexpr DWORD kAllocatorUserId = 0xACDCACDC;
// The system's allocator-presenter of the mixing renderer 7.
constexpr CLSID kVmr7AllocatorPresenter = {
    0x99D54F63, 0x1A69, 0x41AE, {0xAA, 0x4D, 0xC9, 0x76, 0xEB, 0x3F, 0x07, 0x13}};

// The renderers in the order of trying, for every player of the process. One that the host
// configures moves to the front and stays ahead of the others when the configuration changes.
class RendererClassList {
 public:
  // The default order, from the newest renderer to the oldest, leaving out those that the Windows
  // version does not have.
  RendererClassList() {
    if (base::IsVistaOrLater()) classes_.push_back(kEnhancedVideoRenderer);
    if (base::IsXpOrLater()) classes_.push_back(kVideoMixingRenderer7);
    classes_.push_back(kVideoMixingRenderer9);
    classes_.push_back(kLegacyVideoRenderer);
  }

  // Returns a copy made under the lock, so a caller can walk its list while another player
  // reorders the shared one. A class that is not in the list changes nothing.
  std::vector<CLSID> PutFirst(const CLSID& configured) {
    base::AutoLock hold(lock_);
    if (const auto found = std::find(classes_.begin(), classes_.end(), configured);
        found != classes_.end()) {
      // Moves one entry to the front and keeps the order of the rest. From {Enhanced, 7, 9,
      // Legacy}, configuring 9 gives {9, Enhanced, 7, Legacy}; configuring Legacy after that gives
      // {Legacy, 9, Enhanced, 7}.
      std::rotate(classes_.begin(), found, found + 1);
    }
    return classes_;
  }

 private:
  base::Lock lock_;
  std::vector<CLSID> classes_;
};

// Every video renderer of every player is made here, so that their windows belong to a thread
// that dispatches window messages for as long as the process lives.
class RendererThread {
 public:
  RendererThread() {
    thread_.Start(base::MessageLoop::Type::kUI);
    // COM objects can be made only on a thread that has entered an apartment, so this is queued
    // before anyone can reach the thread to ask for a renderer.
    thread_.PostTask(base::EnterSingleThreadedApartment);
  }
  ~RendererThread() {
    thread_.PostTask(base::LeaveSingleThreadedApartment);
    thread_.Stop();
  }
  base::Thread& get() { return thread_; }

 private:
  base::Thread thread_{"VideoRendererMessageThread"};
};

HRESULT CreateFilterOnThread(const CLSID& clsid, IBaseFilter** filter) {
  HRESULT result = E_FAIL;
  // The task writes to `result` and `filter` on the caller's stack, so the call has to wait for
  // it. When the task could not be run, `result` says nothing and E_FAIL is returned.
  if (!Singleton<RendererThread>::Get().get().RunTaskAndWait([&] {
        result = CoCreateInstanceWithFallback(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                              reinterpret_cast<void**>(filter));
      })) {
    return E_FAIL;
  }
  return result;
}

// The client area starts at 0,0, so a 1280 by 720 area gives {0, 0, 1280, 720}. The size is that
// of the moment; a later resize needs a new position. If the call fails, the rectangle is empty.
RECT WholeWindow(HWND window) {
  RECT client = {};
  GetClientRect(window, &client);
  return client;
}

// A template because the controls of the mixing renderers 7 and 9 are separate interfaces with
// methods of the same names. Both take the aspect mode as a number, and letterboxing has the same
// value in each. The null source rectangle means the whole picture.
template <class Control>
HRESULT PlaceWindowless(Control* control, HWND window) {
  RETURN_IF_FAILED(control->SetVideoClippingWindow(window));
  RETURN_IF_FAILED(control->SetAspectRatioMode(VMR_ARMODE_LETTER_BOX));
  RECT whole = WholeWindow(window);
  return control->SetVideoPosition(nullptr, &whole);
}

HRESULT ConfigureWindowless(IBaseFilter* renderer, HWND window) {
  if (const auto config = base::Query<IVMRFilterConfig9>(renderer)) {
    // The mode comes before the query, since the renderer offers its windowless control only once
    // it is in windowless mode.
    RETURN_IF_FAILED(config->SetRenderingMode(VMR9Mode_Windowless));
    const auto control = base::Query<IVMRWindowlessControl9>(renderer);
    return control ? PlaceWindowless(control.get(), window) : E_NOINTERFACE;
  }
  if (const auto config = base::Query<IVMRFilterConfig>(renderer)) {
    RETURN_IF_FAILED(config->SetRenderingMode(VMRMode_Windowless));
    const auto control = base::Query<IVMRWindowlessControl>(renderer);
    return control ? PlaceWindowless(control.get(), window) : E_NOINTERFACE;
  }
  // A renderer with neither configuration interface can be used windowed only; its other two turns
  // fail and the search goes on.
  return E_NOINTERFACE;
}

// The mixing renderer 7 draws through the system's own presenter, where the system has one.
HRESULT ConfigureRenderless7(IVMRFilterConfig* config, IBaseFilter* renderer, HWND window) {
  RETURN_IF_FAILED(config->SetRenderingMode(VMRMode_Renderless));
  const auto notify = base::Query<IVMRSurfaceAllocatorNotify>(renderer);
  if (!notify) return E_NOINTERFACE;
  ComPtr<IVMRSurfaceAllocator> allocator;
  RETURN_IF_FAILED(
      CoCreateInstanceWithFallback(kVmr7AllocatorPresenter, nullptr, CLSCTX_INPROC_SERVER,
                                   base::IidOf<IVMRSurfaceAllocator>(), allocator.PutVoid()));
  const auto control = base::Query<IVMRWindowlessControl>(allocator.get());
  if (!control) return E_NOINTERFACE;
  // The window goes to the presenter and not to the renderer, as it is the presenter that draws in
  // this mode.
  RETURN_IF_FAILED(PlaceWindowless(control.get(), window));
  // The two are linked both ways: the presenter learns whom to notify, then the renderer learns
  // whose surfaces to use.
  RETURN_IF_FAILED(allocator->AdviseNotify(notify.get()));
  return notify->AdviseSurfaceAllocator(kAllocatorUserId, allocator.get());
}

HRESULT ConfigureRenderless(IBaseFilter* renderer, HWND window) {
  const auto config = base::Query<IVMRFilterConfig9>(renderer);
  // Without the interface of the mixing renderer 9, this is either the 7, which has its own path,
  // or a renderer that cannot work renderless.
  if (!config) {
    const auto config7 = base::Query<IVMRFilterConfig>(renderer);
    return config7 ? ConfigureRenderless7(config7.get(), renderer, window) : E_NOINTERFACE;
  }
  RETURN_IF_FAILED(config->SetRenderingMode(VMR9Mode_Renderless));
  const auto notify = base::Query<IVMRSurfaceAllocatorNotify9>(renderer);
  if (!notify) return E_NOINTERFACE;
  ComPtr<VMRAllocator> allocator;
  RETURN_IF_FAILED(VMRAllocator::Create(window, std::addressof(allocator)));
  RETURN_IF_FAILED(allocator->AdviseNotify(notify.get()));
  RETURN_IF_FAILED(notify->AdviseSurfaceAllocator(kAllocatorUserId, allocator.get()));
  RememberVMRPresenter(renderer, allocator.get());
  const RECT whole = WholeWindow(window);
  // The allocator is given the position, because in renderless mode the renderer itself has no
  // windowless control to place.
  return allocator->SetVideoPosition(nullptr, &whole);
}

}  // namespace

HRESULT ChooseVideoGraphClock(IFilterGraph* graph) {
  if (!graph) return E_POINTER;
  const auto filter = base::Query<IMediaFilter>(graph);
  if (!filter) return E_NOINTERFACE;
  ComPtr<IReferenceClock> clock;
  RETURN_IF_FAILED(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IReferenceClock, clock.PutVoid()));
  // Setting the clock on the graph passes it on to its filters. The graph keeps its own reference,
  // so the local one may go.
  return filter->SetSyncSource(clock.get());
}

HRESULT ConfigureVideoRenderer(IBaseFilter* renderer, HWND window, VideoRenderMode mode) {
  switch (mode) {
    case VideoRenderMode::kWindowed:
      // The mixing renderers start out windowed, so there is nothing to set.
      return S_OK;
    case VideoRenderMode::kWindowless:
      return ConfigureWindowless(renderer, window);
    case VideoRenderMode::kRenderless:
      return ConfigureRenderless(renderer, window);
  }
  // Reached only by a value outside the enumeration.
  return E_INVALIDARG;
}

RendererCandidates::RendererCandidates(HWND window, VideoRendererChoice choice) : window_(window) {
  // Lives as long as the process, whatever players come and go.
  static RendererClassList list;
  classes_ = list.PutFirst(choice.clsid);
  // The configured mode leads and the others keep their order: windowless gives {windowless,
  // windowed, renderless}. The list is never empty, which Create needs for its division.
  modes_ = {choice.mode};
  for (const VideoRenderMode mode :
       {VideoRenderMode::kWindowed, VideoRenderMode::kWindowless, VideoRenderMode::kRenderless}) {
    if (mode != choice.mode) modes_.push_back(mode);
  }
}

HRESULT RendererCandidates::Create(int turn, IBaseFilter** filter) {
  // Goes through all modes of one class before the next class. With four classes and three modes
  // there are 12 turns, and turn 7 is class 7 / 3 = 2 in mode 7 % 3 = 1.
  const CLSID& clsid = classes_[turn / modes_.size()];
  const VideoRenderMode mode = modes_[turn % modes_.size()];
  ComPtr<IBaseFilter> renderer;
  RETURN_IF_FAILED(CreateFilterOnThread(clsid, &renderer));
  // On failure the new renderer is released here and `filter` stays null. The next turn makes
  // another filter even for the same class, so no half-made setting is carried over.
  RETURN_IF_FAILED(ConfigureVideoRenderer(renderer.get(), window_, mode));
  *filter = renderer.Detach();
  return S_OK;
}

}  // namespace tarvo
