#include "karaoke/voice_processor.h"

#include <modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <array>

namespace tarvo {

struct VoiceProcessor::Module {
  const rtc::scoped_refptr<webrtc::AudioProcessing> processing =
      webrtc::AudioProcessingBuilder().Create();
};

VoiceProcessor::VoiceProcessor() = default;
VoiceProcessor::~VoiceProcessor() = default;

void VoiceProcessor::Enable(bool& component, bool enable) {
  base::AutoLock hold(lock_);
  if (component == enable) return;
  component = enable;
  if (!module_) module_ = std::make_unique<Module>();

  webrtc::AudioProcessing::Config config;
  config.echo_canceller.enabled = echo_cancellation_;
  config.noise_suppression.enabled = noise_suppression_;
  config.gain_controller1.enabled = gain_control_;
  config.gain_controller1.mode = webrtc::AudioProcessing::Config::GainController1::kAdaptiveDigital;
  module_->processing->ApplyConfig(config);
}

void VoiceProcessor::Process(Block block, bool played) {
  base::AutoLock hold(lock_);
  if (!module_) return;
  webrtc::AudioProcessing& processing = *module_->processing;
  const webrtc::StreamConfig format(kSampleRate, kChannels);
  std::array<std::int16_t, Block::extent> processed;

  processing.set_stream_delay_ms(0);  // The device layer cannot tell; the canceller finds it out.
  if (processing.ProcessStream(block.data(), format, format, processed.data()) != 0) return;
  std::ranges::copy(processed, block.begin());
  // Told that the voice plays while it does not, the canceller would take the voice for its own
  // echo and remove it from what is recorded.
  static constexpr std::array<std::int16_t, Block::extent> kSilence{};
  processing.ProcessReverseStream(played ? block.data() : kSilence.data(), format, format,
                                  processed.data());
}

}  // namespace tarvo
