// The ASP manager with filters that exist only as the indexes that it hands out.

#include <gmock/gmock.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "audio/asp/asp_manager.h"
#include "audio/asp/spectrum.h"
#include "encoders/encoder.h"
#include "support/host_objects.h"
#include "support/rig.h"
#include "support/sound.h"

namespace tarvo {
namespace {

using test::Sound;
using testing::ElementsAre;

constexpr PcmFormat kStereo16{.sample_rate = 44100, .channels = 2, .bits = 16};

// Both channels carry the same sine. The default of a quarter of full scale, with peaks near 8191,
// leaves about 12 dB before clipping when a test raises the sound.
std::vector<int16_t> Tone(double hertz, double seconds, double amplitude = 0.25) {
  const size_t frames = static_cast<size_t>(seconds * 44100);
  std::vector<int16_t> samples(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(
        amplitude * 32767 * std::sin(2 * std::numbers::pi * hertz * i / 44100));
  }
  return samples;
}

// Writable, since the manager changes the samples in place.
std::span<std::byte> Bytes(std::vector<int16_t>& samples) {
  return std::as_writable_bytes(std::span(samples));
}

class ASPManagerTest : public testing::Test {
 protected:
  // Leaves the filter ready for blocks: registered, with a format and a segment that starts at 0.
  // The filter added last is the one whose sound gets processed.
  int AddFilter() {
    const int filter = manager_->RegisterFilter();
    manager_->SetFormat(filter, kStereo16);
    manager_->OnNewSegment(filter, 0);
    return filter;
  }

  // Returns the block as the manager left it.
  std::vector<int16_t> Process(int filter, std::vector<int16_t> block) {
    // Lengths are in bytes. The buffer is full of sound here, so a processor has no spare room to
    // grow into. `block` is a copy, and the caller's samples stay as they were.
    const size_t length = manager_->ProcessSample(filter, Bytes(block), block.size() * 2, 0);
    block.resize(length / 2);
    return block;
  }

  // Feeds `sound` in blocks of 1/30 s.
  void Feed(int filter, const std::vector<int16_t>& sound) {
    // 1470 stereo frames are 2940 values; the last block may be shorter.
    for (size_t at = 0; at < sound.size(); at += 2 * 1470) {
      Process(filter, {sound.begin() + at, sound.begin() + std::min(sound.size(), at + 2 * 1470)});
    }
  }

