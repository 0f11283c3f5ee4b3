#pragma once

#include <windows.h>

#include <audiopolicy.h>

#include <atomic>

#include "base/signal.h"
#include "core/unknown.h"

namespace tarvo {

// Turns an audio session's volume events, on whatever thread they come, into a signal. The player
// listens to it but registers it with no session, so the system's mixer does not move its volume.
class VolumeNotify : public Unknown<IAudioSessionEvents> {
 public:
  // (old percent, new percent)
  base::Signal<int, int>& changed() { return changed_; }

  HRESULT __stdcall OnSimpleVolumeChanged(float volume, BOOL, LPCGUID) override {
    const int percent = static_cast<int>(volume * 100);
    if (const int last = last_percent_.exchange(percent); last != percent) {
      changed_.Fire(last, percent);
    }
    return S_OK;
  }

  HRESULT __stdcall OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return S_OK; }
  HRESULT __stdcall OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
  HRESULT __stdcall OnChannelVolumeChanged(DWORD, float*, DWORD, LPCGUID) override { return S_OK; }
  HRESULT __stdcall OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }
  HRESULT __stdcall OnStateChanged(AudioSessionState) override { return S_OK; }
  HRESULT __stdcall OnSessionDisconnected(AudioSessionDisconnectReason) override { return S_OK; }

 private:
  base::Signal<int, int> changed_;
  std::atomic<int> last_percent_ = 0;
};

}  // namespace tarvo
