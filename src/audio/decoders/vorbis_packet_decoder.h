#pragma once

#include <vorbis/codec.h>

#include <boost/container/vector.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarvo {

// Interleaved 16-bit samples. It grows without clearing what it adds, which the decoder writes.
using Pcm16Buffer = boost::container::vector<int16_t>;

// One Vorbis stream over libvorbis: the three header packets, then audio packets to interleaved
// 16-bit PCM with the channels in the order of the Windows channel masks. One thread at a time.
class VorbisPacketDecoder {
 public:
  VorbisPacketDecoder();
  ~VorbisPacketDecoder();
  VorbisPacketDecoder(const VorbisPacketDecoder&) = delete;
  VorbisPacketDecoder& operator=(const VorbisPacketDecoder&) = delete;

  // Takes the next header. False when it is refused, or is one too many.
  bool HeaderIn(std::span<const std::byte> header);

  // The rest is for use after the third header.
  int channels() const { return info_.channels; }
  int sample_rate() const { return static_cast<int>(info_.rate); }

  // Appends the frames that `packet` completes: none for the first packet after a start.
  bool Decode(std::span<const std::byte> packet, Pcm16Buffer& pcm);
  // Forgets the previous packet, which the next would be overlapped with.
  void Restart();

 private:
  ogg_packet NextPacket(std::span<const std::byte> bytes);

  int64_t packet_count_ = 0;
  bool ready_ = false;
  vorbis_info info_ = {};
  vorbis_comment comment_ = {};
  vorbis_dsp_state dsp_ = {};
  vorbis_block block_ = {};
};

// Interleaves `frames` frames of the channel planes into `out`: each sample x 32767, truncated
// toward zero and clamped to 16 bits; NaN, from a damaged stream, gives -32768.
void InterleavePcm16(std::span<const float* const> planes, size_t frames, int16_t* out);

}  // namespace tarvo
