/*
 * Drives an analysis from a decoder: an attach method builds a chain of stages, has its head
 * accept the sound's rate and block length, and then reads in a loop that pushes block after block
 * into that head. Control returns only when the data ends or a stage declines. Open, or a decoder
 * given at construction, has to come first. Seek sets where the next attach begins, as a run does
 * not rewind.
 */
#include "analysis/audio_information_extracter.h"

#include <cmath>
#include <vector>

#include "analysis/audio_channel_splitter.h"
#include "analysis/audio_resampler.h"
#include "analysis/audio_sample.h"
#include "analysis/audio_spectrum_generator.h"
#include "analysis/decoder_ex.h"
#include "core/media_time.h"

namespace tarvo {
namespace {

// A block for a chain that has no preference.
constexpr int64_t kDefaultBlockFrames = 0x100000;
// Blocks are this many times what the head wants, so that the decoder is read in large pieces.
constexpr int64_t kBlocksPerRead = 10;

// A head that wants 1024 frames gets 10240 in one read, still a whole number of its blocks. The
// product is 64 bits wide, so a very large wish is caught by the size check in SetReceiver and
// does not wrap.
int64_t FramesPerRead(int32_t block_frames) {
  return block_frames != 0 ? block_frames * kBlocksPerRead : kDefaultBlockFrames;
}

}  // namespace

bool AudioInformationExtracter::Open(const wchar_t* path) {
  ComPtr<IDecoderEx> decoder;
  if (FAILED(CreateForHost<DecoderEx>(&decoder))) return false;
  if (!decoder->Open(path)) return false;
  // The member changes only after success, so a failed Open leaves an earlier decoder in use.
  decoder_ = std::move(decoder);
  return true;
}

bool AudioInformationExtracter::Seek(double seconds) {
  // NaN is refused as well, because the comparison below is written as a negated less-than.
  const double position = std::trunc(seconds * kUnitsPerSecond);
  // A time that no 64-bit count can hold is refused rather than converted.
  if (!decoder_ || !(std::abs(position) < 0x1p63)) return false;
  decoder_->Seek(static_cast<int64_t>(position));
  return true;
}

void AudioInformationExtracter::GetFormat(int32_t* bits, int32_t* channels, int32_t* sample_rate,
                                          int64_t* frame_count, int32_t* bit_rate) {
  if (!decoder_) return;
  DecoderExFormat format = {};
  decoder_->GetFormat(&format);
  if (bits) *bits = format.bits_per_sample;
  if (channels) *channels = format.channels;
  if (sample_rate) *sample_rate = format.sample_rate;
  // Derived from the duration, not counted: two seconds at 48000 Hz give 96000 frames.
  if (frame_count) *frame_count = MulDiv64(format.sample_rate, format.duration, kUnitsPerSecond);
  if (bit_rate) *bit_rate = format.bit_rate;
}

bool AudioInformationExtracter::AttachResampler(int32_t bits, int32_t channels, int32_t sample_rate,
                                                bool flag, IAudioSampleReceiver* receiver) {
  if (!receiver) return false;
  const ComPtr<AudioResampler> resampler =
      MakeCom<AudioResampler>(bits, channels, sample_rate, flag);
  // Connecting comes first, since the resampler refuses any rate while it has no receiver.
  if (!resampler->Connect(receiver)) return false;
  return AttachAndRun(resampler.get());
}

bool AudioInformationExtracter::AttachChannelSplitter(const int32_t* channel_indices, int32_t count,
                                                      int32_t,
                                                      IAudioSampleReceiver* const* receivers) {
  if (!channel_indices || count != 1 || !receivers || !receivers[0]) return false;
  const ComPtr<AudioChannelSplitter> splitter =
      MakeCom<AudioChannelSplitter>(std::vector<int32_t>(channel_indices, channel_indices + count));
  splitter->AddReceiver(receivers[0]);
  return AttachAndRun(splitter.get());
}

bool AudioInformationExtracter::AttachSpectrumGenerator(const int32_t* channel_indices,
                                                        int32_t count, int32_t fft_size,
                                                        IAudioSpectrumReceiver* const* receivers) {
  if (!channel_indices || count < 1 || !receivers) return false;
  // One generator for each channel, which gives its spectra to the receiver of the same position.
  const ComPtr<AudioChannelSplitter> splitter =
      MakeCom<AudioChannelSplitter>(std::vector<int32_t>(channel_indices, channel_indices + count));
  for (int32_t i = 0; i < count; ++i) {
    // A null receiver in the array makes Create fail, and nothing has been read by then.
    const ComPtr<AudioSpectrumGenerator> generator =
        AudioSpectrumGenerator::Create(fft_size, receivers[i]);
    if (!generator) return false;
    splitter->AddReceiver(generator.get());
  }
  return AttachAndRun(splitter.get());
}

bool AudioInformationExtracter::AttachAndRun(IAudioSampleReceiver* head) {
  if (!SetReceiver(head)) return false;
  Run();
  return true;
}

// The head and its block length are stored together after the checks, so a refusal leaves the
// earlier pair as it was.
bool AudioInformationExtracter::SetReceiver(IAudioSampleReceiver* head) {
  if (!decoder_) return false;
  DecoderExFormat format = {};
  decoder_->GetFormat(&format);
  if (format.sample_rate <= 0) return false;
  const int32_t block_frames = head->GetBlockFrames(format.sample_rate);
  if (block_frames < 0) return false;
  // The decoder is read in 32-bit byte counts.
  if (BlockBytes(FramesPerRead(block_frames), format.bits_per_sample, format.channels) < 0) {
    return false;
  }
  head_ = head;
  block_frames_ = block_frames;
  return true;
}

void AudioInformationExtracter::Run() {
  if (!head_ || !decoder_) return;
  DecoderExFormat format = {};
  decoder_->GetFormat(&format);
  const int32_t bits = format.bits_per_sample;
  const int32_t channels = format.channels;
  if (bits <= 0 || channels <= 0 || format.sample_rate <= 0) return;

  const int64_t frames = FramesPerRead(block_frames_);
  const int64_t bytes = BlockBytes(frames, bits, channels);
  const ComPtr<AudioSample> sample = MakeCom<AudioSample>();
  sample->Allocate(bits, channels, format.sample_rate, static_cast<int32_t>(frames));
  // A failed Allocate leaves the new block at zero frames, which differs from the count wanted
  // here.
  if (bytes < 0 || sample->GetFrameCount() != frames) return;

  for (bool more = true; more;) {
    const int32_t read = decoder_->Read(sample->GetData(), static_cast<int32_t>(bytes));
    // A failed read leaves nothing new in the block, and an empty one has nothing to show.
    if (read <= 0) break;
    // Bytes become frames: 4096 bytes of 16-bit stereo are 1024. The multiplication is done in 64
    // bits because eight times a large byte count would overflow 32.
    sample->SetFrameCount(static_cast<int32_t>(read * int64_t{8} / bits / channels));
    // Receive stands first so that a short last block is still delivered before the loop ends.
    more = head_->Receive(sample.get()) && read == bytes;
  }
}

}  // namespace tarvo
