#include "audio/decoders/vorbis_packet_decoder.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>

namespace tarvo {
namespace {

constexpr int kHeaderCount = 3;
constexpr int kCommentHeader = 1;

// What stands in for a comment header that the library refuses: no vendor and no tags.
constexpr std::array<unsigned char, 16> kEmptyCommentHeader = {3, 'v', 'o', 'r', 'b', 'i', 's', 0,
                                                               0, 0,   0,   0,   0,   0,   0,   1};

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

constexpr float kScale = 32767.0f;
constexpr float kLowest = -32768.0f;
constexpr float kHighest = 32767.0f;
constexpr size_t kVectorFrames = 8;

int16_t ToPcm16(float sample) {
  // In this order of arguments, a NaN comes out as the lowest value, as in Convert4 below.
  return static_cast<int16_t>(std::min(kHighest, std::max(kLowest, sample * kScale)));
}

// ToPcm16 of four samples, as 32-bit integers.
__m128i Convert4(const float* samples) {
  __m128 scaled = _mm_mul_ps(_mm_loadu_ps(samples), _mm_set1_ps(kScale));
  // MAXPS gives its second operand when either is NaN.
  scaled = _mm_max_ps(scaled, _mm_set1_ps(kLowest));
  scaled = _mm_min_ps(scaled, _mm_set1_ps(kHighest));
  return _mm_cvttps_epi32(scaled);
}

// ToPcm16 of eight samples. They are in range already, so the packing saturates nothing.
__m128i Convert8(const float* samples) {
  return _mm_packs_epi32(Convert4(samples), Convert4(samples + 4));
}

void Store8(int16_t* out, __m128i samples) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), samples);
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
  const bool comment = packet_count_ == kCommentHeader;
  ogg_packet packet = NextPacket(header);
  if (vorbis_synthesis_headerin(&info_, &comment_, &packet) != 0) {
    // The comment header holds the tags alone, which decoding never reads: a stream whose tags
    // are damaged plays as if it had none, as ffmpeg plays it.
    if (!comment) return false;
    packet.packet = const_cast<unsigned char*>(kEmptyCommentHeader.data());
    packet.bytes = kEmptyCommentHeader.size();
    if (vorbis_synthesis_headerin(&info_, &comment_, &packet) != 0) return false;
  }
  if (packet_count_ < kHeaderCount) return true;

  if (vorbis_synthesis_init(&dsp_, &info_) != 0) return false;
  vorbis_block_init(&dsp_, &block_);
  ready_ = true;
  return true;
}

bool VorbisPacketDecoder::Decode(std::span<const std::byte> bytes) {
  if (!ready_) return false;
  ogg_packet packet = NextPacket(bytes);
  return vorbis_synthesis(&block_, &packet) == 0 && vorbis_synthesis_blockin(&dsp_, &block_) == 0;
}

size_t VorbisPacketDecoder::TakeFrames(std::span<int16_t> pcm) {
  if (!ready_) return 0;
  const int count = channels();
  const size_t room = pcm.size() / count;
  size_t taken = 0;
  float** planes = nullptr;
  while (taken < room) {
    const int completed = vorbis_synthesis_pcmout(&dsp_, &planes);
    if (completed <= 0) break;
    const size_t frames = std::min(static_cast<size_t>(completed), room - taken);
    // A Vorbis stream has at most 255 channels.
    std::array<const float*, 255> ordered;
    for (int channel = 0; channel < count; ++channel) {
      ordered[channel] = planes[VorbisChannelFor(channel, count)];
    }
    InterleavePcm16(std::span(ordered).first(count), frames, pcm.data() + taken * count);
    vorbis_synthesis_read(&dsp_, static_cast<int>(frames));
    taken += frames;
  }
  return taken;
}

bool VorbisPacketDecoder::HasFrames() {
  return ready_ && vorbis_synthesis_pcmout(&dsp_, nullptr) > 0;
}

void VorbisPacketDecoder::DiscardFrames() {
  if (!ready_) return;
  while (const int frames = vorbis_synthesis_pcmout(&dsp_, nullptr)) {
    vorbis_synthesis_read(&dsp_, frames);
  }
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

void InterleavePcm16(std::span<const float* const> planes, size_t frames, int16_t* out) {
  const size_t channels = planes.size();
  const size_t vectored = frames - frames % kVectorFrames;
  if (channels == 2) {
    const float* left = planes[0];
    const float* right = planes[1];
    for (size_t i = 0; i < vectored; i += kVectorFrames) {
      const __m128i lefts = Convert8(left + i);
      const __m128i rights = Convert8(right + i);
      Store8(out + 2 * i, _mm_unpacklo_epi16(lefts, rights));
      Store8(out + 2 * i + kVectorFrames, _mm_unpackhi_epi16(lefts, rights));
    }
  } else {
    for (size_t channel = 0; channel < channels; ++channel) {
      const float* in = planes[channel];
      for (size_t i = 0; i < vectored; i += kVectorFrames) {
        alignas(16) std::array<int16_t, kVectorFrames> converted;
        Store8(converted.data(), Convert8(in + i));
        for (size_t k = 0; k < kVectorFrames; ++k) out[(i + k) * channels + channel] = converted[k];
      }
    }
  }
  for (size_t channel = 0; channel < channels; ++channel) {
    for (size_t i = vectored; i < frames; ++i)
      out[i * channels + channel] = ToPcm16(planes[channel][i]);
  }
}

}  // namespace tarvo
