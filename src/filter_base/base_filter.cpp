/*
 * Moves a filter between stopped, paused and running, activating its connected pins when it leaves
 * the stopped state and deactivating them when it returns. lock_ serialises state changes and
 * joining a graph, while fields_lock_ guards just the clock and the name, so these can be read
 * without waiting for a state change. Where both are needed, lock_ is taken first. The state,
 * start time and graph pointers are atomic and can be read with no lock.
 */
#include "filter_base/base_filter.h"

#include <utility>

#include "base/hresult.h"
#include "filter_base/base_pin.h"
#include "filter_base/enumerators.h"

namespace tarvo::base_classes_port {

BaseFilter::BaseFilter(const CLSID& clsid, IUnknown* outer) : Unknown(outer), clsid_(clsid) {}

BaseFilter::~BaseFilter() = default;

HRESULT BaseFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
  // Both are base interfaces of IBaseFilter, so that pointer answers for them.
  if (out && (iid == IID_IMediaFilter || iid == IID_IPersist)) {
    return ReturnInterface<IBaseFilter>(this, out);
  }
  return Unknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT BaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

template <typename Action>
HRESULT BaseFilter::ForEachConnectedPin(Action action) {
  for (int i = 0; i < GetPinCount(); ++i) {
    BasePin* const pin = GetPin(i);
    if (pin && pin->IsConnected()) RETURN_IF_FAILED(action(*pin));
  }
  return S_OK;
}

HRESULT BaseFilter::Stop() {
  base::AutoLock hold(lock_);
  if (IsStopped()) return S_OK;
  // A pin that fails must not leave the others streaming.
  HRESULT result = S_OK;
  // The action returns S_OK whatever the pin said, because a failure would end the walk; result
  // keeps the first one.
  ForEachConnectedPin([&](BasePin& pin) {
    const HRESULT pin_result = pin.Inactive();
    if (FAILED(pin_result) && SUCCEEDED(result)) result = pin_result;
    return S_OK;
  });
  state_ = State_Stopped;
  return result;
}

HRESULT BaseFilter::Pause() {
  base::AutoLock hold(lock_);
  // The state comes first, because an active pin may deliver at once.
  if (state_.exchange(State_Paused) != State_Stopped) return S_OK;
  const HRESULT result = ForEachConnectedPin([](BasePin& pin) { return pin.Active(); });
  // Deactivates the pins that did start. The state is already Paused, so Stop does not return
  // early, and the qualified name bypasses a subclass's override. This thread takes lock_ a second
  // time here.
  if (FAILED(result)) BaseFilter::Stop();
  return result;
}

HRESULT BaseFilter::Run(REFERENCE_TIME start) {
  base::AutoLock hold(lock_);
  start_time_ = start;
  // A virtual call, so a subclass's Pause runs too; its S_FALSE counts as success.
  if (IsStopped()) RETURN_IF_FAILED(Pause());
  // The state comes first, so that a stream ending now is seen by EndOfStream or by the pin's Run.
  if (state_.exchange(State_Running) == State_Running) return S_OK;
  const HRESULT result = ForEachConnectedPin([&](BasePin& pin) { return pin.Run(start); });
  if (FAILED(result)) state_ = State_Paused;
  return result;
}

HRESULT BaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = state_;
  return S_OK;
}

HRESULT BaseFilter::SetSyncSource(IReferenceClock* clock) {
  // Declared before the lock, so the old clock is released after unlocking.
  ComPtr<IReferenceClock> replaced(clock);
  base::AutoLock hold(fields_lock_);
  std::swap(clock_, replaced);
  return S_OK;
}

HRESULT BaseFilter::GetSyncSource(IReferenceClock** out) { return clock().CopyTo(out); }

ComPtr<IReferenceClock> BaseFilter::clock() const {
  base::AutoLock hold(fields_lock_);
  return clock_;
}

HRESULT BaseFilter::EnumPins(IEnumPins** pins) { return MakePinEnumerator(this).CopyTo(pins); }

HRESULT BaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  base::AutoLock hold(lock_);
  // Every pin's ID is empty.
  *pin = ComPtr<IPin>(*id == L'\0' && GetPinCount() > 0 ? GetPin(0) : nullptr).Detach();
  return *pin ? S_OK : VFW_E_NOT_FOUND;
}

HRESULT BaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  // The caller gets a counted reference and must release it.
  info->pGraph = ComPtr<IFilterGraph>(graph()).Detach();
  base::AutoLock hold(fields_lock_);
  // copy returns the number of characters copied, which is the terminator's index: 3 for "abc",
  // and at most MAX_FILTER_NAME - 1 for a long name.
  info->achName[name_.copy(info->achName, MAX_FILTER_NAME - 1)] = L'\0';
  return S_OK;
}

HRESULT BaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  base::AutoLock hold(lock_);
  graph_ = graph;
  event_sink_ = base::Query<IMediaEventSink>(graph).get();
  base::AutoLock hold_fields(fields_lock_);
  name_ = name ? name : L"";
  return S_OK;
}

HRESULT BaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT BaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
  // Read once, so that the test and the call use the same pointer even if JoinFilterGraph runs in
  // between.
  IMediaEventSink* const sink = event_sink_;
  if (!sink) return E_NOTIMPL;
  if (code == EC_COMPLETE) param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(code, param1, param2);
}

}  // namespace tarvo::base_classes_port