  // Not const, because one test lets go of it to see the manager destroyed.
  std::shared_ptr<ASPManager> manager_ = std::make_shared<ASPManager>();
  // Players are told apart by address, so two equal values still make two players.
  const int player_ = 0;
  const int other_player_ = 0;
};

TEST_F(ASPManagerTest, ProcessesOnlyTheNewestFilterAndThenTheOneBeforeIt) {
  const int older = AddFilter();
  const int newer = AddFilter();
  manager_->OnVolume(&player_, 200);
  const std::vector<int16_t> block = {1000, -1000};
  EXPECT_EQ(Process(older, block), block);
  EXPECT_THAT(Process(newer, block), ElementsAre(4162, -4162));

  const auto tap = test::MakeHostObject<test::PcmTap>();
  manager_->SetHostProcessor(tap.get());
  // A filter that is not the current one must not reset the processor at work on the other
  // filter's sound.
  manager_->Flush(older);
  EXPECT_EQ(tap->sound().resets, 0);
  manager_->Flush(newer);
  EXPECT_EQ(tap->sound().resets, 1);

  // Its graph is gone: the other player's sound is processed again.
  manager_->UnregisterFilter(newer);
  EXPECT_THAT(Process(older, block), ElementsAre(4162, -4162));
  manager_->SetHostProcessor(nullptr);
  // The test's own reference is the one left: the manager has let go of the tap.
  EXPECT_EQ(tap->references(), 1u);
}

// Volume 50 leaves the samples alone, 150 multiplies them by 2.471, about 7.9 dB, and 200 by
// 4.162. While both players are known the result is that of 200 alone; the two factors are not
// multiplied. Once that player is removed, the 150 of the other counts again.
TEST_F(ASPManagerTest, RaisesOnlyVolumesAboveUnityAndForgetsThoseOfPlayersThatWent) {
  const int filter = AddFilter();
  const std::vector<int16_t> block = {1000, -1000};
  manager_->OnVolume(&player_, 50);
  EXPECT_EQ(Process(filter, block), block);
  manager_->OnVolume(&player_, 150);
  EXPECT_THAT(Process(filter, block), ElementsAre(2471, -2471));
  manager_->OnVolume(&other_player_, 200);
  EXPECT_THAT(Process(filter, block), ElementsAre(4162, -4162));
  manager_->RemovePlayer(&other_player_);
  EXPECT_THAT(Process(filter, block), ElementsAre(2471, -2471));
  manager_->RemovePlayer(&player_);
  EXPECT_EQ(Process(filter, block), block);
}

TEST_F(ASPManagerTest, ClampsThePreampAndLosesTheBandsWithTheEqualiser) {
  manager_->SetPreamp(25);
  EXPECT_EQ(manager_->GetPreamp(), 20);
  manager_->SetPreamp(-30);
  EXPECT_EQ(manager_->GetPreamp(), -20);

  const int filter = AddFilter();
  const std::vector<int16_t> tone = Tone(1000, 0.5);
  // The reference is measured in the same way as the processed sound, so the quotient is exactly 1
  // when no sample has changed.
  const double level = Sound::FromPcm16(tone, 44100, 2).ToneLevel(1000);
  const auto level_after = [&] {
    return Sound::FromPcm16(Process(filter, tone), 44100, 2).ToneLevel(1000) / level;
  };
  manager_->SetBandGain(5, 12);  // No equaliser yet.
  EXPECT_EQ(level_after(), 1);
  manager_->EnableEqualizer(true);
  // Neither earlier setting shows up: the band gain had no equaliser to go to, and the
  // preamplification of -20 is not carried into the new one.
  EXPECT_EQ(level_after(), 1);  // A new equaliser starts flat, without preamplification.
  manager_->SetPreamp(-6);
  EXPECT_NEAR(test::Decibels(level_after()), -6, 0.05);
  manager_->SetBandGain(5, 12);
  // With the -6 dB still in force, a level above -3 dB shows that the gain of band 5 reaches the
  // tone at 1000 Hz.
  EXPECT_GT(test::Decibels(level_after()), -3);
  manager_->EnableEqualizer(false);
  manager_->EnableEqualizer(true);
  EXPECT_EQ(level_after(), 1);
}

// Counts what it is told; the host processor of a test that wants to see lengths.
class LengthReporter : public test::HostObject<IHostAudioProcessor> {
 public:
  explicit LengthReporter(int length) : length_(length) {}
  void __stdcall Reset() override {}
  void __stdcall Process(const void*, int in_bytes, void*, int* out_bytes, int, int, int,
                         int) override {
    // The length parameter already holds the input length on entry, so a processor that leaves it
    // alone keeps the block's length.
    EXPECT_EQ(*out_bytes, in_bytes);
    *out_bytes = length_;
  }

 private:
  const int length_;
};

// The reported length is held between 0 and the 400 bytes of the buffer and cut to whole frames of
// 4 bytes, so 203 becomes 200. 300 is accepted although just 200 bytes were sound: a processor may
// lengthen a block as far as the buffer goes.
TEST_F(ASPManagerTest, AHostProcessorCannotReportMoreThanTheBufferHolds) {
  const int filter = AddFilter();
  struct Case {
    int reported;
    size_t expected;
  };
  for (const Case& c : {Case{1 << 30, 400}, Case{-8, 0}, Case{203, 200}, Case{300, 300}}) {
    SCOPED_TRACE(c.reported);
    // The returned holder is a temporary that ends with this statement; the reporter lives on
    // through the manager's own reference.
    manager_->SetHostProcessor(test::MakeHostObject<LengthReporter>(c.reported).get());
    std::vector<int16_t> buffer(200);  // 400 bytes, of which 200 are sound.
    EXPECT_EQ(manager_->ProcessSample(filter, Bytes(buffer), 200, 0), c.expected);
  }
}

class BranchLog : public BranchCallback {
 public:
  bool OnBranchData(const void* pcm, int frames, uint8_t bytes_per_sample, uint8_t channels,
                    unsigned sample_rate, int64_t time_stamp) override {
    std::lock_guard lock(mutex);
    const auto* samples = static_cast<const int16_t*>(pcm);
    // Reads two 16-bit samples per frame whatever the other arguments say, so the log suits
    // kStereo16 and no other layout.
    calls.push_back(testing::PrintToString(std::vector<int16_t>(samples, samples + 2 * frames)) +
                    " " + std::to_string(bytes_per_sample) + "x" + std::to_string(channels) + "@" +
                    std::to_string(sample_rate) + " t=" + std::to_string(time_stamp));
    return true;
  }
  void SetVolume(int) override {}
  void OnFlush() override { calls.push_back("flush"); }
  void OnNewStream() override { calls.push_back("new stream"); }

