/*
 * Checks the sample conversion by itself, then runs streams on the test devices through
 * DuplexAudio. The fixture finds devices by name, turns a failed open into its error text and
 * counts callbacks. Streams run at 32000 Hz in blocks of 320 frames, so a block lasts 10 ms, which
 * the time checks rely on. The last test replaces the method that reports buffer cursors, to see
 * how a stream behaves when its device stalls or fails.
 */
#include <gtest/gtest.h>
#include <mmsystem.h>

#include <dsound.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/com_ptr.h"
#include "dsound_audio/block_conversion.h"
#include "dsound_audio/duplex_audio.h"
#include "support/method_patch.h"
#include "support/sound_devices.h"

namespace tarvo::test {
namespace {

using enum DuplexFormat;
using enum DuplexCallbackResult;

template <class To, class From>
std::vector<To> Convert(const BlockLayout& from, std::vector<From> in, const BlockLayout& to) {
  // Sized in frames times the target's channels. The 99s stay visible wherever the conversion
  // writes nothing.
  std::vector<To> out(in.size() / from.channels * to.channels, 99);
  ConvertBlock(from, std::as_bytes(std::span(in)), to, std::as_writable_bytes(std::span(out)));
  return out;
}

TEST(BlockConversion, MapsChannelsAndScalesSamples) {
  using S16 = std::vector<int16_t>;
  // The input isn't interleaved: 1 and -1 are the first channel, 0.5 and 7 the second. The output
  // alternates between them, and 7 is clipped to 32767.
  EXPECT_EQ((Convert<int16_t, float>({kFloat32, 2, 0, false}, {1, -1, 0.5, 7}, {kInt16, 2})),
            (S16{32767, 16383, -32768, 32767}));
  // The one input channel lands in the second output channel, and the first is filled with 0.
  // Scaling is by 256: -128 becomes -32768.
  EXPECT_EQ((Convert<int16_t, int8_t>({kInt8, 1}, {-128, 1}, {kInt16, 2, 1})),
            (S16{0, -32768, 0, 256}));
  // 24-bit samples sit in 32-bit integers. Dropping the low 8 bits takes 0x7FFFFF to 32767 and
  // keeps -1 at -1, where a division would round it to 0.
  EXPECT_EQ((Convert<int16_t, int32_t>({kInt24, 1}, {0x7FFFFF, -1}, {kInt16, 1})),
            (S16{32767, -1}));
  // Reads the second channel and skips the 5s. Both ends of the uneven 16-bit range map to exactly
  // 1 and -1.
  EXPECT_EQ((Convert<double, int16_t>({kInt16, 2, 1}, {5, 32767, 5, -32768}, {kFloat64, 1})),
            (std::vector{1.0, -1.0}));
}

class Duplex : public testing::Test {
 protected:
  StreamParameters On(Device device, unsigned channels = 2) {
    const unsigned count = audio_->getDeviceCount();
    // Without a match the id ends up equal to the count, which belongs to no device.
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

  // Atomic because the callback counts while the test waits. Declared before audio_, so it
  // outlives it.
  std::atomic<int> calls_ = 0;
  DuplexAudio audio_;
};

TEST_F(Duplex, RefusesWhatItCannotOpenAndStaysUsable) {
  const StreamParameters speaker = On(Device::kSpeaker), three = On(Device::kSpeaker, 3),
                         absent{99, 2};
  EXPECT_EQ(Open(&three, nullptr),
            "DuplexApiDs::probeDeviceOpen: DirectSound does not support more than 2 channels per "
            "device.");
  EXPECT_EQ(Open(&speaker, &absent),
            "DuplexApi::openStream: input device parameter value is invalid.");
  EXPECT_TRUE(Open(&speaker, &speaker).ends_with("does not support input!"));
  // The failed opens above left no stream behind, so there is nothing to start.
  EXPECT_THROW(audio_->startStream(), DuplexError);
  EXPECT_EQ(Open(&speaker, nullptr), "");
  EXPECT_EQ(Open(&speaker, nullptr), "DuplexApi::openStream: a stream is already open!");
}

TEST_F(Duplex, ACallbackMayDrainOrAbortItsStream) {
  const StreamParameters speaker = On(Device::kSpeaker), microphone = On(Device::kMicrophone);
  // Both results come from the third call. Draining counts that call's block and four more, 0.07 s
  // in all; aborting leaves the two blocks before it, 0.02 s.
  for (const auto& [result, blocks_written] : {std::pair{kDrainAndStop, 3 + 4}, {kAbort, 2}}) {
    calls_ = 0;
    ASSERT_EQ(Open(&speaker, &microphone,
                   [&, last = result](auto...) { return ++calls_ < 3 ? kContinue : last; }),
              "");
    audio_->startStream();
    ASSERT_TRUE(WaitUntil([&] { return !audio_->isStreamRunning(); }));
    EXPECT_EQ(calls_, 3);
    EXPECT_NEAR(audio_->getStreamTime(), blocks_written * 0.01, 1e-6);
    // A stream that stopped by itself is still open, and the next round's open would be refused.
    audio_->closeStream();
  }
}

TEST_F(Duplex, RealTimeInputAloneIsConvertedForTheCallback) {
  const Singer singer(Sound::Tone(1000, 1, 0.5));
  const StreamParameters microphone = On(Device::kMicrophone, 1);
  std::atomic<double> level = 0;
  // Touched by the callback while the stream runs; the test itself looks at `level`.
  Sound heard{.rate = 32000, .channels = 1};
  const auto listen = [&](void*, void* input, unsigned frames, double, unsigned) {
    heard.samples.insert(heard.samples.end(), static_cast<float*>(input),
                         static_cast<float*>(input) + frames);
    // 20 blocks of 10 ms fill the 0.2 s that are measured.
    if (++calls_ % 20 == 0) level = heard.Last(0.2).ToneLevel(1000);
    return kContinue;
  };
  ASSERT_EQ(Open(nullptr, &microphone, listen, kFloat32), "");
  audio_->startStream();
  EXPECT_TRUE(WaitUntil([&] { return std::abs(level - 0.5) < 0.05; })) << level;
  // The callback refers to locals of this test, so the stream is closed before they go.
  audio_->closeStream();
}

// Makes every DirectSound buffer's cursors stand still, or fail, once `g_broken` is set.
std::atomic<bool> g_broken = false;
std::atomic<HRESULT> g_result = S_OK;
std::atomic<int> g_polls = 0;

void InterceptCursors() {
  using GetCurrentPosition = HRESULT __stdcall(void*, DWORD*, DWORD*);
  // Static, since the replacement is a plain function and can capture nothing. It is set before
  // this test opens a stream.
  static GetCurrentPosition* real = nullptr;
  struct Intercept {
    static HRESULT __stdcall Call(void* buffer, DWORD* play, DWORD* write) {
      if (!g_broken) return real(buffer, play, write);
      ++g_polls;
      *play = *write = 0;
      return g_result;
    }
  };
  ComPtr<IDirectSound> device;
  ASSERT_EQ(DirectSoundCreate(nullptr, &device, nullptr), S_OK);
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8};
  const DSBUFFERDESC description{
      .dwSize = sizeof(description), .dwBufferBytes = 800, .lpwfxFormat = &format};
  // Never played: it serves to reach the method table that DirectSound's buffers share.
  ComPtr<IDirectSoundBuffer> buffer;
  ASSERT_EQ(device->CreateSoundBuffer(&description, &buffer, nullptr), S_OK);
  // Slot 4 is GetCurrentPosition, after the three methods of IUnknown and GetCaps.
  real = PatchMethod(buffer.get(), 4, &Intercept::Call);
}

TEST_F(Duplex, ADeviceThatStallsOrFailsNeitherSpinsThePumpNorBlocksTheClose) {
  InterceptCursors();
  const StreamParameters speaker = On(Device::kSpeaker), microphone = On(Device::kMicrophone);
  for (const HRESULT result : {S_OK, DSERR_BUFFERLOST}) {
    for (const int good_blocks : {0, 5}) {
      g_result = result;
      // With 0 good blocks the cursors are broken before the stream opens; with 5 they break
      // inside the fifth callback.
      g_broken = good_blocks == 0;
      calls_ = 0;
      const auto callback = [&](auto...) {
        if (++calls_ == good_blocks) g_broken = true;
        return kContinue;
      };
      ASSERT_EQ(Open(&speaker, &microphone, callback), "");
      audio_->startStream();
      ASSERT_TRUE(WaitUntil([] { return g_broken.load(); }));

      // A spinning pump would poll many times in a millisecond.
      const auto start = std::chrono::steady_clock::now();
      // Reset after the clock is read, so the polls counted all fall within the measured time.
      g_polls = 0;
      ASSERT_TRUE(WaitUntil([&] { return g_polls >= (result == S_OK ? 100 : 5); }));
      // 100 polls of a stalled device in 30 ms or more are at least 0.3 ms apart on average; 5 of
      // a failing one, at least 6 ms.
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
      // The cursors are still broken here, so the close can't depend on their moving.
      audio_->closeStream();
      EXPECT_FALSE(audio_->isStreamOpen());
    }
  }
}

}  // namespace
}  // namespace tarvo::test
