#pragma once

#include <vorbis/codec.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvo {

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

  // Decodes `packet`, which completes the frames that TakeFrames then gives: none for the first
  // packet after a start. False when it is refused.
  bool Decode(std::span<const std::byte> packet);
  // Writes as many of the completed frames as fit into `pcm`, interleaved; returns how many.
  size_t TakeFrames(std::span<int16_t> pcm);
  bool HasFrames();
  void DiscardFrames();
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
