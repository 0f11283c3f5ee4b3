// The splitters in the system's graph manager, between the media source and a sink: what they
// deliver after starts, stop positions and seeks, and what they tell a buffering listener.

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <limits>
#include <mutex>
#include <string>

#include "base/waitable_event.h"
#include "core/media_time.h"
#include "demux/container/audio_track.h"
#include "demux/splitter/base_splitter.h"
#include "demux/splitter/mpeg123_splitter.h"
#include "demux/splitter/wave_splitter.h"
#include "filter_base/pin_walkers.h"
#include "sources/download_stream.h"
#include "sources/file_stream.h"
#include "sources/media_source.h"
#include "sources/memory_stream.h"
#include "support/filters/test_filters.h"
#include "support/host_objects.h"
#include "support/rig.h"

namespace tarvo::test {
namespace {

constexpr int64_t kSecond = kUnitsPerSecond;
constexpr int kRate = 8000;

// 10 s of 16-bit stereo at 8000 Hz, in which each frame tells its own number: the left sample
// counts up to 32000 and the right one counts the wraps.
std::filesystem::path NumberedWave() {
  return Fixture("numbered.wav",
                 "ffmpeg -f lavfi -i \"aevalsrc='mod(n,32000)/32768|floor(n/32000)/32768':s=8000:"
                 "d=10\" -c:a pcm_s16le $OUT");
}

std::vector<int> FrameNumbers(const std::vector<TestSample>& samples) {
  std::vector<int> numbers;
  for (const TestSample& sample : samples) {
    const auto* values = reinterpret_cast<const int16_t*>(sample.data.data());
    for (size_t i = 0; i + 1 < sample.data.size() / 2; i += 2) {
      numbers.push_back(values[i + 1] * 32000 + values[i]);
    }
  }
  return numbers;
}

// Whether `numbers` counts up by one from `first`.
testing::AssertionResult CountsFrom(const std::vector<int>& numbers, int first) {
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] != first + static_cast<int>(i)) {
      return testing::AssertionFailure()
             << "frame " << i << " is number " << numbers[i] << ", not " << first + i;
    }
  }
  return testing::AssertionSuccess();
}

// The samples from the last discontinuity on: those of the newest segment.
std::vector<TestSample> LastRun(const std::vector<TestSample>& samples) {
  const auto last = std::find_if(samples.rbegin(), samples.rend(),
                                 [](const TestSample& sample) { return sample.discontinuity; });
  return last == samples.rend() ? samples
                                : std::vector<TestSample>(std::prev(last.base()), samples.end());
}

testing::AssertionResult TimesFollowOn(const std::vector<TestSample>& samples) {
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i].start != samples[i - 1].stop) {
      return testing::AssertionFailure()
             << "sample " << i << " starts at " << samples[i].start.value_or(-1)
             << ", its forerunner ends at " << samples[i - 1].stop.value_or(-1);
    }
  }
  return testing::AssertionSuccess();
}

ComPtr<IBaseFilter> SourceOver(ComPtr<ISourceStream> stream) {
  const ComPtr<MediaSource> source = MakeCom<MediaSource>();
  EXPECT_EQ(source->pin().AttachStream(std::move(stream)), S_OK);
  return source.As<IBaseFilter>();
}

// Source, splitter and sink, connected; the sink can hold delivery up as a renderer does.
class SplitterGraph {
 public:
  SplitterGraph(ComPtr<ISourceStream> stream, ComPtr<IBaseFilter> splitter)
      : splitter(std::move(splitter)), source_(SourceOver(std::move(stream))) {
    sink->before_receive = [this] {
      if (++received_ > hold_after_) released_.WaitFor(Scaled(kPatience));
    };
    chain.events->CancelDefaultHandling(EC_COMPLETE);  // The sink is no renderer to the graph.
  }

  HRESULT Connect() { return chain.Connect(); }

  // The graph manager seeks the splitter itself: its pins offer no seeking of their own.
  ComPtr<IMediaSeeking> Seeking() const {
    ComPtr<IPin> output;
    EXPECT_EQ(GetFirstPinByDirection(&output, splitter.get(), PINDIR_OUTPUT), S_OK);
    EXPECT_FALSE(output.As<IMediaSeeking>());
    return splitter.As<IMediaSeeking>();
  }

