#include <gmock/gmock.h>

#include <ks.h>
#include <ksmedia.h>
#include <mmreg.h>

#include "sacd/super_cd_container.h"
#include "sacd/super_cd_splitter.h"
#include "sources/memory_stream.h"
#include "support/dsd/dsd_audio.h"

namespace tarvo::test {
namespace {

struct Opened {
  std::vector<std::byte> bytes;
  std::unique_ptr<MediaContainer> container;
  bool ok = false;
};

std::unique_ptr<Opened> Open(std::vector<std::byte> file) {
  auto opened = std::make_unique<Opened>();
  opened->bytes = std::move(file);
  opened->container = CreateSuperCDContainer({}, CreateMemoryStream(opened->bytes));
  opened->ok = opened->container->Open();
  return opened;
}

// Samples per channel of each packet, checking that each starts where the one before stopped.
std::vector<size_t> PacketSizes(MediaContainer& container, int channels) {
  std::vector<size_t> sizes;
  int64_t next = 0;
  for (PacketList packets; container.TakePackets(packets) && !packets.empty(); packets.clear()) {
    for (const auto& packet : packets) {
      EXPECT_EQ(packet->start, next);
      EXPECT_TRUE(packet->sync_point);
      next = packet->stop;
      const size_t samples = packet->data.size() / sizeof(float) / channels;
      EXPECT_EQ(packet->stop - packet->start, static_cast<int64_t>(samples) * 10'000'000 / 44'100);
      sizes.push_back(samples);
    }
    if (sizes.size() > 1000) break;
  }
  return sizes;
}

TEST(SuperCDContainerTest, PlainTrackGivesTrimmedFirstAndClosingPackets) {
  for (const bool dsdiff : {false, true}) {
    SCOPED_TRACE(dsdiff);
    const DsdAudio audio = ModulateTone(kDsd64, 2, 10 / 75.0, 1000, 0.5);
    auto opened = Open(dsdiff ? MakeDsdiff(audio) : MakeDsf(audio, true));
    ASSERT_TRUE(opened->ok);
    EXPECT_NEAR(opened->container->duration(), 10 * 10'000'000 / 75, 1);
    TrackList tracks;
    ASSERT_TRUE(opened->container->GetTracks(tracks));
    const WAVEFORMATEX* format = tracks.at(0)->media_types.at(0).wave_format();
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(format->nSamplesPerSec, 44'100u);
    EXPECT_EQ(format->nBlockAlign, 8);
    // The delay, 40.99 samples, is cut from the front and brought out at the end.
    std::vector<size_t> expected = {588 - 42};
    expected.insert(expected.end(), 9, 588);
    expected.push_back(39);
    EXPECT_EQ(PacketSizes(*opened->container, 2), expected);
  }
}

TEST(SuperCDContainerTest, OtherStreamsAreRefused) {
  std::vector<std::byte> not_dsdiff = MakeDsdiff(DsdSilence(kDsd64, 2, 0.1));
  not_dsdiff.resize(40);
  const std::string_view text = "RIFF....WAVEfmt ";
  EXPECT_FALSE(Open(not_dsdiff)->ok);
  EXPECT_FALSE(Open(std::vector<std::byte>(std::as_bytes(std::span(text)).begin(),
                                           std::as_bytes(std::span(text)).end()))
                   ->ok);
}

TEST(SuperCDContainerTest, MoreThanTwoChannelsAreOfferedAsExtensible) {
  for (const auto& [channels, mask] : {std::pair{2, 0u}, {3, 0x7u}, {5, 0x37u}, {6, 0x3Fu}}) {
    SCOPED_TRACE(channels);
    auto opened = Open(MakeDsf(DsdSilence(kDsd64, channels, 0.1), false));
    ASSERT_TRUE(opened->ok);
    TrackList tracks;
    ASSERT_TRUE(opened->container->GetTracks(tracks));
    const MediaType type = MakeSuperCDOutputType(tracks[0]->media_types[0]);
    const WAVEFORMATEX* format = type.wave_format();
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->nChannels, channels);
    if (mask == 0) {
      EXPECT_EQ(format->wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
      continue;
    }
    ASSERT_EQ(format->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    const auto* extensible = type.FormatAs<WAVEFORMATEXTENSIBLE>();
    ASSERT_NE(extensible, nullptr);
    EXPECT_EQ(extensible->dwChannelMask, mask);
    EXPECT_EQ(extensible->SubFormat.Data1, static_cast<unsigned long>(WAVE_FORMAT_IEEE_FLOAT));
    EXPECT_EQ(extensible->Samples.wValidBitsPerSample, 32);
  }
}

}  // namespace
}  // namespace tarvo::test
