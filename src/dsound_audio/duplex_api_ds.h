#pragma once

#include <windows.h>

#include <objbase.h>

#include <optional>
#include <vector>

#include "base/cancelable_tasks.h"
#include "base/thread.h"
#include "base/waitable_event.h"
#include "dsound_audio/direct_sound_devices.h"
#include "dsound_audio/direct_sound_input.h"
#include "dsound_audio/direct_sound_output.h"
#include "dsound_audio/duplex_api.h"

namespace tarvo {

// The stream over DirectSound. While it runs, the thread "DSoundAudio" pumps it, a block per task.
class DuplexApiDs final : public DuplexApi {
 public:
  DuplexApiDs() = default;
  ~DuplexApiDs() override;

  unsigned getDeviceCount() override;
  DuplexDeviceInfo getDeviceInfo(unsigned device) const override;
  void startStream() override;
  void stopStream() override;
  void abortStream() override;
  void closeStream() override;
  int64_t getInputBlockTime() const override { return input_ ? input_->block_time() : 0; }
  uint64_t getInputFramesCaptured() const override {
    return input_ ? input_->frames_captured() : 0;
  }

 private:
  bool HasDevice(unsigned device) const override { return device < devices_.size(); }
  void probeDeviceOpen(DuplexDirection direction, const StreamParameters& parameters) override;

  // These run on the stream's thread.
  void callbackHandler();
  void callbackEvent();
  // False when the callback aborted the stream.
  bool CallUser();
  // False when interrupted before both devices had begun to move.
  bool WaitUntilRolling();
  void StopNow();

  const bool com_initialized_ = SUCCEEDED(CoInitialize(nullptr));
  std::vector<DirectSoundDeviceRecord> devices_;

  std::optional<DirectSoundOutput> output_;
  std::optional<DirectSoundInput> input_;
  bool buffers_rolling_ = false;
  unsigned drain_counter_ = 0;  // Blocks since the callback asked to stop, its last one included.

  // Ends the pump's waits for the devices, which a stalled one would never end.
  base::WaitableEvent interrupt_;
  base::CancelableTasks pump_;
  base::Thread thread_{"DSoundAudio"};
};

}  // namespace tarvo