  // From the next sample on, after `count` more, delivery waits for Release.
  void HoldAfter(int count) {
    released_.Reset();
    hold_after_ = received_ + count;
  }
  void Release() {
    hold_after_ = std::numeric_limits<int>::max();
    released_.Signal();
  }
  // Whether the sink waits in a sample's delivery.
  bool IsHeld() const { return received_ > hold_after_; }

  [[nodiscard]] bool WaitForEnd() {
    return WaitUntil([&] { return chain.TakeEvent(EC_COMPLETE); });
  }

  const ComPtr<IBaseFilter> splitter;
  const ComPtr<TestSink> sink = MakeCom<TestSink>();

 private:
  const ComPtr<IBaseFilter> source_;
  std::atomic<int> received_ = 0;
  std::atomic<int> hold_after_ = std::numeric_limits<int>::max();
  base::WaitableEvent released_;

 public:
  FilterChain chain{{source_.get(), splitter.get(), sink.get()}};
};

TEST(SplitterTest, ConnectsOnlyToASourceThatItCanPullFrom) {
  const ComPtr<IBaseFilter> splitter = WaveSplitter::CreateInstance();
  FilterChain pushed(MakePcmType(kRate, 2, 16), {splitter.get()});
  EXPECT_EQ(pushed.Connect(), E_NOINTERFACE);

  // Nor does the source connect to a peer that would wait for samples to be pushed.
  const ComPtr<IBaseFilter> source = SourceOver(OpenFileStream(NumberedWave().wstring()));
  const ComPtr<TestSink> sink = MakeCom<TestSink>();
  FilterChain pulled({source.get(), sink.get()});
  EXPECT_EQ(pulled.Connect(), VFW_E_NO_TRANSPORT);

  // Bytes that its container cannot open.
  const std::vector<std::byte> noise(4096, std::byte{0x5A});
  SplitterGraph refused(CreateMemoryStream(noise), WaveSplitter::CreateInstance());
  EXPECT_EQ(refused.Connect(), static_cast<HRESULT>(0x80040248));
}

TEST(SplitterTest, ItsOutputPinTellsTheAudioFormatOfItsConnection) {
  SplitterGraph graph(OpenFileStream(NumberedWave().wstring()), WaveSplitter::CreateInstance());
  ComPtr<IPin> output;
  ASSERT_EQ(GetFirstPinByDirection(&output, graph.splitter.get(), PINDIR_OUTPUT), E_FAIL);
  ASSERT_EQ(graph.Connect(), S_OK);
  ASSERT_EQ(GetFirstPinByDirection(&output, graph.splitter.get(), PINDIR_OUTPUT), S_OK);
  const auto info = output.As<IGetAudioInfo>();
  ASSERT_TRUE(info);
  int32_t bitrate = 0;
  int32_t rate = 0;
  uint16_t channels = 0;
  uint16_t tag = 0;
  uint16_t bits = 0;
  EXPECT_EQ(info->GetBitrate(&bitrate), S_OK);
  EXPECT_EQ(info->GetSampleRate(&rate), S_OK);
  EXPECT_EQ(info->GetChannels(&channels), S_OK);
  EXPECT_EQ(info->GetFormatTag(&tag), S_OK);
  EXPECT_EQ(info->GetBitsPerSample(&bits), S_OK);
  EXPECT_EQ(bitrate, kRate * 2 * 16);
  EXPECT_EQ(rate, kRate);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(tag, WAVE_FORMAT_PCM);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(info->GetBitrate(nullptr), E_POINTER);

  ASSERT_EQ(output->Disconnect(), S_OK);
  EXPECT_EQ(info->GetChannels(&channels), E_FAIL);
}

TEST(SplitterTest, ListsItsOutputPinsBeforeItsInputPin) {
  SplitterGraph graph(OpenFileStream(NumberedWave().wstring()), WaveSplitter::CreateInstance());
  ASSERT_EQ(graph.Connect(), S_OK);
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(graph.splitter->EnumPins(&pins), S_OK);
  std::vector<PIN_DIRECTION> directions;
  for (ComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK;) {
    PIN_DIRECTION direction;
    pin->QueryDirection(&direction);
    directions.push_back(direction);
  }
  EXPECT_THAT(directions, testing::ElementsAre(PINDIR_OUTPUT, PINDIR_INPUT));

  // Only the MPEG audio splitter has a lenient mode, for the graph builder's second pass.
  const auto wave = graph.splitter.As<IMediaTypeDetecting>();
  EXPECT_EQ(wave->SetStrictDetection(FALSE), E_NOTIMPL);
  EXPECT_TRUE(wave->IsStrictDetection());
  const auto mpeg = MPEG123Splitter::CreateInstance().As<IMediaTypeDetecting>();
  EXPECT_EQ(mpeg->SetStrictDetection(FALSE), S_OK);
  EXPECT_FALSE(mpeg->IsStrictDetection());
}

