/*
 * Checks which media types audio and video tracks offer for a codec, and what bytes their format
 * blocks hold. Helpers write codec private data, fill a track's fields and call BuildMediaTypes,
 * which turns those fields into the media_types list; the tests then read that list back by index,
 * so its order counts. Format blocks are read partly through their structures and partly field by
 * field, which pins down offsets and byte order. Private data that does not parse shows up as a
 * shorter or empty list.
 */
#include <gmock/gmock.h>

#include <dvdmedia.h>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "demux/container/audio_track.h"
#include "demux/container/video_track.h"

namespace tarvo::test {
namespace {

using testing::ElementsAre;
using testing::Field;

// Copies the characters alone, without a terminating zero, so "xyz" gives exactly 3 bytes.
std::vector<std::byte> Bytes(std::string_view text) {
  const auto bytes = std::as_bytes(std::span(text));
  return {bytes.begin(), bytes.end()};
}

AudioTrack MakeAudioTrack(std::string codec_id, std::vector<std::byte> codec_private) {
  AudioTrack track(2);
  track.codec_id = std::move(codec_id);
  track.codec_private = std::move(codec_private);
  track.sample_rate = 44100;
  track.channels = 2;
  track.bits_per_sample = 16;
  // In bytes: 16'000 * 8 gives the 128'000 bits per second that the Ogg case expects as its
  // average bitrate.
  track.average_bytes_per_second = 16'000;
  track.BuildMediaTypes();
  return track;
}

// Three Vorbis headers, Xiph-laced as Matroska keeps them: 300 bytes, 2 bytes, the rest.
std::vector<std::byte> LacedHeaders(uint8_t count_less_one) {
  ByteWriter out;
  // A size is the sum of its bytes up to the first one below 255, so 255 and 45 make 300, and 2
  // stands alone. The last header's size is not written: it is what remains, here 5 bytes. The
  // argument changes only the count, not the sizes or the data.
  out.U8(count_less_one).U8(255).U8(45).U8(2);
  out.Text(std::string(300, 'i')).Text("cc").Text("books");
  return out.Take();
}

TEST(AudioTrackTest, VorbisGetsItsHeadersInTheFormatWhenThereAreExactlyThree) {
  const AudioTrack track = MakeAudioTrack("A_VORBIS", LacedHeaders(2));
  // Asserted, not merely expected, because the lines below index both entries.
  ASSERT_THAT(track.media_types, ElementsAre(Field(&MediaType::subtype, kSubtypeVorbis2),
                                             Field(&MediaType::subtype, kSubtypeVorbis)));

  const MediaType& laced = track.media_types[0];
  EXPECT_EQ(laced.formattype, kFormatVorbis2);
  EXPECT_EQ(laced.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(laced.lSampleSize, 256'000u);
  ByteReader in(laced.format());
  // Six little-endian 32-bit values come before the headers: channels, sample rate, bits per
  // sample and the three header sizes.
  EXPECT_EQ(in.U32LE(), 2u);
  EXPECT_EQ(in.U32LE(), 44100u);
  EXPECT_EQ(in.U32LE(), 16u);
  EXPECT_EQ(in.U32LE(), 300u);
  EXPECT_EQ(in.U32LE(), 2u);
  EXPECT_EQ(in.U32LE(), 5u);
  const std::span<const std::byte> headers = in.Rest();
  ASSERT_EQ(headers.size(), 307u);
  // The headers lie back to back without lacing bytes: the first fills 0 to 299, the second 300
  // and 301, and the third starts at 302.
  EXPECT_EQ(headers[299], std::byte{'i'});
  EXPECT_EQ(headers[300], std::byte{'c'});
  EXPECT_EQ(headers[302], std::byte{'b'});

  const MediaType& plain = track.media_types[1];
  EXPECT_EQ(plain.formattype, kFormatVorbis);
  const VorbisFormat* format = plain.FormatAs<VorbisFormat>();
  ASSERT_EQ(plain.format().size(), sizeof(VorbisFormat));
  EXPECT_EQ(format->channels, 2);
  EXPECT_EQ(format->sample_rate, 44100u);
  EXPECT_EQ(format->min_bitrate, -1);
  EXPECT_EQ(format->average_bitrate, -1);
  EXPECT_EQ(format->max_bitrate, -1);

  // Two headers, or sizes that claim more than there is: the decoder reads them from the stream.
  std::vector<std::byte> overrun = LacedHeaders(2);
  // This is the second byte of the first size, which becomes 255 + 200 = 455, while only 307 bytes
  // of headers follow.
  overrun[2] = std::byte{200};
  for (const std::vector<std::byte>& data : {LacedHeaders(1), overrun}) {
    EXPECT_THAT(MakeAudioTrack("A_VORBIS", data).media_types,
                ElementsAre(Field(&MediaType::subtype, kSubtypeVorbis)));
  }
}

TEST(AudioTrackTest, OggVorbisHeadersAreLengthPrefixed) {
  ByteWriter out;
  // Here each header has its own 16-bit little-endian length, the last one included, and no count
  // comes first.
  out.U16LE(3).Text("idn").U16LE(1).Text("c").U16LE(2).Text("bk");
  const AudioTrack track = MakeAudioTrack("A_VORBIS/OGG", out.Take());
  ASSERT_THAT(track.media_types, ElementsAre(Field(&MediaType::subtype, kSubtypeVorbis2),
                                             Field(&MediaType::subtype, kSubtypeVorbis)));
  ByteReader in(track.media_types[0].format());
  // Passes over channels, sample rate and bits per sample, to the three sizes.
  in.Skip(12);
  EXPECT_EQ(in.U32LE(), 3u);
  EXPECT_EQ(in.U32LE(), 1u);
  EXPECT_EQ(in.U32LE(), 2u);
  EXPECT_EQ(in.Rest().size(), 6u);
  EXPECT_EQ(track.media_types[1].FormatAs<VorbisFormat>()->average_bitrate, 128'000);
}

TEST(AudioTrackTest, OtherCodecsFollowTheWaveFormatWithTheirPrivateData) {
  struct Case {
    std::string codec_id;
    std::vector<GUID> subtypes;
    uint16_t extra_size;  // Of the 3 private bytes.
    bool temporal;
  };
  const Case cases[] = {
      {"A_FLAC", {kSubtypeFlac, kSubtypeFlacFramed}, 3, false},
      {"Real", {SubtypeFromTag(0x55)}, 0, true},
      {"A_MPEG/L3", {SubtypeFromTag(0x55)}, 3, true},
  };
  for (const Case& c : cases) {
    AudioTrack track(1);
    track.codec_id = c.codec_id;
    track.codec_private = Bytes("xyz");
    // The same tag in each case, so the FLAC subtypes must come from the codec id, while the other
    // two cases derive theirs from the tag.
    track.format_tag = 0x55;
    track.channels = 1;
    track.sample_rate = 22050;
    track.block_align = 417;
    track.BuildMediaTypes();
    ASSERT_EQ(track.media_types.size(), c.subtypes.size()) << c.codec_id;
    for (size_t i = 0; i < c.subtypes.size(); ++i) {
      const MediaType& type = track.media_types[i];
      EXPECT_EQ(type.subtype, c.subtypes[i]) << c.codec_id;
      EXPECT_EQ(type.formattype, FORMAT_WaveFormatEx) << c.codec_id;
      EXPECT_EQ(type.lSampleSize, 256'000u) << c.codec_id;
      EXPECT_EQ(type.bTemporalCompression != FALSE, c.temporal) << c.codec_id;
      // The private bytes are appended in each case, even for "Real", whose cbSize is 0; the
      // block's size therefore can't be worked out from cbSize.
      ASSERT_EQ(type.format().size(), sizeof(WAVEFORMATEX) + 3) << c.codec_id;
      EXPECT_EQ(type.format()[sizeof(WAVEFORMATEX)], std::byte{'x'}) << c.codec_id;
      EXPECT_EQ(type.wave_format()->cbSize, c.extra_size) << c.codec_id;
      EXPECT_EQ(type.wave_format()->nBlockAlign, 417) << c.codec_id;
      EXPECT_EQ(type.wave_format()->nSamplesPerSec, 22050u) << c.codec_id;
    }
  }
  // A subtype of the track's own overrides that of its tag.
  AudioTrack track(1);
  track.format_tag = 1;
  track.subtype = kSubtypeAac;
  track.BuildMediaTypes();
  ASSERT_EQ(track.media_types.size(), 1u);
  EXPECT_EQ(track.media_types[0].subtype, kSubtypeAac);
  // The override reaches only the subtype: the wave format keeps the track's tag.
  EXPECT_EQ(track.media_types[0].wave_format()->wFormatTag, 1);
}

// An AVC decoder configuration record with one sequence and one picture parameter set.
std::vector<std::byte> AvcRecord(uint16_t sps_size, size_t sps_present) {
  // The size written and the bytes present are separate arguments so that a record can be cut
  // short. With 30 and 20, only 20 + 7 = 27 bytes follow the size field, too few for the set.
  ByteWriter out;
  // Version, profile 100, compatibility, level 31; then the low two bits of 0xFF give NAL unit
  // lengths of 3 + 1 = 4 bytes, and the low five bits of 0xE1 give one sequence parameter set.
  out.U8(1).U8(100).U8(0).U8(31).U8(0xFF).U8(0xE1);
  out.U16BE(sps_size).Text(std::string(sps_present, 's'));
  out.U8(1).U16BE(4).Text("pppp");
  return out.Take();
}

VideoTrack MakeVideoTrack(std::vector<std::byte> record, int display_width, int display_height) {
  VideoTrack track(1);
  track.codec_id = "V_MPEG4/ISO/AVC";
  track.codec_private = std::move(record);
  track.pixel_width = 640;
  track.pixel_height = 360;
  track.display_width = display_width;
  track.display_height = display_height;
  track.frame_rate = 25;
  track.BuildMediaTypes();
  return track;
}

TEST(VideoTrackTest, AvcTakesItsParameterSetsFromTheRecord) {
  const VideoTrack track = MakeVideoTrack(AvcRecord(30, 30), 1920, 1080);
  ASSERT_EQ(track.media_types.size(), 1u);
  const MediaType& type = track.media_types[0];
  EXPECT_EQ(type.majortype, MEDIATYPE_Video);
  EXPECT_EQ(type.subtype, kSubtypeAvc1);
  EXPECT_EQ(type.formattype, FORMAT_MPEG2Video);
  EXPECT_EQ(type.lSampleSize, 512'000u);
  // The sets start at offset 132, where dwSequenceHeader lies; sizeof(MPEG2VIDEOINFO) would count
  // that array's first element too. Each set keeps its 2-byte length, but the record's count bytes
  // are left out.
  ASSERT_EQ(type.format().size(), 132u + 2 + 30 + 2 + 4);
  const auto* info = type.FormatAs<MPEG2VIDEOINFO>();
  // In units of 100 ns: 10'000'000 / 25 frames per second.
  EXPECT_EQ(info->hdr.AvgTimePerFrame, 400'000);
  EXPECT_EQ(info->hdr.dwPictAspectRatioX, 1920u);
  EXPECT_EQ(info->hdr.dwPictAspectRatioY, 1080u);
  EXPECT_EQ(info->hdr.bmiHeader.biSize, 40u);
  EXPECT_EQ(info->hdr.bmiHeader.biWidth, 640);
  EXPECT_EQ(info->hdr.bmiHeader.biHeight, 360);
  EXPECT_EQ(info->hdr.bmiHeader.biBitCount, 24);
  EXPECT_EQ(info->hdr.bmiHeader.biCompression, FourCC("AVC1"));
  EXPECT_EQ(info->dwProfile, 100u);
  EXPECT_EQ(info->dwLevel, 31u);
  // For AVC1 this field holds the size of the NAL unit lengths, taken from the record.
  EXPECT_EQ(info->dwFlags, 4u);
  EXPECT_EQ(info->cbSequenceHeader, 38u);
  ByteReader sets(type.format().subspan(132));
  EXPECT_EQ(sets.U16BE(), 30);
  sets.Skip(30);
  EXPECT_EQ(sets.U16BE(), 4);
  EXPECT_EQ(sets.U8(), 'p');

  // A parameter set that runs past the record, and a picture without a display size.
  EXPECT_TRUE(MakeVideoTrack(AvcRecord(30, 20), 1920, 1080).media_types.empty());
  // The record is whole here, so it is the display size of 0 by 0 alone that leaves the list
  // empty, although the pixel size is known.
  EXPECT_TRUE(MakeVideoTrack(AvcRecord(30, 30), 0, 0).media_types.empty());
}

}  // namespace
}  // namespace tarvo::test