  std::mutex mutex;
  std::vector<std::string> calls;
};

TEST_F(ASPManagerTest, TheBranchHearsTheSoundBeforeAnyProcessing) {
  const int filter = AddFilter();
  const auto branch = std::make_shared<BranchLog>();
  manager_->SetBranchCallback(branch);
  manager_->OnVolume(&player_, 200);
  manager_->OnNewSegment(filter, 20'000'000);
  std::vector<int16_t> block = {1000, -1000};
  manager_->ProcessSample(filter, Bytes(block), 4, 5'000'000);  // Not known when it is heard.
  // The first call raised `block` in place, so 4162 is the input of this call. The branch logs it
  // as it came in; sound already processed by this call would be louder still.
  manager_->ProcessSample(filter, Bytes(block), 4, 5'000'000, 123'456'789);
  manager_->Flush(filter);
  manager_->SetBranchCallback(nullptr);
  manager_->ProcessSample(filter, Bytes(block), 4, 0);
  // The logged time is the last argument of ProcessSample, or 0 where that was left out; the
  // sample time 5'000'000 and the segment start 20'000'000 do not appear. The block sent after the
  // branch was removed adds no entry.
  EXPECT_THAT(branch->calls, ElementsAre("new stream", "{ 1000, -1000 } 2x2@44100 t=0",
                                         "{ 4162, -4162 } 2x2@44100 t=123456789", "flush"));
}

TEST_F(ASPManagerTest, RecordsToAFileAndReplacesARecordingWithTheSameId) {
  const int filter = AddFilter();
  // A failed start must leave nothing behind under id 1, which the S_FALSE of the next call
  // confirms.
  EXPECT_EQ(manager_->StartRecord(&player_, L"x.wav", 0, nullptr, 2, 1), E_FAIL);
  EXPECT_EQ(manager_->StopRecord(1), S_FALSE);

  const std::filesystem::path first = test::TempDir() / "first.wav";
  const std::filesystem::path second = test::TempDir() / "second.wav";
  ASSERT_EQ(manager_->StartRecord(&player_, first.c_str(), 0, nullptr, kWaveEncoderType, 1), S_OK);
  Feed(filter, Tone(1000, 0.5));
  ASSERT_EQ(manager_->StartRecord(&player_, second.c_str(), 0, nullptr, kWaveEncoderType, 1), S_OK);
  // The first file is complete before the second one gets any sound.
  const Sound recorded = Sound::Decode(first);
  EXPECT_NEAR(recorded.seconds(), 0.5, 0.001);
  EXPECT_NEAR(recorded.ToneLevel(1000), 0.25, 0.01);

  Feed(filter, Tone(500, 0.2));
  EXPECT_EQ(manager_->StopRecord(1), S_OK);
  EXPECT_EQ(manager_->StopRecord(1), S_FALSE);
  // Fed after the stop: if it were still recorded, the second file would last 0.4 s.
  Feed(filter, Tone(500, 0.2));
  EXPECT_NEAR(Sound::Decode(second).seconds(), 0.2, 0.001);
}

TEST_F(ASPManagerTest, RecordingsOfAPlayerThatGoesAreCompleted) {
  const int filter = AddFilter();
  const std::filesystem::path file = test::TempDir() / "mine.wav";
  // The first argument ties the recording to a player. Removing that player completes the file, so
  // the later StopRecord finds nothing under id 3.
  ASSERT_EQ(manager_->StartRecord(&player_, file.c_str(), 0, nullptr, kWaveEncoderType, 3), S_OK);
  Feed(filter, Tone(1000, 0.3));
  manager_->RemovePlayer(&other_player_);
  manager_->RemovePlayer(&player_);
  EXPECT_EQ(manager_->StopRecord(3), S_FALSE);
  EXPECT_NEAR(Sound::Decode(file).seconds(), 0.3, 0.001);
}

// What the spectrum signal has fired.
class SpectrumLog {
 public:
  // The callback runs on the thread that fires the signal, hence the lock. The pointer is kept
  // beside the copy for the test that reads the published memory later.
  explicit SpectrumLog(ASPManager& manager)
      : connection_(manager.spectrum_signal().Connect([this](const void* data, int count) {
          const auto* magnitudes = static_cast<const float*>(data);
          std::lock_guard lock(mutex_);
          last_.assign(magnitudes, magnitudes + count);
          last_data_ = data;
          // Raised after the data is stored, so whoever sees the new count and then takes the lock
          // finds that spectrum or a newer one.
          ++count_;
        })) {}

