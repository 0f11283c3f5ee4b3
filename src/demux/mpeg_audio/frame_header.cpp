/*
 * Decodes the four-byte header of an MPEG audio frame and derives from it how long the frame
 * lasts, how many bytes it takes and whether it carries an encoder's summary. IsValidFrameHeader
 * guards ParseFrameHeader, which uses the raw bit fields as table indexes; that check also keeps
 * the sample rate from being zero where later calculations divide by it. Nothing here holds state,
 * and the functions that look inside a frame need its parsed header as well as its bytes.
 */
#include "demux/mpeg_audio/frame_header.h"

#include <algorithm>

#include "base/byte_reader.h"
#include "core/media_time.h"
#include "filter_base/media_subtypes.h"

namespace tarvo {
namespace {

// In kbit/s, by layer and by the header's index less one.
constexpr int kMpeg1Bitrates[3][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
// Serves MPEG 2.5 too, since ParseFrameHeader picks it for every version but MPEG 1.
constexpr int kMpeg2Bitrates[3][14] = {
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
// By the header's version bits and rate index.
constexpr int kSampleRates[4][3] = {
    {11025, 12000, 8000}, {}, {22050, 24000, 16000}, {44100, 48000, 32000}};

// Where a field lies in the header: its byte, its lowest bit and its width.
struct Field {
  size_t byte;
  int shift;
  int width;

  int operator()(const FrameHeaderBytes& bytes) const {
    // If byte 1 is 0xFB, kVersion yields 3, which is MPEG 1, and kLayer yields 1, which is layer
    // III.
    return (std::to_integer<int>(bytes[byte]) >> shift) & ((1 << width) - 1);
  }
};
constexpr Field kSyncHigh{0, 0, 8};
constexpr Field kSyncLow{1, 5, 3};
constexpr Field kVersion{1, 3, 2};
constexpr Field kLayer{1, 1, 2};
constexpr Field kProtection{1, 0, 1};
constexpr Field kBitrateIndex{2, 4, 4};
constexpr Field kRateIndex{2, 2, 2};
constexpr Field kPadding{2, 1, 1};
constexpr Field kPrivate{2, 0, 1};
constexpr Field kChannelMode{3, 6, 2};
constexpr Field kModeExtension{3, 4, 2};
constexpr Field kCopyright{3, 3, 1};
constexpr Field kOriginal{3, 2, 1};
constexpr Field kEmphasis{3, 0, 2};

// Counts the four header bytes and the layer III side information: 32 bytes for stereo and 17 for
// mono in MPEG 1, 17 and 9 in the other versions. A CRC is not included.
size_t SideInformationEnd(const FrameHeader& header) {
  const bool mono = header.channels() == 1;
  if (header.version == MpegVersion::kMpeg1) return mono ? 21 : 36;
  return mono ? 13 : 21;
}

}  // namespace

int FrameHeader::samples_per_frame() const {
  if (layer == 1) return 384;
  return layer == 3 && version != MpegVersion::kMpeg1 ? 576 : 1152;
}

// 1152 samples at 44100 Hz give 261224 units; the lost fraction adds up over many frames, which
// FrameIndex::ExactDuration makes up for.
int32_t FrameHeader::duration() const {
  return static_cast<int32_t>(samples_per_frame() * kUnitsPerSecond / sample_rate);
}

bool IsValidFrameHeader(const FrameHeaderBytes& bytes) {
  // Version 1, layer 0 and rate index 3 are reserved values. Bit rate index 0 is free format,
  // whose length the header does not tell, and 15 is forbidden; either would fall outside the bit
  // rate tables.
  return kSyncHigh(bytes) == 0xFF && kSyncLow(bytes) == 7 && kVersion(bytes) != 1 &&
         kLayer(bytes) != 0 && kBitrateIndex(bytes) != 0 && kBitrateIndex(bytes) != 15 &&
         kRateIndex(bytes) != 3;
}

std::optional<FrameHeader> ParseFrameHeader(const FrameHeaderBytes& bytes) {
  if (!IsValidFrameHeader(bytes)) return std::nullopt;
  const auto version = static_cast<MpegVersion>(kVersion(bytes));
  const int layer = 4 - kLayer(bytes);
  const auto& bitrates = version == MpegVersion::kMpeg1 ? kMpeg1Bitrates : kMpeg2Bitrates;
  // A third byte of 0x90 in an MPEG 1 layer III header has bit rate index 9 and rate index 0,
  // hence 128000 bits per second at 44100 Hz.
  return FrameHeader{.version = version,
                     .layer = layer,
                     .has_crc = kProtection(bytes) == 0,
                     .bitrate = bitrates[layer - 1][kBitrateIndex(bytes) - 1] * 1000,
                     .sample_rate = kSampleRates[kVersion(bytes)][kRateIndex(bytes)],
                     .padded = kPadding(bytes) != 0,
                     .private_bit = kPrivate(bytes) != 0,
                     .channel_mode = kChannelMode(bytes),
                     .mode_extension = kModeExtension(bytes),
                     .copyright = kCopyright(bytes) != 0,
                     .original = kOriginal(bytes) != 0,
                     .emphasis = kEmphasis(bytes)};
}

int GetFrameLength(const FrameHeader& header) {
  // A frame is a whole number of slots, and its padding is one more.
  const int slot_size = header.layer == 1 ? 4 : 1;
  // The divisions by 8 and by the slot size come out even, so only the last one truncates. For
  // layer III at 128000 bits per second and 44100 Hz this is 144 * 128000 / 44100 = 417 bytes, or
  // 418 with padding.
  const int slots =
      header.samples_per_frame() / 8 / slot_size * header.bitrate / header.sample_rate;
  return (slots + (header.padded ? 1 : 0)) * slot_size;
}

bool HasVBRHeader(const FrameHeader& header,
                  std::span<const std::byte, kVbrProbeSize> frame_start) {
  constexpr size_t kVbriOffset = 36;
  const auto tag_at = [&](size_t offset) {
    return ByteReader(frame_start.subspan(offset)).U32LE();
  };
  // The Xing tag moves with the side information, while VBRI has a fixed place. The furthest tag
  // starts at byte 36, so the 40 bytes of kVbrProbeSize hold either.
  const uint32_t tag = tag_at(SideInformationEnd(header));
  return (header.layer == 3 && (tag == FourCC("Xing") || tag == FourCC("Info"))) ||
         tag_at(kVbriOffset) == FourCC("VBRI");
}

GaplessTrim GetGaplessTrim(const FrameHeader& header, std::span<const std::byte> frame) {
  constexpr int kDecoderDelay = 529;  // Of the layer III synthesis, as libmpg123 counts it.
  constexpr uint32_t kHasFrames = 1, kHasBytes = 2, kHasToc = 4, kHasQuality = 8;
  constexpr size_t kTocSize = 100;
  constexpr size_t kEncoderDelayOffset = 21;  // In the LAME extension that follows the fields.
  if (header.layer != 3) return {};
  ByteReader in(frame);
  in.Skip(SideInformationEnd(header));
  const uint32_t tag = in.U32LE();
  if (tag != FourCC("Xing") && tag != FourCC("Info")) return {};
  const uint32_t flags = in.U32BE();
  // Each flag announces an optional field, so the place of the LAME extension depends on which
  // ones are present.
  in.Skip(((flags & kHasFrames) ? 4 : 0) + ((flags & kHasBytes) ? 4 : 0) +
          ((flags & kHasToc) ? kTocSize : 0) + ((flags & kHasQuality) ? 4 : 0) +
          kEncoderDelayOffset);
  const uint32_t delay_and_padding = in.U24BE();  // 12 bits each.
  if (!in.ok()) return {};
  // A delay of 576 and a padding of 1105 give 1105 samples at the start and 576 at the end.
  // Padding shorter than the decoder's delay trims nothing at the end.
  return {.start_samples = static_cast<int>(delay_and_padding >> 12) + kDecoderDelay,
          .end_samples = std::max(static_cast<int>(delay_and_padding & 0xFFF) - kDecoderDelay, 0)};
}

int BitReservoirSize(const FrameHeader& header) {
  if (header.layer != 3) return 0;
  // The largest values of main_data_begin, which has 9 bits in MPEG 1 and 8 otherwise.
  return header.version == MpegVersion::kMpeg1 ? 511 : 255;
}

}  // namespace tarvo
