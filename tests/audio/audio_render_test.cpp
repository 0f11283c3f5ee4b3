// The ASIO renderer over an output of the test's own.

#include <gmock/gmock.h>

#include <mmreg.h>

#include "audio/asio/audio_render.h"
#include "support/filters/test_filters.h"

namespace tarvo::test {
namespace {

struct OutputLog {
  std::vector<PcmFormat> opened;
  std::vector<std::byte> written;
};

// Notes what the renderer does with its output. The renderer owns the output through a unique_ptr,
// so the log lives outside it and has to outlive the renderer.
class LoggingOutput final : public IOutput {
 public:
  explicit LoggingOutput(OutputLog& log) : log_(log) {}
  HRESULT Open(const PcmFormat& format) override {
    // Succeeds for each format, so a refused connection is not the doing of the output.
    log_.opened.push_back(format);
    return S_OK;
  }
  void Close() override {}
  void Start() override {}
  HRESULT Stop() override { return S_OK; }
  void Flush() override {}
  HRESULT Write(std::span<const std::byte> pcm) override {
    log_.written.insert(log_.written.end(), pcm.begin(), pcm.end());
    return S_OK;
  }
  void Drain() override {}

 private:
  OutputLog& log_;
};

MediaType FloatType() {
  // A frame is two samples of 4 bytes, and 44100 frames of 8 bytes make 352800 bytes a second.
  return MakeAudioType({.wFormatTag = WAVE_FORMAT_IEEE_FLOAT,
                        .nChannels = 2,
                        .nSamplesPerSec = 44100,
                        .nAvgBytesPerSec = 352800,
                        .nBlockAlign = 8,
                        .wBitsPerSample = 32});
}

// Float samples would reach a driver as integers, which is full-scale noise: they are refused,
// and the ASP filter in front converts them.
TEST(AudioRenderTest, TakesIntegerPcmAndRefusesFloat) {
  struct Case {
    const char* name;
    MediaType type;
    bool accepted;
  };
  const Case cases[] = {
      {"16-bit", MakePcmType(44100, 2, 16), true},
      {"24-bit", MakePcmType(48000, 2, 24), true},
      {"float", FloatType(), false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    OutputLog log;
    const ComPtr<IBaseFilter> renderer = CreateAudioRender(std::make_unique<LoggingOutput>(log));
    const auto source = MakeCom<TestSource>(test.type);
    // The source is joined straight to the renderer, with no ASP filter between them to convert
    // the float case.
    FilterChain chain({source.get(), renderer.get()});
    EXPECT_EQ(SUCCEEDED(chain.Connect()), test.accepted);
    // Connecting opens the output once, and a refused type must not open it at all. ASSERT,
    // because the check below reads opened[0].
    ASSERT_EQ(log.opened.size(), test.accepted ? 1u : 0u);
    if (test.accepted) {
      EXPECT_EQ(log.opened[0], PcmFormat::FromMediaType(test.type));
    }
  }
}

TEST(AudioRenderTest, VolumeAndBalanceChangeNothing) {
  OutputLog log;
  const ComPtr<IBaseFilter> renderer = CreateAudioRender(std::make_unique<LoggingOutput>(log));
  ComPtr<IBasicAudio> audio;
  ASSERT_EQ(renderer->QueryInterface(IID_IBasicAudio, audio.PutVoid()), S_OK);
  EXPECT_EQ(audio->put_Volume(-5000), S_OK);
  // Starts at 7, so the 0 below must have been written by get_Volume.
  long value = 7;
  EXPECT_EQ(audio->get_Volume(&value), S_OK);
  EXPECT_EQ(value, 0);
  // S_FALSE is a success code: a caller that tests with SUCCEEDED sees no error, though the
  // balance is not applied.
  EXPECT_EQ(audio->put_Balance(3000), S_FALSE);
  EXPECT_EQ(audio->get_Balance(&value), S_FALSE);
  EXPECT_EQ(value, 0);
  ComPtr<IReferenceClock> clock;
  EXPECT_EQ(renderer->QueryInterface(IID_IReferenceClock, clock.PutVoid()), S_OK);
}

}  // namespace
}  // namespace tarvo::test
