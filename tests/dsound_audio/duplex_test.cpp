#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dsound_audio/block_conversion.h"
#include "dsound_audio/duplex_audio.h"
#include "support/sound_devices.h"

namespace tarvo::test {
namespace {

using enum DuplexFormat;
using enum DuplexCallbackResult;

template <class To, class From>
std::vector<To> Convert(const BlockLayout& from, std::vector<From> in, const BlockLayout& to) {
  std::vector<To> out(in.size() / from.channels * to.channels, 99);
  ConvertBlock(from, std::as_bytes(std::span(in)), to, std::as_writable_bytes(std::span(out)));
  return out;
}

TEST(BlockConversion, MapsChannelsAndScalesSamples) {
  using S16 = std::vector<int16_t>;
  EXPECT_EQ((Convert<int16_t, float>({kFloat32, 2, 0, false}, {1, -1, 0.5, 7}, {kInt16, 2})),
            (S16{32767, 16383, -32768, 32767}));
  EXPECT_EQ((Convert<int16_t, int8_t>({kInt8, 1}, {-128, 1}, {kInt16, 2, 1})), (S16{0, -32768, 0, 256}));
  EXPECT_EQ((Convert<int16_t, int32_t>({kInt24, 1}, {0x7FFFFF, -1}, {kInt16, 1})), (S16{32767, -1}));
  EXPECT_EQ((Convert<double, int16_t>({kInt16, 2, 1}, {5, 32767, 5, -32768}, {kFloat64, 1})), (std::vector{1.0, -1.0}));
}

class Duplex : public testing::Test {
 protected:
  StreamParameters On(Device device, unsigned channels = 2) {
    const unsigned count = audio_->getDeviceCount();
    unsigned id = 0;
    while (id < count && audio_->getDeviceInfo(id).name != DeviceName(device)) ++id;
    return {id, channels};
  }

  // The error's text; empty when the stream opens.
  std::string Open(const StreamParameters* output, const StreamParameters* input,
                   DuplexStreamCallback callback = {}, DuplexFormat format = kInt16) try {
    unsigned frames = 320;
    audio_->openStream(output, input, format, 32000, frames, std::move(callback));
    return "";
  } catch (const DuplexError& error) {
    return error.what();
  }

  std::atomic<int> calls_ = 0;
  DuplexAudio audio_;
};

TEST_F(Duplex, RefusesWhatItCannotOpenAndStaysUsable) {
  const StreamParameters speaker = On(Device::kSpeaker), three = On(Device::kSpeaker, 3), absent{99, 2};
  EXPECT_EQ(Open(&three, nullptr), "DuplexApiDs::probeDeviceOpen: DirectSound does not support more than 2 channels per device.");
  EXPECT_EQ(Open(&speaker, &absent), "DuplexApi::openStream: input device parameter value is invalid.");
  EXPECT_TRUE(Open(&speaker, &speaker).ends_with("does not support input!"));
  EXPECT_THROW(audio_->startStream(), DuplexError);
  EXPECT_EQ(Open(&speaker, nullptr), "");
  EXPECT_EQ(Open(&speaker, nullptr), "DuplexApi::openStream: a stream is already open!");
}

TEST_F(Duplex, ACallbackMayDrainOrAbortItsStream) {
  const StreamParameters speaker = On(Device::kSpeaker), microphone = On(Device::kMicrophone);
  for (const auto& [result, blocks_written] : {std::pair{kDrainAndStop, 3 + 4}, {kAbort, 2}}) {
    calls_ = 0;
    ASSERT_EQ(Open(&speaker, &microphone, [&, last = result](auto...) { return ++calls_ < 3 ? kContinue : last; }), "");
    audio_->startStream();
    ASSERT_TRUE(WaitUntil([&] { return !audio_->isStreamRunning(); }));
    EXPECT_EQ(calls_, 3);
    EXPECT_NEAR(audio_->getStreamTime(), blocks_written * 0.01, 1e-6);
    audio_->closeStream();
  }
}

TEST_F(Duplex, RealTimeInputAloneIsConvertedForTheCallback) {
  const Singer singer(Sound::Tone(1000, 1, 0.5));
  const StreamParameters microphone = On(Device::kMicrophone, 1);
  std::atomic<double> level = 0;
  Sound heard{.rate = 32000, .channels = 1};
  const auto listen = [&](void*, void* input, unsigned frames, double, unsigned) {
    heard.samples.insert(heard.samples.end(), static_cast<float*>(input), static_cast<float*>(input) + frames);
    if (++calls_ % 20 == 0) level = heard.Last(0.2).ToneLevel(1000);
    return kContinue;
  };
  ASSERT_EQ(Open(nullptr, &microphone, listen, kFloat32), "");
  audio_->startStream();
  EXPECT_TRUE(WaitUntil([&] { return std::abs(level - 0.5) < 0.05; })) << level;
  audio_->closeStream();
}

TEST_F(Duplex, AStalledDeviceNeitherSpinsThePumpNorBlocksTheClose) {
  const StreamParameters speaker = On(Device::kSpeaker), microphone = On(Device::kMicrophone);
  ASSERT_EQ(Open(&speaker, &microphone, [&](auto...) { return ++calls_, kContinue; }), "");
  audio_->startStream();
  ASSERT_TRUE(WaitUntil([&] { return calls_ > 5; }));

  // The other speaker's clock measures the time.
  Listener clock(Device::kSecondSpeaker);
  LinuxOutput("pactl suspend-sink speaker1 1");
  EXPECT_TRUE(WaitUntil([&] {
    const int before = calls_;
    clock.Record(0.3);
    return calls_ == before;
  }));
  audio_->closeStream();
  EXPECT_FALSE(audio_->isStreamOpen());
}

}  // namespace
}  // namespace tarvo::test