  int count() const { return count_; }
  // Waits for `more` further updates and returns the last one.
  std::vector<float> Next(int more = 1) {
    // Counts from the moment of the call. After a change the tests ask for two updates, as the
    // first to arrive may have been begun before the change.
    const int wanted = count_ + more;
    EXPECT_TRUE(test::WaitUntil([&] { return count_ >= wanted; }));
    std::lock_guard lock(mutex_);
    return last_;
  }
  const void* last_data() {
    std::lock_guard lock(mutex_);
    return last_data_;
  }

 private:
  std::mutex mutex_;
  std::vector<float> last_;
  const void* last_data_ = nullptr;
  std::atomic<int> count_ = 0;
  // Has to stay the last member: it connects when the others exist and disconnects before they are
  // destroyed, and the callback uses them.
  base::ScopedConnection connection_;
};

// The first value belongs to bin 1, as the constant part is not among the magnitudes, hence peak +
// 1. A bin is 44100 / kFftSize Hz wide. An empty spectrum gives 0, a frequency that no test
// expects.
double PeakHertz(const std::vector<float>& magnitudes) {
  if (magnitudes.empty()) return 0;
  const auto peak = std::ranges::max_element(magnitudes) - magnitudes.begin();
  return (peak + 1) * 44100.0 / Spectrum::kFftSize;
}

// Tells how full the renderer's buffer is.
class FakeRendererStats : public test::HostObject<IAMAudioRendererStats> {
 public:
  explicit FakeRendererStats(DWORD fullness) : fullness_(fullness) {}
  HRESULT __stdcall GetStatParam(DWORD param, DWORD* value, DWORD* other) override {
    if (param != AM_AUDREND_STAT_PARAM_BUFFERFULLNESS) return E_INVALIDARG;
    *value = fullness_;
    *other = 0;
    return S_OK;
  }

