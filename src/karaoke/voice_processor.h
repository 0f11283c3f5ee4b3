#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/lock.h"

namespace tarvo {

// Echo cancellation, noise suppression and gain control of the microphone, by WebRTC's audio
// processing module, which is made when the first of them is switched on. Safe from any thread.
class VoiceProcessor {
 public:
  // The module works on 10 ms at a time.
  static constexpr int kSampleRate = 32000;
  static constexpr int kChannels = 2;
  static constexpr int kBlockFrames = kSampleRate / 100;
  using Block = std::span<std::int16_t, kBlockFrames * kChannels>;

  VoiceProcessor();
  ~VoiceProcessor();

  void EnableEchoCancellation(bool enable) { Enable(echo_cancellation_, enable); }
  void EnableNoiseSuppression(bool enable) { Enable(noise_suppression_, enable); }
  void EnableGainControl(bool enable) { Enable(gain_control_, enable); }

  // In place; a block that the module refuses stays as it is. When `played`, the result is also
  // what the speaker plays, and so what may come back as an echo; otherwise the speaker is silent.
  void Process(Block block, bool played);

 private:
  struct Module;

  void Enable(bool& component, bool enable);

  base::Lock lock_;
  bool echo_cancellation_ = false;
  bool noise_suppression_ = false;
  bool gain_control_ = false;
  std::unique_ptr<Module> module_;
};

}  // namespace tarvo
