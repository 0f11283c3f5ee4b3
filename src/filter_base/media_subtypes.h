// Media subtypes and format blocks that the platform's headers lack.
#pragma once

#include <guiddef.h>

#include <cstdint>
#include <string_view>

namespace tarvo {

// The first character goes into the lowest byte, as in a RIFF file.
constexpr uint32_t FourCC(std::string_view code) {
  uint32_t value = 0;
  for (size_t i = code.size(); i-- > 0;) value = value << 8 | static_cast<uint8_t>(code[i]);
  return value;
}

// The subtype that stands for a wave-format tag or a four-character code.
constexpr GUID SubtypeFromTag(uint32_t tag) {
  return {tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

inline constexpr GUID kSubtypeMpegAudio = SubtypeFromTag(0x50);  // Layers I and II.
inline constexpr GUID kSubtypeMp3 = SubtypeFromTag(0x55);
inline constexpr GUID kSubtypeAac = SubtypeFromTag(0xFF);
inline constexpr GUID kSubtypeFlac = SubtypeFromTag(0xF1AC);
inline constexpr GUID kSubtypeAvc1 = SubtypeFromTag(FourCC("AVC1"));
inline constexpr GUID kSubtypeFlacFramed = {
    0x1541C5C0, 0xCDDF, 0x477D, {0xBC, 0x0A, 0x86, 0xF8, 0xAE, 0x7F, 0x83, 0x54}};
inline constexpr GUID kSubtypeVorbis = {
    0xCDDCA2D5, 0x6D75, 0x4F98, {0x84, 0x0E, 0x73, 0x7B, 0xED, 0xD5, 0xC6, 0x3B}};
inline constexpr GUID kSubtypeVorbis2 = {
    0x8D2FD10B, 0x5841, 0x4A6B, {0x89, 0x05, 0x58, 0x8F, 0xEC, 0x1A, 0xDE, 0xD9}};
inline constexpr GUID kSubtypeRealMedia = {
    0x57428EC6, 0xC2B2, 0x44A2, {0xAA, 0x9C, 0x28, 0xF0, 0xB6, 0xA5, 0xC4, 0x8E}};
inline constexpr GUID kSubtypeApe = {
    0x2AD55C5E, 0x9404, 0x48A5, {0xA6, 0x1F, 0x72, 0xF4, 0x37, 0x65, 0x2F, 0xEF}};
inline constexpr GUID kSubtypeAiff = {
    0x05B7F8B7, 0x7588, 0x4984, {0x9B, 0x57, 0xE9, 0xE8, 0x26, 0xE5, 0x65, 0x32}};
inline constexpr GUID kSubtypeMusepack = {
    0x64AF4FD0, 0xA77F, 0x493C, {0xAE, 0x69, 0x92, 0x1F, 0xDB, 0x7B, 0x1B, 0xD1}};
inline constexpr GUID kSubtypeDts = {
    0xE06D8033, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
inline constexpr GUID kSubtypeAc3 = {
    0xE06D80E4, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};

inline constexpr GUID kFormatVorbis = {
    0x6BDDFA7E, 0x9F22, 0x46A9, {0xAB, 0x5E, 0x88, 0x4E, 0xFF, 0x29, 0x4D, 0x9F}};
inline constexpr GUID kFormatVorbis2 = {
    0xB36E107F, 0xA938, 0x4387, {0x93, 0xC7, 0x55, 0xE9, 0x66, 0x75, 0x74, 0x73}};

// The block of kFormatVorbis. The three Vorbis headers travel as the first samples.
struct VorbisFormat {
  uint16_t channels = 0;
  uint16_t padding = 0;
  uint32_t sample_rate = 0;
  int32_t min_bitrate = -1;
  int32_t average_bitrate = -1;
  int32_t max_bitrate = -1;
  float quality = 0;
};
static_assert(sizeof(VorbisFormat) == 24);

// The block of kFormatVorbis2. The three Vorbis headers follow it back to back.
struct VorbisFormat2 {
  uint32_t channels = 0;
  uint32_t sample_rate = 0;
  uint32_t bits_per_sample = 0;
  uint32_t header_sizes[3] = {};
};
static_assert(sizeof(VorbisFormat2) == 24);

}  // namespace tarvo