TEST(SplitterTest, PlaysFromTheStartPositionToTheStopPosition) {
  SplitterGraph graph(OpenFileStream(NumberedWave().wstring()), WaveSplitter::CreateInstance());
  ASSERT_EQ(graph.Connect(), S_OK);
  const ComPtr<IMediaSeeking> seeking = graph.Seeking();
  ASSERT_TRUE(seeking);
  LONGLONG duration = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 10 * kSecond);

  LONGLONG start = 2 * kSecond;
  LONGLONG stop = 5 * kSecond;
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                  AM_SEEKING_AbsolutePositioning),
            S_OK);
  ASSERT_EQ(graph.chain.control->Run(), S_OK);
  ASSERT_TRUE(graph.WaitForEnd());

  const std::vector<TestSample> samples = graph.sink->samples();
  ASSERT_FALSE(samples.empty());
  const std::vector<int> numbers = FrameNumbers(samples);
  EXPECT_TRUE(CountsFrom(numbers, 2 * kRate));
  EXPECT_EQ(numbers.size(), 3u * kRate);
  EXPECT_TRUE(samples.front().discontinuity);
  EXPECT_EQ(std::ranges::count_if(samples, &TestSample::discontinuity), 1);
  EXPECT_EQ(samples.front().start, 0);
  EXPECT_TRUE(TimesFollowOn(samples));
  EXPECT_EQ(samples.back().stop, 3 * kSecond);
  EXPECT_EQ(graph.sink->input().segment().start, 2 * kSecond);
  EXPECT_EQ(graph.sink->input().segment().stop, 5 * kSecond);
}

TEST(SplitterTest, ASeekWhileRunningDropsWhatIsQueuedAndStartsANewSegment) {
  SplitterGraph graph(OpenFileStream(NumberedWave().wstring()), WaveSplitter::CreateInstance());
  ASSERT_EQ(graph.Connect(), S_OK);
  graph.HoldAfter(3);
  ASSERT_EQ(graph.chain.control->Run(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return graph.IsHeld(); }));

  // The seek flushes the sink, whose held delivery then fails, and waits for the pin.
  auto seek = std::async(std::launch::async, [&] {
    LONGLONG position = 7 * kSecond;
    return graph.Seeking()->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                         AM_SEEKING_NoPositioning);
  });
  ASSERT_TRUE(WaitUntil([&] { return graph.sink->input().IsFlushing(); }));
  graph.Release();
  EXPECT_EQ(seek.get(), S_OK);
  ASSERT_TRUE(graph.WaitForEnd());

  const std::vector<TestSample> samples = graph.sink->samples();
  EXPECT_EQ(graph.sink->flushes(), 1);
  EXPECT_TRUE(CountsFrom(FrameNumbers({samples.begin(), samples.begin() + 3}), 0));
  const std::vector<TestSample> after_seek = LastRun(samples);
  EXPECT_EQ(samples.size() - after_seek.size(), 3u);  // The held one and those queued are gone.
  const std::vector<int> numbers = FrameNumbers(after_seek);
  EXPECT_TRUE(CountsFrom(numbers, 7 * kRate));
  EXPECT_EQ(numbers.size(), 3u * kRate);
  EXPECT_EQ(after_seek.front().start, 0);
  EXPECT_TRUE(TimesFollowOn(after_seek));
  EXPECT_EQ(graph.sink->input().segment().start, 7 * kSecond);
  EXPECT_EQ(graph.sink->input().segment().stop, 10 * kSecond);
}

