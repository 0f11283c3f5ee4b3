#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tarvo {

enum class MpegVersion { kMpeg25 = 0, kMpeg2 = 2, kMpeg1 = 3 };

using FrameHeaderBytes = std::array<std::byte, 4>;

// The four bytes in front of every MPEG audio frame (ISO/IEC 11172-3 and 13818-3).
struct FrameHeader {
  static constexpr int kMonoMode = 3;

  int channels() const { return channel_mode == kMonoMode ? 1 : 2; }
  int samples_per_frame() const;
  int32_t duration() const;  // 100 ns, truncated.

  MpegVersion version;
  int layer;  // 1 to 3.
  bool has_crc;
  int bitrate;  // Bits per second.
  int sample_rate;
  bool padded;
  bool private_bit;
  int channel_mode;
  int mode_extension;
  bool copyright;
  bool original;
  int emphasis;
};

// Free format counts as invalid.
bool IsValidFrameHeader(const FrameHeaderBytes& bytes);
std::optional<FrameHeader> ParseFrameHeader(const FrameHeaderBytes& bytes);

// In bytes, the header included.
int GetFrameLength(const FrameHeader& header);

// Whether a frame that begins with `frame_start` holds an encoder's summary instead of sound.
inline constexpr size_t kVbrProbeSize = 40;
bool HasVBRHeader(const FrameHeader& header, std::span<const std::byte, kVbrProbeSize> frame_start);

// What a decoder drops of a stream whose first frame is `frame`, an encoder's summary that tells
// its delay and padding (as LAME writes them, and libmpg123 reads them): at the start that delay
// and the decoder's own, at the end the padding less the decoder's delay. Nothing for any other
// frame.
struct GaplessTrim {
  int start_samples = 0;
  int end_samples = 0;
};
GaplessTrim GetGaplessTrim(const FrameHeader& header, std::span<const std::byte> frame);

// How many bytes of earlier frames the sound of a frame may begin in (main_data_begin).
int BitReservoirSize(const FrameHeader& header);

}  // namespace tarvo
