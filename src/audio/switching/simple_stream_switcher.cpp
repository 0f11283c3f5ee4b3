#include "audio/switching/simple_stream_switcher.h"

namespace tarvo {

base_classes_port::BasePin* SimpleStreamSwitcher::GetPin(int index) {
  if (index == 0 || index == 1) return &inputs_[index];
  return index == 2 ? &output_ : nullptr;
}

STDMETHODIMP SimpleStreamSwitcher::Count(DWORD* streams) {
  if (!streams) return E_POINTER;
  *streams = static_cast<DWORD>(inputs_.size());
  return S_OK;
}

STDMETHODIMP SimpleStreamSwitcher::Enable(long index, DWORD) {
  base::AutoLock switching(switch_lock_);
  SimpleStreamSwitcherInputPin& chosen = inputs_[index != 0];
  if (active_ == &chosen) return S_OK;

  const SimpleStreamSwitcherInputPin* current = active_;
  if (!chosen.ended() && !(current && current->end_delivered())) {
    // No flush: what the input before has given still plays, and the chosen one goes on from
    // where that ends, so that the sound runs on without a gap and on the same timeline. Its
    // waiting stream is a little behind that point, as the clock is, and catches up at once.
    chosen.OnJoined();
    active_ = &chosen;
    chosen.Wake();  // Only now: woken before it is the active one, it would wait on.
    return S_OK;
  }
  // Its stream has ended, which the output is to hear now; or the output's has, and the renderer
  // must take sound again.
  active_ = nullptr;
  output_.DeliverBeginFlush();  // Also frees the old input's thread, if it is blocked downstream.
  base::AutoLock delivery(delivery_lock_);
  output_.DeliverEndFlush();
  active_ = &chosen;
  chosen.OnActivated();
  return S_OK;
}

HRESULT SimpleStreamSwitcher::AfterStateChange(HRESULT result) {
  for (SimpleStreamSwitcherInputPin& input : inputs_) input.Wake();
  return result;
}

}  // namespace tarvo