TEST(ParallelCoordinatorTest, TheLeadingPinSleepsAMillisecondForEachStepOfItsLead) {
  constexpr int64_t kStep = int64_t{1} << 22;  // About 0.42 s.
  struct Case {
    int64_t lead;
    int milliseconds;
  };
  for (const Case c : {Case{kStep - 1, 0}, Case{kSecond, 2}, Case{2 * kStep, 2}, Case{0x1000000, 4},
                       Case{100 * kSecond, 4}}) {
    ParallelCoordinator coordinator;
    coordinator.Reset();
    coordinator.OnQueued(1, 0);
    coordinator.OnQueued(2, 0);
    EXPECT_EQ(coordinator.Update(2, 0).count(), 0);
    coordinator.OnQueued(1, c.lead);
    EXPECT_EQ(coordinator.Update(1, c.lead).count(), c.milliseconds) << c.lead;
    // The pin behind never waits, and the one ahead waits only while the other has work.
    EXPECT_EQ(coordinator.Update(2, kSecond / 100).count(), 0) << c.lead;
    coordinator.OnDequeued(2);
    coordinator.OnDequeued(2);
    EXPECT_EQ(coordinator.Update(1, c.lead + 1).count(), 0) << c.lead;
  }
}

// Hands out a fixed list of packets, for tracks that need not have pins.
class ScriptedContainer final : public MediaContainer {
 public:
  explicit ScriptedContainer(std::vector<MediaPacket> script)
      : MediaContainer({}, nullptr), script_(std::move(script)) {}

  bool Open() override { return true; }
  bool GetTracks(TrackList& tracks) override {
    auto track = std::make_shared<AudioTrack>(1);
    track->format_tag = 1;
    track->channels = 1;
    track->sample_rate = kRate;
    track->bits_per_sample = 16;
    track->block_align = 2;
    track->average_bytes_per_second = 2 * kRate;
    track->BuildMediaTypes();
    tracks.push_back(track);
    return true;
  }
  bool Seek(int64_t) override {
    ResetQueue();
    next_ = 0;
    return true;
  }

 private:
  bool ReadFrame(PacketList& packets) override {
    if (next_ < script_.size()) packets.push_back(std::make_shared<MediaPacket>(script_[next_++]));
    return true;
  }

  const std::vector<MediaPacket> script_;
  size_t next_ = 0;
};

class ScriptedSplitter final : public BaseSplitter {
 public:
  explicit ScriptedSplitter(std::vector<MediaPacket> script)
      : BaseSplitter("ScriptedSplitter"), script_(std::move(script)) {}

 private:
  std::unique_ptr<MediaContainer> CreateContainer(ReadAheadDurationSource, IAsyncReader*) override {
    return std::make_unique<ScriptedContainer>(script_);
  }
  HRESULT CreateOutputPins(const TrackList& tracks) override {
    return AddOutputPin(
        std::make_unique<BaseSplitterOutputPin>(this, tracks[0]->media_types, "ScriptedOutput", 1));
  }

  const std::vector<MediaPacket> script_;
};

MediaPacket Packet(int32_t track, int64_t start, int64_t stop, uint8_t tag, size_t size = 2) {
  return {.track_number = track,
          .sync_point = true,
          .start = start,
          .stop = stop,
          .data = std::vector<std::byte>(size, std::byte{tag})};
}

TEST(SplitterTest, DeliversEachPacketThatHasAPinATimeAndDataWholeAndThenEnds) {
  constexpr int64_t kMs = kUnitsPerSecond / 1000;
  const std::vector<MediaPacket> script = {
      Packet(1, -kMs, 0, 10),  // Before the segment: preroll.
      Packet(1, 0, kMs, 1),
      Packet(1, kMs / 2, kMs, 11, 0),  // Nothing to deliver.
      Packet(2, 0, kMs, 2),            // No pin has track 2.
      Packet(1, kNoTime, kNoTime, 3),
      Packet(1, kMs, kNoTime, 4),  // Pacing must make nothing of the stop.
      Packet(2, kMs, 2 * kMs, 5),
      Packet(1, 2 * kMs, 3 * kMs, 6),
      Packet(7, 3 * kMs, 4 * kMs, 7),
      Packet(1, 3 * kMs, 4 * kMs, 8, 1'000'000),  // Far more than the buffers hold.
      Packet(1, 4 * kMs, 5 * kMs, 9),
  };
  const std::vector<std::byte> bytes(64);
  SplitterGraph graph(CreateMemoryStream(bytes), MakeCom<ScriptedSplitter>(script));
  ASSERT_EQ(graph.Connect(), S_OK);
  ASSERT_EQ(graph.chain.control->Run(), S_OK);
  ASSERT_TRUE(graph.WaitForEnd());

  std::vector<int> tags;
  std::vector<int64_t> starts;
  std::vector<size_t> sizes;
  std::vector<bool> prerolls;
  for (const TestSample& sample : graph.sink->samples()) {
    tags.push_back(static_cast<int>(sample.data.at(0)));
    starts.push_back(sample.start.value_or(-1));
    sizes.push_back(sample.data.size());
    prerolls.push_back(sample.preroll);
  }
  EXPECT_THAT(tags, testing::ElementsAre(10, 1, 4, 6, 8, 9));
  EXPECT_THAT(starts, testing::ElementsAre(-kMs, 0, kMs, 2 * kMs, 3 * kMs, 4 * kMs));
  EXPECT_THAT(sizes, testing::ElementsAre(2, 2, 2, 2, 1'000'000, 2));
  EXPECT_THAT(prerolls, testing::ElementsAre(true, false, false, false, false, false));
}

