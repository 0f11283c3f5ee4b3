/*
 * Checks, through the plain DirectShow pin interfaces, which input types the MP3 decoder filter
 * takes and which output types it then offers. Each test makes a filter of its own, so nothing
 * carries over between them. MpegType builds the types, which are either put to the unconnected
 * input pin or used to connect a chain before the outputs are read.
 */
#include <gmock/gmock.h>

#include <mmreg.h>

#include "audio/decoders/mp3_decoder_filter.h"
#include "filter_base/media_subtypes.h"
#include "filter_base/pin_walkers.h"
#include "support/filters/test_filters.h"

namespace tarvo::test {
namespace {

// A zero subtype_tag lets the subtype follow the format's tag; another value makes the two
// disagree, as in the case where an MP3 format carries the MPEG subtype.
MediaType MpegType(WORD tag, WORD layer, DWORD rate = 44100, WORD channels = 2,
                   WORD subtype_tag = 0) {
  MPEG1WAVEFORMAT format = {};
  format.wfx = {.wFormatTag = tag,
                .nChannels = channels,
                .nSamplesPerSec = rate,
                .nAvgBytesPerSec = 16000,
                .nBlockAlign = 1,
                .cbSize = sizeof(format) - sizeof(WAVEFORMATEX)};
  format.fwHeadLayer = layer;
  MediaType type(MEDIATYPE_Audio, SubtypeFromTag(subtype_tag ? subtype_tag : tag));
  type.SetFormat(FORMAT_WaveFormatEx, format);
  return type;
}

TEST(MP3DecoderFilterTest, AcceptsMpegAudioOfTheLayersItDecodes) {
  const ComPtr<IBaseFilter> decoder = CreateMP3DecoderFilter();
  ComPtr<IPin> input;
  ASSERT_EQ(GetFirstPinByDirection(&input, decoder.get(), PINDIR_INPUT), S_OK);
  struct Case {
    MediaType type;
    bool accepted;
  };
  const Case cases[] = {
      {MpegType(WAVE_FORMAT_MPEG, ACM_MPEG_LAYER2), true},
      {MpegType(WAVE_FORMAT_MPEG, ACM_MPEG_LAYER1, 32000), true},
      {MpegType(WAVE_FORMAT_MPEG, 3), false},  // No such layer.
      {MpegType(WAVE_FORMAT_MPEG, 0), false},
      {MpegType(WAVE_FORMAT_MPEGLAYER3, 0), true},
      {MpegType(WAVE_FORMAT_MPEGLAYER3, 0, 8000, 1), true},
      {MpegType(WAVE_FORMAT_MPEGLAYER3, 0, 96000), false},  // A rate that MPEG audio lacks.
      {MpegType(WAVE_FORMAT_MPEGLAYER3, 0, 44100, 2, WAVE_FORMAT_MPEG), false},
      {MpegType(WAVE_FORMAT_PCM, 0), false},
  };
  for (const Case& c : cases) {
    // Compared with S_OK because QueryAccept says no with S_FALSE, which is a success code too.
    EXPECT_EQ(input->QueryAccept(&c.type) == S_OK, c.accepted)
        << c.type.wave_format()->wFormatTag << " " << c.type.wave_format()->nSamplesPerSec;
  }
}

TEST(MP3DecoderFilterTest, OffersNoOutputUntilItsInputIsConnected) {
  const ComPtr<IBaseFilter> decoder = CreateMP3DecoderFilter();
  EXPECT_TRUE(OfferedOutputTypes(decoder.get()).empty());
}

TEST(MP3DecoderFilterTest, OffersSixChannelsAsExtensiblePcmFirst) {
  const ComPtr<IBaseFilter> decoder = CreateMP3DecoderFilter();
  FilterChain chain(MpegType(WAVE_FORMAT_MPEGLAYER3, 0, 48000, 6), {decoder.get()});
  ASSERT_EQ(chain.Connect(), S_OK);
  // 0x3F sets the six lowest speaker bits, one for each of the six channels.
  ExpectExtensibleThenPlainPcm(OfferedOutputTypes(decoder.get()), 6, 0x3F, 48000);
}

}  // namespace
}  // namespace tarvo::test
