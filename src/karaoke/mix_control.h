#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/asp/branch_callback.h"
#include "encoders/encoder.h"
#include "karaoke/mic_callbacks.h"
#include "karaoke/stereo_resampler.h"
#include "karaoke/voice_mixer.h"
#include "runtime/se_translated_thread.h"

namespace tarvo {

// One karaoke recording: takes the microphone (16-bit stereo) and the played sound (integer PCM of
// any width and channel count) from their threads, and mixes them into a file (M4A unless asked
// otherwise) on its own thread "Audio Mixer", each voice block over the sound heard when it was
// sung (see VoiceMixer). A new stream of the player (an open or a seek) starts the file again at
// the same path.
class MixControl final : public IRecordCallback, public BranchCallback {
 public:
  // Null, with the reason in GetLastError, when the file cannot be begun.
  static std::shared_ptr<MixControl> Create(const std::wstring& path,
                                            int encoder_type = kM4aEncoderType);

  MixControl(std::wstring path, int encoder_type, std::unique_ptr<Encoder> encoder);
  ~MixControl() override { Close(); }

  // The file is complete on return, and later blocks are refused.
  void Close();

  int OnRecordData(const void* pcm, int frames, uint8_t bytes_per_sample, uint8_t channels,
                   unsigned sample_rate, int64_t time_stamp) override;

  bool OnBranchData(const void* pcm, int frames, uint8_t bytes_per_sample, uint8_t channels,
                    unsigned sample_rate, int64_t time_stamp) override;
  void SetVolume(int percent) override { mixer_.SetAccompanimentVolume(percent); }
  void OnFlush() override {}
  // What the two devices' times leave out: how long the played sound takes from the renderer to
  // the speaker, and the voice from the microphone to the capture buffer, in 100 ns.
  void SetDeviceLatencies(int64_t render, int64_t capture) {
    render_latency_ = render;
    capture_latency_ = capture;
  }
  // Starts the file again.
  void OnNewStream() override;

 private:
  using Samples = std::vector<std::int16_t>;
  using DataTask = void (MixControl::*)(Samples, unsigned, int64_t);

  // Posts `task` with the block in 16-bit stereo; false when the block is refused.
  bool PostData(DataTask task, std::optional<Samples> stereo, unsigned sample_rate,
                int64_t time_stamp);

  void DoMicData(Samples samples, unsigned sample_rate, int64_t sung_at);
  void DoBranchData(Samples samples, unsigned sample_rate, int64_t heard_at);
  void DoRestart();
  void DoClose();
  void Encode(VoiceMixer::Samples samples);

  const std::wstring path_;
  const int encoder_type_;
  std::unique_ptr<Encoder> encoder_;
  bool closed_ = false;
  std::atomic<int64_t> render_latency_ = 0;
  std::atomic<int64_t> capture_latency_ = 0;
  StereoResampler mic_resampler_{VoiceMixer::kSampleRate};
  StereoResampler branch_resampler_{VoiceMixer::kSampleRate};
  VoiceMixer mixer_{[this](VoiceMixer::Samples samples) { Encode(samples); }};
  SETranslatedThread thread_{"Audio Mixer"};
};

}  // namespace tarvo
