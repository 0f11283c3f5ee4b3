/*
 * Builds small WAVE files in memory, opens them through the container and checks the layout, times
 * and packets that come back. A WaveSpec is turned into bytes by MakeWave, and Open keeps those
 * bytes beside the container that reads them. The tests that read packets seek first, then take
 * packets. Times are in units of 100 ns, so 10,000,000 is one second.
 */
#include <gmock/gmock.h>

#include <mmreg.h>

#include "base/byte_writer.h"
#include "demux/wave/wave_container.h"
#include "filter_base/media_subtypes.h"
#include "sources/memory_stream.h"

namespace tarvo::test {
namespace {

struct WaveSpec {
  // The defaults describe 16-bit stereo at 44100 Hz. No field is derived from another, so a test
  // can write a header that contradicts itself.
  uint16_t tag = WAVE_FORMAT_PCM;
  uint16_t channels = 2;
  uint32_t rate = 44100;
  uint16_t block_align = 4;
  uint16_t bits = 16;
  std::vector<std::byte> extension = {};  // After the size field, which counts it.
  size_t data_bytes = 0;
  bool odd_chunk_before_data = false;
  bool pad_odd_chunk = true;
};

// A RIFF WAVE file with a "fmt " chunk, maybe a chunk of odd size, and the data.
std::vector<std::byte> MakeWave(const WaveSpec& spec) {
  ByteWriter fmt;
  fmt.U16LE(spec.tag).U16LE(spec.channels).U32LE(spec.rate);
  fmt.U32LE(spec.rate * spec.block_align).U16LE(spec.block_align).U16LE(spec.bits);
  // The size field exists only with an extension: a plain "fmt " chunk has 16 bytes, and one with
  // a 22-byte extension has 40.
  if (!spec.extension.empty()) fmt.U16LE(static_cast<uint16_t>(spec.extension.size()));
  fmt.Bytes(spec.extension);

  ByteWriter body;
  body.Text("WAVE").Text("fmt ").U32LE(static_cast<uint32_t>(fmt.bytes().size()));
  body.Bytes(fmt.bytes());
  if (spec.odd_chunk_before_data) {
    // The chunk size is 5 whether or not a pad byte follows, since RIFF doesn't count padding.
    body.Text("LIST").U32LE(5).Text("INFOx");
    if (spec.pad_odd_chunk) body.U8(0);
  }
  body.Text("data").U32LE(static_cast<uint32_t>(spec.data_bytes));
  // Bytes count up from 0 and wrap at 256, so a packet's content shows where in the data it began.
  for (size_t i = 0; i < spec.data_bytes; ++i) body.U8(static_cast<uint8_t>(i));
  ByteWriter file;
  file.Text("RIFF").U32LE(static_cast<uint32_t>(body.bytes().size())).Bytes(body.bytes());
  return file.Take();
}

struct Opened {
  // Declared before the container, so it is destroyed after it.
  std::vector<std::byte> bytes;
  std::unique_ptr<MediaContainer> container;
  bool ok = false;
};

// The container's stream reads `bytes`, which must stay where they are.
std::unique_ptr<Opened> Open(const WaveSpec& spec) {
  auto opened = std::make_unique<Opened>();
  opened->bytes = MakeWave(spec);
  opened->container = CreateWaveContainer({}, CreateMemoryStream(opened->bytes));
  opened->ok = opened->container->Open();
  return opened;
}

PacketList ReadAll(MediaContainer& container) {
  PacketList all;
  // The limit ends the test even if a container never runs out of packets.
  for (int i = 0; i < 10'000; ++i) {
    PacketList packets;
    if (!container.TakePackets(packets) || packets.empty()) break;
    all.insert(all.end(), packets.begin(), packets.end());
  }
  return all;
}

TEST(WaveContainerTest, CutsPcmIntoBlocksOf50MillisecondsToTheLastWholeFrame) {
  // 200.5 blocks of 8,820 bytes; the half block ends in part of a frame.
  const auto wave = Open({.data_bytes = 200 * 8820 + 4410 + 3});
  ASSERT_TRUE(wave->ok);
  // 4413 bytes hold 1103 whole frames of 4 bytes; the byte left over adds no time.
  EXPECT_EQ(wave->container->duration(), (200 * 2205 + 1103) * 10'000'000LL / 44100);
  ASSERT_TRUE(wave->container->Seek(0));
  const PacketList packets = ReadAll(*wave->container);
  ASSERT_EQ(packets.size(), 201u);
  // 50 ms at 44100 Hz are 2205 frames, or 8820 bytes.
  EXPECT_EQ(packets[0]->data.size(), 8820u);
  EXPECT_EQ(packets[1]->start, 500'000);
  EXPECT_EQ(packets.back()->data.size(), 4412u);
  EXPECT_EQ(packets.back()->start, 100'000'000);
  EXPECT_EQ(packets.back()->stop, wave->container->duration());
  // 12 bytes of RIFF header, 24 of "fmt " chunk and 8 of data header. The length below still
  // counts the stray byte that the packets leave out.
  EXPECT_EQ(wave->container->GetDataOffset(), 44);
  EXPECT_EQ(wave->container->GetDataLength(), 200 * 8820 + 4413);
}

TEST(WaveContainerTest, FindsTheDataAfterAnOddChunkWithOrWithoutItsPadByte) {
  for (const bool padded : {true, false}) {
    const auto wave =
        Open({.data_bytes = 8820, .odd_chunk_before_data = true, .pad_odd_chunk = padded});
    ASSERT_TRUE(wave->ok) << padded;
    // The extra chunk takes 8 + 5 bytes, so the data moves from 44 to 57, or to 58 with the pad
    // byte.
    EXPECT_EQ(wave->container->GetDataOffset(), padded ? 58 : 57);
    EXPECT_EQ(wave->container->GetDataLength(), 8820);
    ASSERT_TRUE(wave->container->Seek(0));
    const PacketList packets = ReadAll(*wave->container);
    ASSERT_EQ(packets.size(), 1u);
    // A start one byte early would give 0 here, and one byte late 2.
    EXPECT_EQ(packets[0]->data[1], std::byte{1});
  }
}

TEST(WaveContainerTest, RefusesFormatsThatHaveNoLayout) {
  // There is data in each case, so the refusal can't come from an empty file.
  const WaveSpec cases[] = {
      {.channels = 0, .data_bytes = 100},
      {.rate = 0, .data_bytes = 100},
      {.block_align = 0, .data_bytes = 100},
      {.bits = 4, .data_bytes = 100},
      {.tag = WAVE_FORMAT_ADPCM, .block_align = 0, .data_bytes = 100},
      {.tag = 0x1234, .data_bytes = 100},
  };
  for (const WaveSpec& spec : cases) {
    EXPECT_FALSE(Open(spec)->ok) << spec.tag << " " << spec.channels << " " << spec.rate << " "
                                 << spec.block_align << " " << spec.bits;
  }
}

TEST(WaveContainerTest, OffersExtensiblePcmAndFloatUnderTheirSubtypes) {
  const auto extension = [](const GUID& subformat) {
    ByteWriter out;
    // Together with the GUID this makes the 22 bytes that follow the size field in
    // WAVEFORMATEXTENSIBLE.
    out.U16LE(24).U32LE(3);
    out.Bytes(std::as_bytes(std::span(&subformat, 1)));
    return out.Take();
  };
  const GUID pcm = SubtypeFromTag(WAVE_FORMAT_PCM);
  const GUID float_subtype = SubtypeFromTag(WAVE_FORMAT_IEEE_FLOAT);
  for (const auto& [subformat, bits] : {std::pair{pcm, 24}, std::pair{float_subtype, 32}}) {
    // For two channels, bits / 4 is the frame size: 6 bytes at 24 bits and 8 at 32. Both divide
    // 4800.
    const auto wave = Open({.tag = WAVE_FORMAT_EXTENSIBLE,
                            .block_align = static_cast<uint16_t>(bits / 4),
                            .bits = static_cast<uint16_t>(bits),
                            .extension = extension(subformat),
                            .data_bytes = 4800});
    ASSERT_TRUE(wave->ok);
    TrackList tracks;
    ASSERT_TRUE(wave->container->GetTracks(tracks));
    ASSERT_FALSE(tracks[0]->media_types.empty());
    EXPECT_EQ(tracks[0]->media_types[0].subtype, subformat);
  }
  // The extensible tag alone isn't enough: the subformat decides.
  EXPECT_FALSE(Open({.tag = WAVE_FORMAT_EXTENSIBLE,
                     .extension = extension(SubtypeFromTag(WAVE_FORMAT_ALAW)),
                     .data_bytes = 4800})
                   ->ok);
}

TEST(WaveContainerTest, SeeksToTheBlockOfTheWholeSecond) {
  const auto wave = Open({.data_bytes = 100 * 8820});
  ASSERT_TRUE(wave->ok);
  // 2.9 s goes back to 2 s, although a block starts at 2.9 s exactly.
  ASSERT_TRUE(wave->container->Seek(29'000'000));
  PacketList packets;
  ASSERT_TRUE(wave->container->TakePackets(packets));
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets[0]->start, 20'000'000);
}

}  // namespace
}  // namespace tarvo::test
