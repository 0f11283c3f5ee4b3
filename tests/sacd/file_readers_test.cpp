/*
 * Checks the DSF and DSDIFF readers on files built in memory from known sound. Both readers share
 * the same calls: open, select a track or seek, then read frames until false is returned. The
 * tests compare bytes, durations and track limits with the source audio, and spoil single header
 * fields to see that opening fails.
 */
#include <gmock/gmock.h>

#include <functional>

#include "base/byte_writer.h"
#include "sacd/dsdiff_reader.h"
#include "sacd/dsf_reader.h"
#include "sacd/sacd_test_media.h"
#include "support/dsd/dsd_audio.h"
#include "support/dsd/dst_encoder.h"

namespace tarvo::test {
namespace {

// All that read_frame gives, frame by frame, until it reports the end.
std::vector<uint8_t> ReadAll(sacd_reader_t& reader, size_t frame_bytes, int* frames = nullptr) {
  // The buffer holds exactly one plain frame, and its full size is offered again on each call
  // because the reader overwrites it with the length delivered.
  std::vector<uint8_t> all, frame(frame_bytes);
  size_t size = frame_bytes;
  SacdFrameType type{};
  int count = 0;
  for (; reader.read_frame(frame.data(), size = frame_bytes, type); ++count) {
    EXPECT_EQ(type, SacdFrameType::kDsd);
    all.insert(all.end(), frame.begin(), frame.begin() + size);
  }
  // The call that reports the end must also mark the type unusable, so that the last good type
  // does not linger.
  EXPECT_EQ(type, SacdFrameType::kUnusable);
  if (frames) *frames = count;
  return all;
}

// Not a whole number of frames, groups or seconds, and under one second.
DsdAudio OddLengthTone(int channels) {
  DsdAudio audio = ModulateTone(kDsd64, channels, 0.5, 500, 0.5);
  // Adding 100 bytes for each channel keeps the channels equally long while breaking the frame and
  // group boundaries.
  audio.bytes.resize(audio.bytes.size() + 100 * channels, 0x69);
  return audio;
}

TEST(DsfReaderTest, DeliversEveryByteInBothBitOrdersWithAnExactDuration) {
  for (const bool lsb_first : {true, false}) {
    SCOPED_TRACE(lsb_first);
    const DsdAudio audio = OddLengthTone(2);
    MemoryMedia file(MakeDsf(audio, lsb_first), SacdMediaKind::kDsf);
    sacd_dsf_t reader;
    ASSERT_TRUE(reader.open(&file.media, 0));
    EXPECT_EQ(reader.get_channels(), 2);
    EXPECT_EQ(reader.get_samplerate(), kDsd64);
    // The length follows from the bits in each channel divided by the rate, so padding in the last
    // block group must not count.
    EXPECT_DOUBLE_EQ(reader.get_duration(), audio.bytes_per_channel() * 8.0 / kDsd64);
    EXPECT_EQ(reader.get_track_count(1), 1);
    ASSERT_TRUE(reader.select_track(0, 1, 0));
    // The last group is read whole, and the last short frame is delivered.
    EXPECT_EQ(ReadAll(reader, audio.frame_bytes()), audio.bytes);
  }
}

TEST(DsfReaderTest, SeeksToTheGroupBeforeTheTime) {
  const DsdAudio audio = OddLengthTone(2);
  MemoryMedia file(MakeDsf(audio, false, 4096), SacdMediaKind::kDsf);
  sacd_dsf_t reader;
  ASSERT_TRUE(reader.open(&file.media, 0));
  ASSERT_TRUE(reader.seek(0.25));
  // A seek lands at the start of a block group. For 0.25 s that is 88,200 bytes into each channel,
  // in group 21 of 4096 bytes, so reading resumes at 86,016.
  const size_t group = (static_cast<size_t>(0.25 * kDsd64 / 8) / 4096) * 4096;
  const std::vector<uint8_t> rest = ReadAll(reader, audio.frame_bytes());
  // The offset is per channel and the audio is interleaved, hence the doubling for stereo.
  EXPECT_EQ(rest, std::vector<uint8_t>(audio.bytes.begin() + group * 2, audio.bytes.end()));
}

TEST(DsfReaderTest, AreasFollowTheChannelCount) {
  // Stereo belongs to area 1 and six channels to area 2. A mono file still opens but offers no
  // track in either.
  for (const auto& [channels, two, multi] : {std::tuple{1, 0, 0}, {2, 1, 0}, {6, 0, 1}}) {
    MemoryMedia file(MakeDsf(DsdSilence(kDsd64, channels, 0.1), false), SacdMediaKind::kDsf);
    sacd_dsf_t reader;
    ASSERT_TRUE(reader.open(&file.media, 0));
    EXPECT_EQ(reader.get_track_count(1), two) << channels;
    EXPECT_EQ(reader.get_track_count(2), multi) << channels;
  }
}

TEST(DsfReaderTest, RefusesBrokenHeaders) {
  // Each entry is a byte offset and the 32-bit value written there, applied to a fresh copy of a
  // good file.
  const std::vector<std::pair<size_t, uint32_t>> damages = {
      {4, 27},                                 // Chunk size.
      {44, 1},                                 // Format id.
      {48, 8},                                 // Channel type.
      {52, 7},                                 // Channels.
      {56, 0},                                 // Rate.
      {60, 4},                                 // Bits per sample.
      {64, 0},                                 // Sample count.
      {72, 0},                                 // Block size.
      {72, 0x7FFFFFFF}, {80, 0x61746164 + 1},  // "data".
  };
  for (const auto& [offset, value] : damages) {
    std::vector<std::byte> bytes = MakeDsf(DsdSilence(kDsd64, 2, 0.1), false);
    // DSF numbers are little-endian, so the lowest byte goes first. For the last entry this turns
    // the "d" of "data" into an "e".
    for (int i = 0; i < 4; ++i) bytes[offset + i] = std::byte(value >> (8 * i));
    // The sample count is 64 bits wide, so its upper half is cleared too; together with the
    // entry's own zero the whole count becomes 0.
    if (offset == 64) std::fill_n(bytes.begin() + 68, 4, std::byte{0});
    MemoryMedia file(std::move(bytes), SacdMediaKind::kDsf);
    sacd_dsf_t reader;
    EXPECT_FALSE(reader.open(&file.media, 0)) << offset;
  }
}

TEST(DsdiffReaderTest, PlainSoundComesBackInWholeChannelGroups) {
  const DsdAudio audio = OddLengthTone(2);
  MemoryMedia file(MakeDsdiff(audio), SacdMediaKind::kDsdiff);
  sacd_dsdiff_t reader;
  ASSERT_TRUE(reader.open(&file.media, 0));
  EXPECT_EQ(reader.get_channels(), 2);
  EXPECT_EQ(reader.get_loudspeaker_config(), 0);
  EXPECT_FALSE(reader.is_dst());
  EXPECT_EQ(reader.get_track_count(1), 1);
  ASSERT_TRUE(reader.select_track(0, 1, 0));
  // The track is whole frames; what is left over after the last one is not part of it.
  const size_t frames = audio.bytes.size() / audio.frame_bytes();
  EXPECT_EQ(ReadAll(reader, audio.frame_bytes()),
            std::vector<uint8_t>(audio.bytes.begin(),
                                 audio.bytes.begin() + frames * audio.frame_bytes()));
}

TEST(DsdiffReaderTest, MarkersMakeTracks) {
  const DsdAudio audio = DsdSilence(kDsd64, 2, 3.0);
  // In a marker the first number is the time in seconds, and the second is 0 for a start or 1 for
  // a stop.
  struct Case {
    std::vector<DsdiffMarker> markers;
    std::vector<std::pair<double, double>> tracks;  // Start and stop of each.
  };
  // Without markers the whole file is one track. A start also ends the track before it, and the
  // last track runs to the end of the sound unless a stop comes first. A stop that lies before its
  // start gives a track of no length, not a negative one.
  const std::vector<Case> cases = {
      {{}, {{0, 3}}},
      {{{0, 0}, {1, 0}, {2.4, 0}}, {{0, 1}, {1, 2.4}, {2.4, 3}}},
      {{{0.5, 0}, {2, 1}}, {{0.5, 2}}},
      {{{2, 0}, {1, 1}}, {{2, 2}}},
  };
  for (const Case& c : cases) {
    MemoryMedia file(MakeDsdiff(audio, {.markers = c.markers}), SacdMediaKind::kDsdiff);
    sacd_dsdiff_t reader;
    ASSERT_TRUE(reader.open(&file.media, 0));
    ASSERT_EQ(reader.get_track_count(1), static_cast<int>(c.tracks.size()));
    for (size_t i = 0; i < c.tracks.size(); ++i) {
      EXPECT_NEAR(reader.get_track_duration(static_cast<int>(i)),
                  c.tracks[i].second - c.tracks[i].first, 1e-6);
    }
    // The second of three tracks: from 1 s to 2.4 s.
    if (c.tracks.size() == 3) {
      ASSERT_TRUE(reader.select_track(1, 1, 0));
      // From 1 s to 2.4 s is 1.4 s, which at 75 frames a second is 105 frames.
      EXPECT_EQ(reader.get_size(), static_cast<int64_t>(105 * audio.frame_bytes()));
    }
  }
}

// Each coded frame belongs to exactly one track, also where the frames are far from even in size
// (quiet ones code short) and a track's end by time falls inside a frame.
TEST(DsdiffReaderTest, DstTracksTogetherHoldEveryFrameOnce) {
  // One second of silence followed by one of tone gives 150 frames, small ones first. The position
  // in bytes is therefore far from proportional to time, and a reader that guessed frames from the
  // byte position would split the tracks wrongly.
  DsdAudio audio = DsdSilence(kDsd64, 2, 1.0);
  const DsdAudio tone = ModulateTone(kDsd64, 2, 1.0, 1000, 0.5);
  audio.bytes.insert(audio.bytes.end(), tone.bytes.begin(), tone.bytes.end());
  const std::vector<std::vector<uint8_t>> frames = EncodeDst(audio);
  // Runs with and without the frame index, because the track limits must come out the same whether
  // or not frames can be looked up.
  for (const bool index : {false, true}) {
    // The markers at 0.5 s and 1.5 s fall at frames 37.5 and 112.5, so each cuts through a frame
    // that both neighbours could claim or drop.
    MemoryMedia file(MakeDsdiff(audio, {.markers = {{0, 0}, {0.5, 0}, {1.5, 0}},
                                        .dst_frames = frames,
                                        .dst_index = index}),
                     SacdMediaKind::kDsdiff);
    sacd_dsdiff_t reader;
    ASSERT_TRUE(reader.open(&file.media, 0));
    ASSERT_EQ(reader.get_track_count(1), 3);
    std::vector<std::vector<uint8_t>> read;
    for (int track = 0; track < 3; ++track) {
      ASSERT_TRUE(reader.select_track(track, 1, 0));
      // One byte more than a plain frame, as a coded frame may be slightly longer than the sound
      // it holds.
      std::vector<uint8_t> frame(audio.frame_bytes() + 1);
      size_t size = 0;
      SacdFrameType type{};
      while (reader.read_frame(frame.data(), size = frame.size(), type)) {
        EXPECT_EQ(type, SacdFrameType::kDst);
        read.emplace_back(frame.begin(), frame.begin() + size);
      }
    }
    EXPECT_EQ(read.size(), frames.size()) << "index " << index;
    // Equality in order covers what the count alone would miss, such as one frame lost and another
    // delivered twice.
    EXPECT_TRUE(read == frames) << "index " << index;
  }
}

TEST(DsdiffReaderTest, LoudspeakersFromTheChannelsUnlessGiven) {
  // Here -1 leaves the setting out of the file, so 5 and 6 channels give 3 and 4. A setting that
  // is present wins over the channel count, as in the third case. Mono has no matching layout and
  // gives 65535.
  for (const auto& [channels, given, expected] :
       {std::tuple{5, -1, 3}, {6, -1, 4}, {5, 1, 1}, {1, -1, 65535}}) {
    MemoryMedia file(MakeDsdiff(DsdSilence(kDsd64, channels, 0.1), {.loudspeaker_config = given}),
                     SacdMediaKind::kDsdiff);
    sacd_dsdiff_t reader;
    ASSERT_TRUE(reader.open(&file.media, 0));
    EXPECT_EQ(reader.get_loudspeaker_config(), expected) << channels << " " << given;
    // As with DSF, a mono file opens but shows no tracks in either area.
    if (channels == 1) {
      EXPECT_EQ(reader.get_track_count(1) + reader.get_track_count(2), 0);
    }
  }
}

TEST(DsdiffReaderTest, RefusesBrokenFiles) {
  const std::vector<std::byte> good = MakeDsdiff(DsdSilence(kDsd64, 2, 0.2));
  // Applies one kind of damage to a copy, leaving the good file for the next case.
  const auto with = [&](std::function<void(std::vector<std::byte>&)> damage) {
    std::vector<std::byte> bytes = good;
    damage(bytes);
    return bytes;
  };
  // Gives the offset of the first place where the id occurs. The damages add to it without a
  // check, so the id has to be in the file.
  const auto find = [&](const std::vector<std::byte>& bytes, std::string_view id) {
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    return std::string_view(text, bytes.size()).find(id);
  };
  const std::vector<std::pair<std::string, std::vector<std::byte>>> files = {
      {"no form", with([](auto& b) { b[0] = std::byte{'X'}; })},
      {"form type", with([](auto& b) { b[12] = std::byte{'X'}; })},
      {"property type", with([&](auto& b) { b[find(b, "SND ")] = std::byte{'X'}; })},
      {"zero rate",
       with([&](auto& b) { std::fill_n(b.begin() + find(b, "FS  ") + 12, 4, std::byte{0}); })},
      {"zero channels",
       with([&](auto& b) { std::fill_n(b.begin() + find(b, "CHNL") + 12, 2, std::byte{0}); })},
      {"no sound", with([&](auto& b) {
         // Cuts the file right after the property chunk: 12 bytes of id and size, then its
         // content. Sizes are big-endian over 8 bytes, so byte 11 is the lowest, and using it
         // alone works only while the content is shorter than 256 bytes.
         const size_t prop = find(b, "PROP");
         b.resize(prop + 12 + std::to_integer<size_t>(b[prop + 11]));
       })},
      {"header only", with([](auto& b) { b.resize(16); })},
      {"huge property", with([&](auto& b) { b[find(b, "PROP") + 4] = std::byte{0x7F}; })},
  };
  for (const auto& [name, bytes] : files) {
    MemoryMedia file(bytes, SacdMediaKind::kDsdiff);
    sacd_dsdiff_t reader;
    EXPECT_FALSE(reader.open(&file.media, 0)) << name;
  }
}

}  // namespace
}  // namespace tarvo::test