// A host's download over the bytes of a file, of which the test lets more arrive.
class GrowingDownload : public HostObject<IHostDownload> {
 public:
  explicit GrowingDownload(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}

  void Arrive(int64_t end) { available_ = std::min<int64_t>(end, std::ssize(bytes_)); }

  int32_t __stdcall Read(void* buffer, int32_t count) override {
    std::lock_guard hold(mutex_);
    const auto taken =
        static_cast<int32_t>(std::clamp<int64_t>(available_ - position_, 0, std::max(count, 0)));
    std::copy_n(bytes_.begin() + position_, taken, static_cast<std::byte*>(buffer));
    position_ += taken;
    return taken;
  }
  void __stdcall Reserved4() override {}
  void __stdcall Reserved5() override {}
  bool __stdcall IsFinished() override { return available_ == std::ssize(bytes_); }
  int64_t __stdcall GetPosition() override {
    std::lock_guard hold(mutex_);
    return position_;
  }
  void __stdcall Seek(int64_t position) override {
    std::lock_guard hold(mutex_);
    position_ = position;
  }
  void __stdcall Reserved9() override {}
  int64_t __stdcall GetTotalSize() override { return std::ssize(bytes_); }
  int64_t __stdcall GetContiguousEnd() override { return available_; }
  void __stdcall Reserved12() override {}
  void __stdcall Reserved13() override {}
  void __stdcall RequestRange(int64_t) override {}
  int64_t __stdcall GetDownloadedSize() override { return available_; }
  int64_t __stdcall GetBufferedFrom(int64_t) override { return 0; }
  int32_t __stdcall ReadAvailable(void* buffer, int32_t count) override {
    return Read(buffer, count);
  }

 private:
  const std::vector<std::byte> bytes_;
  std::atomic<int64_t> available_ = 0;
  std::mutex mutex_;
  int64_t position_ = 0;
};

class BufferingEvents : public HostObject<IBufferingEventListener> {
 public:
  void __stdcall OnBufferingStarted() override { Add("started"); }
  void __stdcall OnBufferingFinished() override { Add("finished"); }

  std::vector<std::string> events() const {
    std::lock_guard hold(mutex_);
    return events_;
  }