 private:
  const DWORD fullness_;
};

// The sound is 500 Hz for half a second and then 2000 Hz. Going back 0.1 s from its end lands at
// 0.9 s, in the 2000 Hz part; a buffer 80 percent full has to put the point more than 0.5 s back,
// in the 500 Hz part. No block arrives after Feed, so the updates do not depend on the streaming
// side.
TEST_F(ASPManagerTest, AnalysesWhatTheRendererIsAboutToPlay) {
  SpectrumLog spectra(*manager_);
  manager_->EnableSpectrum(true);
  const int filter = AddFilter();
  std::vector<int16_t> sound = Tone(500, 0.5);
  const std::vector<int16_t> later = Tone(2000, 0.5);
  sound.insert(sound.end(), later.begin(), later.end());
  Feed(filter, sound);

  // Without statistics a tenth of a second is taken to be queued.
  std::vector<float> spectrum = spectra.Next(2);
  EXPECT_EQ(spectrum.size(), 1024u);
  EXPECT_NEAR(PeakHertz(spectrum), 2000, 22);

  manager_->SetRendererStats(filter, test::MakeHostObject<FakeRendererStats>(80).get());
  EXPECT_NEAR(PeakHertz(spectra.Next(2)), 500, 22);
  manager_->SetRendererStats(filter, nullptr);
  EXPECT_NEAR(PeakHertz(spectra.Next(2)), 2000, 22);
}

TEST_F(ASPManagerTest, PublishedSpectraOutliveTheManager) {
  SpectrumLog spectra(*manager_);
  manager_->EnableSpectrum(true);
  const int filter = AddFilter();
  Feed(filter, Tone(1000, 0.3));
  const std::vector<float> spectrum = spectra.Next();
  const auto* published = static_cast<const float*>(spectra.last_data());
  manager_->EnableSpectrum(false);
  manager_->UnregisterFilter(filter);
  std::weak_ptr<ASPManager> gone = manager_;
  // `spectra` still exists and drops its connection later, when the signal is already gone. The
  // weak pointer shows that no analysis in progress keeps the manager alive.
  manager_.reset();
  ASSERT_TRUE(gone.expired());
  // Reads the memory that the callback was given, not the log's copy, to show that it is still
  // there and unchanged.
  EXPECT_EQ(std::vector<float>(published, published + spectrum.size()), spectrum);
}

TEST_F(ASPManagerTest, SpectrumCanBeSwitchedWhileBlocksAreProcessed) {
  SpectrumLog spectra(*manager_);
  manager_->EnableSpectrum(true);
  const int filter = AddFilter();
  std::atomic<bool> done = false;
  std::thread streaming([&] {
    const std::vector<int16_t> block = Tone(1000, 1.0 / 30);
    while (!done) Process(filter, block);
  });
  // The last turn, i = 199, switches the spectrum off, so it has to be enabled once more before
  // the wait.
  for (int i = 0; i < 200; ++i) manager_->EnableSpectrum(i % 2 == 0);
  manager_->EnableSpectrum(true);
  manager_->OnFilterRunStateChanged(filter, /*paused=*/false);
  // EXPECT and not ASSERT: an early return would destroy a thread that is still joinable, which
  // terminates the process.
  EXPECT_NEAR(PeakHertz(spectra.Next(2)), 1000, 22);
  done = true;
  streaming.join();
}

TEST_F(ASPManagerTest, SpectrumEnabledAgainGoesOnWhilePlaying) {
  SpectrumLog spectra(*manager_);
  const int filter = AddFilter();
  manager_->OnFilterRunStateChanged(filter, /*paused=*/false);
  manager_->EnableSpectrum(true);
  Feed(filter, Tone(1000, 0.3));
  EXPECT_NEAR(PeakHertz(spectra.Next(2)), 1000, 22);
  // No new run is announced between off and on, so the manager has to remember that the filter is
  // running. The different tone tells a fresh analysis from a leftover at 1000 Hz.
  manager_->EnableSpectrum(false);
  manager_->EnableSpectrum(true);
  Feed(filter, Tone(2000, 0.3));
  EXPECT_NEAR(PeakHertz(spectra.Next(2)), 2000, 22);

  // Paused, it waits for the next run.
  manager_->OnFilterRunStateChanged(filter, /*paused=*/true);
  manager_->EnableSpectrum(false);
  manager_->EnableSpectrum(true);
  Feed(filter, Tone(500, 0.3));
  manager_->OnFilterRunStateChanged(filter, /*paused=*/false);
  EXPECT_NEAR(PeakHertz(spectra.Next(2)), 500, 22);
}

// The manager lives as long as somebody holds a pointer to it; GetInstance alone does not keep it.
// The preamplification serves as a mark: 5 means the same object, held through `second`, and 0 a
// new one.
TEST(ASPManagerInstance, IsSharedAndMadeAfreshOnceNobodyHoldsIt) {
  std::shared_ptr<ASPManager> first = ASPManager::GetInstance();
  EXPECT_EQ(ASPManager::GetInstance(), first);
  first->SetPreamp(5);
  std::shared_ptr<ASPManager> second = first;
  first.reset();
  EXPECT_EQ(ASPManager::GetInstance()->GetPreamp(), 5);
  second.reset();
  EXPECT_EQ(ASPManager::GetInstance()->GetPreamp(), 0);
}

}  // namespace
}  // namespace tarvo
