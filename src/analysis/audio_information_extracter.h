#pragma once

#include <cstdint>
#include <utility>

#include "base/com_ptr.h"
#include "core/unknown.h"
#include "trplayer/audio_analysis.h"
#include "trplayer/decoder_ex.h"

namespace tarvo {

// Decodes a file through a DecoderEx and pushes the sound, block by block, through a chain of
// analysis stages to the host's receivers (audio_analysis.h). Each attach runs on the caller's
// thread to the end of the file, or until a receiver declines.
class AudioInformationExtracter final : public Unknown<WithoutIid<IAudioInformationExtracter>> {
 public:
  // Without a decoder until Open; or over one that is open already.
  explicit AudioInformationExtracter(ComPtr<IDecoderEx> decoder = nullptr)
      : decoder_(std::move(decoder)) {}

  bool __stdcall Open(const wchar_t* path) override;
  bool __stdcall Seek(double seconds) override;
  void __stdcall GetFormat(int32_t* bits, int32_t* channels, int32_t* sample_rate,
                           int64_t* frame_count, int32_t* bit_rate) override;
  bool __stdcall AttachResampler(int32_t bits, int32_t channels, int32_t sample_rate, bool flag,
                                 IAudioSampleReceiver* receiver) override;
  bool __stdcall AttachSpectrumGenerator(const int32_t* channel_indices, int32_t count,
                                         int32_t fft_size,
                                         IAudioSpectrumReceiver* const* receivers) override;
  bool __stdcall AttachChannelSplitter(const int32_t* channel_indices, int32_t count,
                                       int32_t unused,
                                       IAudioSampleReceiver* const* receivers) override;

 private:
  // Makes `head` the start of the chain, if it takes the sound's rate in blocks that can be read.
  bool SetReceiver(IAudioSampleReceiver* head);
  // Pushes the sound from the decoder's position through the chain.
  void Run();
  bool AttachAndRun(IAudioSampleReceiver* head);

  ComPtr<IDecoderEx> decoder_;
  ComPtr<IAudioSampleReceiver> head_;
  int32_t block_frames_ = 0;  // What the head asked for; 0 for no preference.
};

}  // namespace tarvo
