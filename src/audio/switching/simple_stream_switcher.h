#pragma once

#include <array>
#include <atomic>

#include "audio/switching/stream_switcher_pins.h"
#include "filter_base/base_filter.h"
#include "filter_base/system_iids.h"

namespace tarvo {

// Passes one of two decoded audio streams on, and consumes the other at the pace of the clock, so
// that a switch is in sync. A switch does not flush: the sound already given to the renderer
// plays out, and the chosen stream goes on from where it ends, so that nothing is lost and the
// timeline does not move; it is heard once the renderer has played what it held. Each input has
// a streaming thread of its own; Enable and the flushes come on any other.
//
// Locks, in their order: the switch lock holds the choice of input still over a switch or a flush;
// the delivery lock is held by whoever streams to the output.
class SimpleStreamSwitcher final : public Extends<base_classes_port::BaseFilter, IAMStreamSelect> {
 public:
  SimpleStreamSwitcher() : Extends(GUID_NULL) {}

  STDMETHODIMP Stop() override { return AfterStateChange(BaseFilter::Stop()); }
  STDMETHODIMP Pause() override { return AfterStateChange(BaseFilter::Pause()); }
  STDMETHODIMP Run(REFERENCE_TIME start) override {
    return AfterStateChange(BaseFilter::Run(start));
  }
  // The two inputs, then the output.
  int GetPinCount() override { return 3; }
  base_classes_port::BasePin* GetPin(int index) override;

  STDMETHODIMP Count(DWORD* streams) override;
  STDMETHODIMP Info(long, AM_MEDIA_TYPE**, DWORD*, LCID*, DWORD*, WCHAR**, IUnknown**,
                    IUnknown**) override {
    return E_NOTIMPL;
  }
  // Any index but 0 means the second input.
  STDMETHODIMP Enable(long index, DWORD flags) override;

 private:
  friend class SimpleStreamSwitcherInputPin;
  friend class SimpleStreamSwitcherOutputPin;

  HRESULT AfterStateChange(HRESULT result);

  std::array<SimpleStreamSwitcherInputPin, 2> inputs_{SimpleStreamSwitcherInputPin(this),
                                                      SimpleStreamSwitcherInputPin(this)};
  SimpleStreamSwitcherOutputPin output_{this};
  base::Lock switch_lock_;
  base::Lock delivery_lock_;
  // Null in the middle of a switch.
  std::atomic<SimpleStreamSwitcherInputPin*> active_ = &inputs_[0];
};

}  // namespace tarvo
