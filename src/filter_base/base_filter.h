#pragma once

#include <dshow.h>

#include <atomic>
#include <string>

#include "base/com_ptr.h"
#include "base/lock.h"
#include "core/unknown.h"

namespace tarvo::base_classes_port {

class BasePin;

// A DirectShow filter: its state, clock, graph and the enumeration of its pins.
//
// lock() is the filter lock, which the pins share. The application's thread holds it through state
// changes and connections, and Stop waits for the streaming threads while holding it. So a
// streaming thread must not take it, and none of the accessors here do.
class BaseFilter : public Unknown<IBaseFilter, IAMovieSetup> {
 public:
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // IBaseFilter. Pause and Stop activate and deactivate the connected pins.
  STDMETHODIMP GetClassID(CLSID* clsid) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP GetState(DWORD timeout_ms, FILTER_STATE* state) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
  STDMETHODIMP EnumPins(IEnumPins** pins) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* vendor) override;

  // IAMovieSetup. These filters have nothing to register.
  STDMETHODIMP Register() override { return S_FALSE; }
  STDMETHODIMP Unregister() override { return S_FALSE; }

  virtual int GetPinCount() = 0;
  // Null for an index out of range. The filter owns its pins.
  virtual BasePin* GetPin(int index) = 0;

  base::Lock& lock() const { return lock_; }
  FILTER_STATE state() const { return state_; }
  bool IsStopped() const { return state_ == State_Stopped; }
  // The clock time of stream time 0, as given to Run.
  REFERENCE_TIME start_time() const { return start_time_; }
  ComPtr<IReferenceClock> clock() const;
  // Not counted, because the graph owns the filter. Null outside a graph.
  IFilterGraph* graph() const { return graph_; }

  // Sends an EC_ event to the graph; fills in the filter that EC_COMPLETE must name.
  HRESULT NotifyEvent(long code, LONG_PTR param1 = 0, LONG_PTR param2 = 0);

  // To be called after adding or removing pins, so that running enumerations notice.
  void IncrementPinVersion() { ++pin_version_; }
  int pin_version() const { return pin_version_; }

 protected:
  explicit BaseFilter(const CLSID& clsid = GUID_NULL, IUnknown* outer = nullptr);
  ~BaseFilter() override;

  // For a filter that replaces Pause or Stop altogether.
  void set_state(FILTER_STATE state) { state_ = state; }

 private:
  // Stops at the first failure.
  template <typename Action>
  HRESULT ForEachConnectedPin(Action action);

  const CLSID clsid_;
  mutable base::Lock lock_;
  std::atomic<FILTER_STATE> state_ = State_Stopped;
  std::atomic<REFERENCE_TIME> start_time_ = 0;
  std::atomic<int> pin_version_ = 0;
  std::atomic<IFilterGraph*> graph_ = nullptr;
  std::atomic<IMediaEventSink*> event_sink_ = nullptr;  // Part of the graph, so not counted.

  mutable base::Lock fields_lock_;  // No other lock is taken while this one is held.
  ComPtr<IReferenceClock> clock_;
  std::wstring name_;
};

}  // namespace tarvo::base_classes_port
