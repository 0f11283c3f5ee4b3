#pragma once

#include "audio/devices/output_device_list.h"
#include "playback/graph/filter_candidates.h"

namespace tarvo {

// The renderers of the output devices: the preferred one first, then the others in their order. An
// ASIO driver takes the sound card for itself, so it is tried only when it is the preferred one.
class AudioRendererCandidates : public FilterCandidates {
 public:
  // A preferred index outside the list stands for the first device.
  AudioRendererCandidates(const OutputDeviceList& devices, int preferred)
      : devices_(devices),
        preferred_(preferred >= 0 && preferred < devices.count() ? preferred : 0) {}

 private:
  int Count() const override { return devices_.count(); }

  HRESULT Create(int turn, IBaseFilter** filter) override {
    const int device = turn == 0 ? preferred_ : turn <= preferred_ ? turn - 1 : turn;
    if (device != preferred_ && devices_.IsASIOOutputDevice(device)) return E_FAIL;
    *filter = devices_.CreateOutputDevice(device).Detach();
    return *filter ? S_OK : E_FAIL;
  }

  const OutputDeviceList& devices_;
  const int preferred_;
};

}  // namespace tarvo
