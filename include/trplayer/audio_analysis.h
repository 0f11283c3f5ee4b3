// Analysis of whole files: waveform overviews, single channels and spectra. The objects are made
// by kCreateAudioInformationExtracter and kCreateReplayGainCalc (exports.h).
#pragma once

#include <stdint.h>
#include <unknwn.h>

namespace tarvo {

// A block of interleaved integer PCM. The extractor may refill it once Receive has returned.
struct IAudioSample : IUnknown {
  // Replaces the buffer. Ignored unless `frames` is at least 0 and the others are positive.
  virtual void __stdcall Allocate(int32_t bits, int32_t channels, int32_t sample_rate,
                                  int32_t frames) = 0;
  // Can only shorten the block.
  virtual void __stdcall SetFrameCount(int32_t frames) = 0;
  virtual int32_t __stdcall GetBits() = 0;
  virtual int32_t __stdcall GetChannels() = 0;
  virtual int32_t __stdcall GetSampleRate() = 0;
  virtual int32_t __stdcall GetFrameCount() = 0;
  virtual void* __stdcall GetData() = 0;
};

// Implemented by the host. Called on the thread that attached it.
struct IAudioSampleReceiver : IUnknown {
  // The frames that it likes to work on at a time; blocks will be ten times as long, but for the
  // last. 0 for no preference, -1 to refuse `sample_rate`.
  virtual int32_t __stdcall GetBlockFrames(int32_t sample_rate) = 0;
  // False ends the extraction.
  virtual bool __stdcall Receive(IAudioSample* sample) = 0;
};

// The magnitudes of one FFT, from 0 Hz to half the sample rate. A sine of amplitude A (in 16-bit
// steps) at the centre of a bin gives A / 2. Refilled once OnSpectrum has returned.
struct IAudioSpectrum : IUnknown {
  // Replaces the magnitudes. Ignored unless `size` is positive.
  virtual void __stdcall SetSize(int32_t size) = 0;
  virtual int32_t __stdcall GetSize() = 0;
  virtual int32_t* __stdcall GetData() = 0;
};

// Implemented by the host. Called on the thread that attached it.
struct IAudioSpectrumReceiver : IUnknown {
  // False ends the extraction.
  virtual bool __stdcall OnSpectrum(IAudioSpectrum* spectrum) = 0;
};

// Each Attach call decodes from the current position to the end, or until a receiver declines, and
// only then returns. It gives false, and decodes nothing, when nothing is open or an argument is
// refused. Receivers are referenced until the next Attach, or until the extractor goes.
// Any thread may call, one at a time.
struct IAudioInformationExtracter : IUnknown {
  // On failure, what was open stays open.
  virtual bool __stdcall Open(const wchar_t* path) = 0;
  virtual bool __stdcall Seek(double seconds) = 0;

  // Any pointer may be null. `bit_rate` is in kbit/s. Writes nothing when nothing is open.
  virtual void __stdcall GetFormat(int32_t* bits, int32_t* channels, int32_t* sample_rate,
                                   int64_t* frame_count, int32_t* bit_rate) = 0;

  // Folds the sound to mono and keeps every n-th frame, unfiltered, n being the whole number
  // nearest to the ratio of the rates. `bits` must be 16, `channels` 1, and `sample_rate` at most
  // the source's; blocks keep the source's width all the same. A last block that is shorter than
  // the receiver asked for is left out.
  virtual bool __stdcall AttachResampler(int32_t bits, int32_t channels, int32_t sample_rate,
                                         bool unused, IAudioSampleReceiver* receiver) = 0;

  // Gives receivers[i] one spectrum of fft_size / 2 + 1 magnitudes for every `fft_size` frames of
  // channel channel_indices[i]. `fft_size` must be even. The sound is taken ten spectra at a time,
  // and a rest that is no multiple of `fft_size` is left out. 16-bit sources only.
  virtual bool __stdcall AttachSpectrumGenerator(const int32_t* channel_indices, int32_t count,
                                                 int32_t fft_size,
                                                 IAudioSpectrumReceiver* const* receivers) = 0;

  // Gives receivers[0] the channel channel_indices[0]; nothing, when there is no such channel.
  // `count` must be 1. 16-bit sources only.
  virtual bool __stdcall AttachChannelSplitter(const int32_t* channel_indices, int32_t count,
                                               int32_t unused,
                                               IAudioSampleReceiver* const* receivers) = 0;
};

// Holds a request for a file's replay gain. No gain is computed: the result is always 0.
struct IReplayGainCalc : IUnknown {
  virtual void __stdcall Init(const wchar_t* path, int32_t value) = 0;
  virtual void __stdcall SetFlag() = 0;
  virtual void __stdcall ClearFlag() = 0;
  virtual double __stdcall GetResult() = 0;
};

}  // namespace tarvo