 private:
  void Add(std::string event) {
    std::lock_guard hold(mutex_);
    events_.push_back(std::move(event));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST(SplitterTest, ReportsBufferingOfADownloadUntilEnoughIsRead) {
  const std::vector<std::byte> bytes = ReadBytes(NumberedWave());
  const auto download = MakeHostObject<GrowingDownload>(bytes);
  download->Arrive(1000);  // The headers and a few frames.
  SplitterGraph graph(CreateDownloadStream(download), WaveSplitter::CreateInstance());
  ASSERT_EQ(graph.Connect(), S_OK);
  const auto buffering = graph.splitter.As<IBufferingControl>();
  ASSERT_TRUE(buffering);
  EXPECT_EQ(buffering->GetTotalDuration(), 10 * kSecond);
  const auto listener = MakeHostObject<BufferingEvents>();
  ASSERT_EQ(buffering->SetListener(listener.get()), S_OK);

  // A renderer that waits for its clock: the splitter reads ahead of it.
  graph.HoldAfter(1);
  ASSERT_EQ(graph.chain.control->Run(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return std::ranges::count(listener->events(), "started") == 1; }));
  EXPECT_LT(buffering->GetBufferedDuration(), buffering->GetBufferDuration());

  download->Arrive(std::ssize(bytes));
  ASSERT_TRUE(WaitUntil([&] { return listener->events().back() == "finished"; }));
  // Finished once more than that had been read, counted from the sample delivered then; the next
  // one may have begun to be delivered since.
  EXPECT_GE(buffering->GetBufferedDuration(), buffering->GetBufferDuration() - kSecond / 10);
  EXPECT_EQ(std::ranges::count(listener->events(), "started"), 1);

  graph.Release();
  ASSERT_TRUE(graph.WaitForEnd());
  EXPECT_TRUE(CountsFrom(FrameNumbers(graph.sink->samples()), 0));
  EXPECT_EQ(FrameNumbers(graph.sink->samples()).size(), 10u * kRate);
  ASSERT_EQ(buffering->SetListener(nullptr), S_OK);
}

TEST(SplitterTest, TellsNoListenerAboutAFileThatIsThereWhole) {
  SplitterGraph graph(OpenFileStream(NumberedWave().wstring()), WaveSplitter::CreateInstance());
  ASSERT_EQ(graph.Connect(), S_OK);
  const auto listener = MakeHostObject<BufferingEvents>();
  ASSERT_EQ(graph.splitter.As<IBufferingControl>()->SetListener(listener.get()), S_OK);
  ASSERT_EQ(graph.chain.control->Run(), S_OK);
  ASSERT_TRUE(graph.WaitForEnd());
  EXPECT_THAT(listener->events(), testing::IsEmpty());
}

// 5 s of silence, then 15 s of noise, in VBR: the first frames are far smaller than the others.
std::filesystem::path QuietThenLoudMp3() {
  return Fixture("quiet-then-loud.mp3",
                 "ffmpeg -f lavfi -i \"anoisesrc=d=20:a=0.5\" -af \"volume='lt(t,5)*0+gte(t,5)':"
                 "eval=frame\" -ar 44100 -ac 2 -c:a libmp3lame -q:a 2 $OUT");
}

LONGLONG DurationOf(IBaseFilter* splitter) {
  LONGLONG duration = -1;
  EXPECT_EQ(base::Query<IMediaSeeking>(splitter)->GetDuration(&duration), S_OK);
  return duration;
}

TEST(SplitterTest, FollowsTheDurationOfAnMpegDownloadAsItsIndexGrows) {
  const std::filesystem::path file = QuietThenLoudMp3();
  SplitterGraph whole(OpenFileStream(file.wstring()), MPEG123Splitter::CreateInstance());
  ASSERT_EQ(whole.Connect(), S_OK);
  const LONGLONG exact = DurationOf(whole.splitter.get());
  const double probed = std::stod(
      LinuxOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quoted(file)));
  EXPECT_NEAR(exact / 1e7, probed, 0.1);

  const std::vector<std::byte> bytes = ReadBytes(file);
  const auto download = MakeHostObject<GrowingDownload>(bytes);
  download->Arrive(std::ssize(bytes) / 10);
  SplitterGraph graph(CreateDownloadStream(download), MPEG123Splitter::CreateInstance());
  ASSERT_EQ(graph.Connect(), S_OK);
  // Judged by the quiet frames at its start, the file would last far longer.
  const LONGLONG estimated = DurationOf(graph.splitter.get());
  EXPECT_GT(estimated, exact + 10 * kSecond);

  // The index grows while the splitter is ahead of playback and has time to spare.
  graph.HoldAfter(1);
  ASSERT_EQ(graph.chain.control->Run(), S_OK);
  download->Arrive(std::ssize(bytes));
  EXPECT_TRUE(WaitUntil([&] { return DurationOf(graph.splitter.get()) == exact; }))
      << DurationOf(graph.splitter.get()) << " is not " << exact;

  graph.Release();
  ASSERT_TRUE(graph.WaitForEnd());
  const std::vector<TestSample> samples = graph.sink->samples();
  ASSERT_FALSE(samples.empty());
  EXPECT_TRUE(TimesFollowOn(samples));
  // The first frame's sound is stamped before 0 by the encoder's delay, which the decoder cuts
  // off (ffmpeg's encoder: 576 samples, and the decoder's 529), and the last frame ends with the
  // sound, without the encoder's padding: where mpg123's gapless decoding ends. Each frame's
  // duration is rounded down, the whole is not.
  EXPECT_EQ(samples.front().start, -MulDiv64(576 + 529, kSecond, 44100));
  const double decoded_frames =
      std::stod(LinuxOutput("mpg123 -q -s " + Quoted(file) + " | wc -c")) / 4;
  EXPECT_NEAR(static_cast<double>(samples.back().stop.value_or(0)),
              decoded_frames * kSecond / 44100, kSecond / 1000);
}

}  // namespace
}  // namespace tarvo::test
