#include "audio/decoders/vorbis_packet_decoder.h"

#include <algorithm>

namespace tarvo {
namespace {

constexpr int kHeaderCount = 3;

// Vorbis puts the centre second and the low-frequency channel last.
int VorbisChannelFor(int mask_position, int channels) {
  static constexpr int kCentreThird[] = {0, 2, 1, 3, 4};
  static constexpr int kFivePointOne[] = {0, 2, 1, 5, 3, 4};
  static constexpr int kSevenPointOne[] = {0, 2, 1, 7, 5, 6, 3, 4};
  switch (channels) {
    case 3:
    case 5:
      return kCentreThird[mask_position];
    case 6:
      return kFivePointOne[mask_position];
    case 8:
      return kSevenPointOne[mask_position];
    default:
      return mask_position;
  }
}

int16_t ToPcm16(float sample) {
  // In this order of arguments, a NaN from a damaged stream comes out as a number.
  return static_cast<int16_t>(std::min(32767.0f, std::max(-32768.0f, sample * 32767.0f)));
}

}  // namespace

VorbisPacketDecoder::VorbisPacketDecoder() {
  vorbis_info_init(&info_);
  vorbis_comment_init(&comment_);
}

VorbisPacketDecoder::~VorbisPacketDecoder() {
  if (ready_) {
    vorbis_block_clear(&block_);
    vorbis_dsp_clear(&dsp_);
  }
  vorbis_comment_clear(&comment_);
  vorbis_info_clear(&info_);
}

bool VorbisPacketDecoder::HeaderIn(std::span<const std::byte> header) {
  if (packet_count_ >= kHeaderCount) return false;
  ogg_packet packet = NextPacket(header);
  if (vorbis_synthesis_headerin(&info_, &comment_, &packet) != 0) return false;
  if (packet_count_ < kHeaderCount) return true;

  if (vorbis_synthesis_init(&dsp_, &info_) != 0) return false;
  vorbis_block_init(&dsp_, &block_);
  ready_ = true;
  return true;
}

bool VorbisPacketDecoder::Decode(std::span<const std::byte> bytes, std::vector<int16_t>& pcm) {
  if (!ready_) return false;
  ogg_packet packet = NextPacket(bytes);
  if (vorbis_synthesis(&block_, &packet) != 0) return false;
  if (vorbis_synthesis_blockin(&dsp_, &block_) != 0) return false;

  const int stride = channels();
  float** planes = nullptr;
  while (const int frames = vorbis_synthesis_pcmout(&dsp_, &planes)) {
    const size_t begin = pcm.size();
    pcm.resize(begin + static_cast<size_t>(frames) * stride);
    int16_t* out = &pcm[begin];
    if (stride == 2) {
      // The common case, in a loop that the compiler can vectorise.
      const float* left = planes[0];
      const float* right = planes[1];
      for (int i = 0; i < frames; ++i) {
        out[2 * i] = ToPcm16(left[i]);
        out[2 * i + 1] = ToPcm16(right[i]);
      }
    } else {
      for (int channel = 0; channel < stride; ++channel) {
        const float* in = planes[VorbisChannelFor(channel, stride)];
        for (int i = 0; i < frames; ++i) out[i * stride + channel] = ToPcm16(in[i]);
      }
    }
    vorbis_synthesis_read(&dsp_, frames);
  }
  return true;
}

void VorbisPacketDecoder::Restart() {
  if (ready_) vorbis_synthesis_restart(&dsp_);
}

ogg_packet VorbisPacketDecoder::NextPacket(std::span<const std::byte> bytes) {
  ogg_packet packet = {};
  // The library only reads it.
  packet.packet = reinterpret_cast<unsigned char*>(const_cast<std::byte*>(bytes.data()));
  packet.bytes = static_cast<long>(bytes.size());
  packet.b_o_s = packet_count_ == 0;
  packet.granulepos = -1;
  packet.packetno = packet_count_++;
  return packet;
}

}  // namespace tarvo
