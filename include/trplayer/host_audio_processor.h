// A signal processor of the host's own, installed with IDSPConfig::SetHostProcessor.

#pragma once

#include <unknwn.h>

namespace tarvo {

// Sees the decoded sound before the recorders, the equaliser and the amplifier do. There is one per
// process; it works on the player that opened its media last. The kernel holds a reference until it
// is replaced or the last player is gone, and never calls its two methods at the same time. When
// one of them faults on a thread of the kernel, the fault goes to the exception sink and the
// processor is taken out: the kernel releases it, calls it no more, and the sound goes on without
// it.
struct IHostAudioProcessor : IUnknown {
  // The sound that follows does not continue the sound so far (a seek): forget any history. Called
  // on one of the kernel's threads.
  virtual void __stdcall Reset() = 0;

  // Processes about 1/30 s of interleaved integer PCM (8-bit samples are unsigned) on the streaming
  // thread. `in` and `out` are the same buffer. `*out_bytes` starts as `in_bytes` and receives the
  // length of the result, which may be up to about twice as long; a length beyond the buffer is cut
  // to it. `reserved` is 0.
  virtual void __stdcall Process(const void* in, int in_bytes, void* out, int* out_bytes,
                                 int sample_rate, int channels, int bits_per_sample,
                                 int reserved) = 0;
};

}  // namespace tarvo
