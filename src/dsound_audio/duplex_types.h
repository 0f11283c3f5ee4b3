#pragma once

#include <functional>
#include <string>

namespace tarvo {

// Signed, in the machine's byte order. kInt24 lies in the low three of four bytes.
enum class DuplexFormat {
  kInt8 = 1,
  kInt16 = 2,
  kInt24 = 4,
  kInt32 = 8,
  kFloat32 = 16,
  kFloat64 = 32
};

enum class DuplexDirection { kOutput, kInput };

// One direction of a stream.
struct StreamParameters {
  unsigned device = 0;
  unsigned channels = 0;
  unsigned first_channel = 0;
};

struct DuplexStreamOptions {
  bool non_interleaved = false;  // The callback's blocks hold one channel after the other.
  bool minimize_latency = false;
  unsigned number_of_buffers = 0;  // Blocks written ahead of the device; set to the number used.
};

// A device that works in both directions has both kinds of channels.
struct DuplexDeviceInfo {
  bool probed = false;
  std::wstring name;
  unsigned output_channels = 0;
  unsigned input_channels = 0;
  bool is_default_output = false;
  bool is_default_input = false;
};

// Bits of a callback's status: what went wrong since its last call.
inline constexpr unsigned kInputOverflow = 1;
inline constexpr unsigned kOutputUnderflow = 2;

enum class DuplexCallbackResult { kContinue = 0, kDrainAndStop = 1, kAbort = 2 };

// Called on the thread "DSoundAudio" once per block, with the block to fill and the one captured
// (null for a direction that is not open). `stream_time` is in seconds.
using DuplexStreamCallback = std::function<DuplexCallbackResult(
    void* output, void* input, unsigned frames, double stream_time, unsigned status)>;

}  // namespace tarvo
