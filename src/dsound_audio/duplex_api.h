#pragma once

#include <atomic>
#include <cstdint>

#include "dsound_audio/duplex_error.h"
#include "dsound_audio/duplex_types.h"

namespace tarvo {

// A sound API's devices and one stream over them: an output, an input, or both in step. One thread
// calls these methods; the callback runs on another. Errors are thrown as DuplexError.
class DuplexApi {
 public:
  virtual ~DuplexApi() = default;

  // Looks for devices anew. Device numbers keep their meaning from one call to the next.
  virtual unsigned getDeviceCount() = 0;
  virtual DuplexDeviceInfo getDeviceInfo(unsigned device) const = 0;

  // Null leaves a direction out. `buffer_frames` is set to the block size in use.
  void openStream(const StreamParameters* output, const StreamParameters* input,
                  DuplexFormat format, unsigned sample_rate, unsigned& buffer_frames,
                  DuplexStreamCallback callback, DuplexStreamOptions* options = nullptr);
  virtual void startStream() = 0;
  // These two return at once; the stream stops on its own thread.
  virtual void stopStream() = 0;
  virtual void abortStream() = 0;
  // The callback is not running, and never runs again, once this returns.
  virtual void closeStream() = 0;

  bool isStreamOpen() const { return state_ != State::kClosed; }
  bool isStreamRunning() const { return state_ == State::kRunning; }
  // Seconds of sound since the stream was opened.
  double getStreamTime() const;
  // For the callback: when the first frame of its input block was captured, on base::NowInTicks'
  // time line. The same time as in the call before means that the block is the same, because the
  // device has not delivered a new one. 0 when not known.
  virtual int64_t getInputBlockTime() const { return 0; }
  // How far the input device has been seen to move since the stream started, in frames. Any
  // thread may ask while the stream is open; a device that has stopped delivering stays put.
  virtual uint64_t getInputFramesCaptured() const { return 0; }

  // 0, with a warning, for a value that is not a format.
  static unsigned formatBytes(DuplexFormat format);

 protected:
  enum class State { kClosed, kStopped, kRunning };

  // What both directions of the stream share.
  struct DuplexApiStream {
    DuplexFormat format;
    unsigned sample_rate;
    unsigned buffer_frames;
    DuplexStreamOptions options;
    DuplexStreamCallback callback;
  };

  virtual bool HasDevice(unsigned device) const = 0;
  // Opens one direction as `stream_` says, and may adjust its sizes.
  virtual void probeDeviceOpen(DuplexDirection direction, const StreamParameters& parameters) = 0;

  void VerifyStreamIsOpen() const;

  DuplexApiStream stream_{};
  std::atomic<State> state_ = State::kClosed;
  std::atomic<double> stream_time_ = 0;
};

}  // namespace tarvo
