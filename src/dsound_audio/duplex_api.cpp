/*
 * Checks and records what a stream is asked to be, then leaves the opening of each direction to
 * the derived class. openStream fills stream_ first, because probeDeviceOpen reads its settings
 * from there and may change them; the settled values go back to the caller at the end.
 */
#include "dsound_audio/duplex_api.h"

#include <string>
#include <utility>

#include "base/scope_exit.h"
#include "dsound_audio/block_conversion.h"

namespace tarvo {
namespace {

void RequireForOpen(bool condition, const std::string& complaint) {
  if (!condition)
    throw DuplexError(DuplexError::Type::kInvalidUse, "DuplexApi::openStream: " + complaint);
}

std::string NoChannels(const std::string& direction) {
  return "a non-NULL " + direction +
         " StreamParameters structure cannot have an nChannels value less than one.";
}

}  // namespace

void DuplexApi::openStream(const StreamParameters* output, const StreamParameters* input,
                           DuplexFormat format, unsigned sample_rate, unsigned& buffer_frames,
                           DuplexStreamCallback callback, DuplexStreamOptions* options) {
  // These checks run before stream_ is touched, so a refused call leaves the object as it was. The
  // later ones rely on the earlier: a device is looked up only when its parameters are not null.
  RequireForOpen(!isStreamOpen(), "a stream is already open!");
  RequireForOpen(!output || output->channels > 0, NoChannels("output"));
  RequireForOpen(!input || input->channels > 0, NoChannels("input"));
  RequireForOpen(output || input, "input and output StreamParameters structures are both NULL!");
  RequireForOpen(formatBytes(format) != 0, "'format' parameter value is undefined.");
  RequireForOpen(!output || HasDevice(output->device), "output device parameter value is invalid.");
  RequireForOpen(!input || HasDevice(input->device), "input device parameter value is invalid.");

  stream_ = {format, sample_rate, buffer_frames, options ? *options : DuplexStreamOptions{},
             std::move(callback)};
  stream_time_ = 0;
  // Set before the probes, because closeStream takes a closed stream as nothing to clean up.
  state_ = State::kStopped;
  // When a probe throws, this releases whichever direction was already opened and returns the
  // state to closed.
  base::ScopeExit close_on_failure([this] { closeStream(); });
  if (output) probeDeviceOpen(DuplexDirection::kOutput, *output);
  if (input) probeDeviceOpen(DuplexDirection::kInput, *input);
  close_on_failure.Dismiss();

  // Copied back only after both probes, since a block size below the device layer's minimum is
  // raised there.
  buffer_frames = stream_.buffer_frames;
  if (options) *options = stream_.options;
}

double DuplexApi::getStreamTime() const {
  VerifyStreamIsOpen();
  return stream_time_;
}

unsigned DuplexApi::formatBytes(DuplexFormat format) {
  const unsigned bytes = BytesPerSample(format);
  // The warning also appears when openStream rejects a format, ahead of its exception.
  if (bytes == 0) PrintDuplexWarning("DuplexApi::formatBytes: undefined format.");
  return bytes;
}

void DuplexApi::VerifyStreamIsOpen() const {
  if (!isStreamOpen())
    throw DuplexError(DuplexError::Type::kInvalidUse, "DuplexApi:: a stream is not open!");
}

}  // namespace tarvo
