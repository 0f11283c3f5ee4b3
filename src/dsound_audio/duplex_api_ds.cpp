/*
 * Runs a DirectSound stream as a chain of tasks on its own thread. Each callbackHandler task posts
 * its successor, then callbackEvent asks the user's callback for a block, writes it to the output
 * ring and reads the next input block. Waiting in the rings sets the pace. Stopping signals
 * interrupt_, which cuts such waits short, and StopNow then does the work on the stream's thread,
 * so the rings are not stopped in the middle of a block.
 */
#include "dsound_audio/duplex_api_ds.h"

#include <algorithm>
#include <string>

#include "core/text.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kMaxChannels = 2;
constexpr unsigned kMinBufferFrames = 32;
constexpr UINT kTimerResolutionMs = 1;

// The pace of the pump on a device that fails, or has not begun to move after kPatience.
constexpr auto kRetryInterval = 50ms;
// How long WaitUntilRolling polls every millisecond before slowing to kRetryInterval.
constexpr auto kPatience = 1s;

void RequireForProbe(bool condition, const std::string& complaint) {
  if (!condition)
    throw DuplexError(DuplexError::Type::kSystemError,
                      "DuplexApiDs::probeDeviceOpen: " + complaint);
}

// Lets a DuplexError go no further than the debugger. False when there was one.
template <class Function>
bool LogErrors(Function function) {
  try {
    function();
    return true;
  } catch (const DuplexError& error) {
    // Caught here because these calls run as tasks on the stream's thread, where no caller of the
    // API could receive the exception.
    OutputDebugStringA(error.what());
    return false;
  }
}

}  // namespace

DuplexApiDs::~DuplexApiDs() {
  if (isStreamOpen()) closeStream();
  if (com_initialized_) CoUninitialize();
}

unsigned DuplexApiDs::getDeviceCount() {
  devices_ = EnumerateDirectSoundDevices();
  return static_cast<unsigned>(devices_.size());
}

DuplexDeviceInfo DuplexApiDs::getDeviceInfo(unsigned device) const {
  if (!HasDevice(device)) return {};
  const DirectSoundDeviceRecord& record = devices_[device];
  // Device 0 counts as the default because DirectSound enumerates the primary driver first.
  return {.probed = true,
          .name = record.name,
          .output_channels = record.output_id ? kMaxChannels : 0,
          .input_channels = record.capture_id ? kMaxChannels : 0,
          .is_default_output = device == 0 && record.output_id,
          .is_default_input = device == 0 && record.capture_id};
}

void DuplexApiDs::probeDeviceOpen(DuplexDirection direction, const StreamParameters& parameters) {
  RequireForProbe(parameters.channels + parameters.first_channel <= kMaxChannels,
                  "DirectSound does not support more than 2 channels per device.");
  const bool is_output = direction == DuplexDirection::kOutput;
  const DirectSoundDeviceRecord& record = devices_[parameters.device];
  const std::optional<GUID>& id = is_output ? record.output_id : record.capture_id;
  RequireForProbe(id.has_value(), "device (" + std::to_string(parameters.device) +
                                      ") does not support " + (is_output ? "output!" : "input!"));

  unsigned& buffers = stream_.options.number_of_buffers;
  // Minimizing latency forces 2; otherwise 0 and 1 become 3, and larger numbers stay. The result
  // is written to stream_, so the second direction and the caller see the same number.
  if (stream_.options.minimize_latency) buffers = 2;
  if (buffers < 2) buffers = 3;
  stream_.buffer_frames = std::max(stream_.buffer_frames, kMinBufferFrames);

  // The user's block holds just the channels asked for, while the device is opened with the
  // skipped ones as well: 1 channel with first_channel 1 opens 2 and uses the second.
  const RingRequest request{.device_id = *id,
                            .device_name = WideToNarrow(record.name),
                            .user_layout = {.format = stream_.format,
                                            .channels = parameters.channels,
                                            .interleaved = !stream_.options.non_interleaved},
                            .first_channel = parameters.first_channel,
                            .sample_rate = stream_.sample_rate,
                            .block_frames = stream_.buffer_frames,
                            .number_of_buffers = buffers};
  if (is_output) {
    output_.emplace(request);
  } else {
    input_.emplace(request);
  }
  RequireForProbe(thread_.Start(), "error creating callback thread!");
}

void DuplexApiDs::startStream() {
  VerifyStreamIsOpen();
  if (isStreamRunning()) {
    PrintDuplexWarning("DuplexApiDs::startStream(): the stream is already running!");
    return;
  }
  if (output_) output_->Start();
  if (input_) input_->Start(output_.has_value());
  // Comes after the rings have started, so that a Start that throws leaves no timer request to
  // undo. StopNow ends it.
  timeBeginPeriod(kTimerResolutionMs);
  buffers_rolling_ = false;
  drain_counter_ = 0;
  interrupt_.Reset();
  // Must be set before the pump is posted: StopNow does nothing unless the stream is running, and
  // the first callback may already ask to stop.
  state_ = State::kRunning;
  thread_.PostTask(pump_.Wrap([this] { callbackHandler(); }));
}

void DuplexApiDs::stopStream() {
  if (!isStreamRunning()) return;
  // Wakes a pump waiting in a ring, so that the task posted next gets its turn soon.
  interrupt_.Signal();
  thread_.PostTask([this] { StopNow(); });
}

void DuplexApiDs::abortStream() {
  VerifyStreamIsOpen();
  if (!isStreamRunning())
    PrintDuplexWarning("DuplexApiDs::abortStream(): the stream is already stopped!");
  stopStream();
}

void DuplexApiDs::closeStream() {
  if (!isStreamOpen()) {
    PrintDuplexWarning("DuplexApiDs::closeStream(): no open stream to close!");
    return;
  }
  stopStream();
  // The thread goes first, because its tasks use the rings and the callback dropped below.
  thread_.Stop();
  output_.reset();
  input_.reset();
  stream_.callback = nullptr;
  state_ = State::kClosed;
}

void DuplexApiDs::StopNow() {
  // The callback may have ended the stream before a posted stop arrives here.
  if (!isStreamRunning()) return;
  // callbackHandler has already posted the next pass, which must not run on stopped rings.
  pump_.Cancel();
  // Each direction is guarded on its own, so a failure in the output does not leave the input
  // running.
  if (output_) LogErrors([this] { output_->Stop(); });
  if (input_) LogErrors([this] { input_->Stop(); });
  timeEndPeriod(kTimerResolutionMs);
  state_ = State::kStopped;
}

void DuplexApiDs::callbackHandler() {
  // Posted first, so that the pump outlives any exception; stopping cancels it.
  thread_.PostTask(pump_.Wrap([this] { callbackHandler(); }));
  // A failing device is tried again after a pause instead of in a tight loop; a stop request ends
  // the pause.
  if (!LogErrors([this] { callbackEvent(); })) interrupt_.WaitFor(kRetryInterval);
}

void DuplexApiDs::callbackEvent() {
  // With 3 buffers, the callback's last block is written at count 1 and silence at counts 2 to 5;
  // at 6 the stream stops. Those 4 silent blocks push the last real one out of the lead.
  if (interrupt_.IsSignaled() || drain_counter_ > stream_.options.number_of_buffers + 2)
    return StopNow();
  // Asked before the devices are known to roll, so the first output block is ready when its
  // position is fixed. No input has been read by then.
  if (drain_counter_ == 0 && !CallUser()) return StopNow();
  if (!buffers_rolling_ && !WaitUntilRolling()) return;

  if (output_) {
    if (drain_counter_ > 1) std::ranges::fill(output_->user_block(), std::byte{0});
    // False means interrupted: the pass is dropped, and the next one sees the signal and stops.
    if (!output_->WriteBlock(interrupt_)) return;
  }
  // While draining, the callback is no longer called, so input is not read either.
  if (drain_counter_ > 0) {
    ++drain_counter_;
  } else if (input_ && !input_->ReadBlock(interrupt_)) {
    return;
  }
  stream_time_ = stream_time_ + static_cast<double>(stream_.buffer_frames) / stream_.sample_rate;
}

bool DuplexApiDs::CallUser() {
  // TakeXrun clears the flag, so each loss is reported to the callback once.
  const unsigned status = (output_ && output_->TakeXrun() ? kOutputUnderflow : 0) |
                          (input_ && input_->TakeXrun() ? kInputOverflow : 0);
  const DuplexCallbackResult result = stream_.callback(
      output_ ? output_->user_block().data() : nullptr,
      input_ ? input_->user_block().data() : nullptr, stream_.buffer_frames, stream_time_, status);
  // The block just filled is still played, as silence starts only above 1. An abort skips it.
  if (result == DuplexCallbackResult::kDrainAndStop) drain_counter_ = 1;
  return result != DuplexCallbackResult::kAbort;
}

bool DuplexApiDs::WaitUntilRolling() {
  if (output_ && input_) {
    // The two devices start at different moments, and their offsets must date from the same one.
    const long first_write = output_->GetWriteCursor();
    const long first_read = input_->GetReadPosition();
    const base::Clock::time_point impatient = base::Clock::now() + kPatience;
    // Both cursors must have moved, since a device that has been started can stand still for a
    // while.
    while (output_->GetWriteCursor() == first_write || input_->GetReadPosition() == first_read) {
      if (interrupt_.WaitFor(base::Clock::now() < impatient ? 1ms : kRetryInterval)) return false;
    }
    // Read anew after the loop, right before the output's cursor, so both offsets belong to nearly
    // the same moment.
    input_->BeginAt(input_->GetReadPosition());
  }
  if (output_) output_->BeginAt(output_->GetWriteCursor());
  // An interrupt or an exception above leaves this false, and a later pass measures again.
  buffers_rolling_ = true;
  return true;
}

}  // namespace tarvo
