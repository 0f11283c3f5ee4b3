// A host for tests: drives a player of either generation through the exports of trplayer.dll.
//
//   class FooTest : public testing::TestWithParam<Generation> {};
//   INSTANTIATE_FOR_BOTH_GENERATIONS(FooTest);
//
//   TEST_P(FooTest, Plays) {
//     TestPlayer player(GetParam());
//     const TappedSound sound = player.PlayToEnd(path);
//   }
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/host_objects.h"
#include "support/player_events.h"
#include "support/rig.h"

namespace tarvo::test {

inline constexpr int64_t kSecond = 10'000'000;
inline constexpr int64_t kMillisecond = 10'000;

// trplayer.dll, loaded once, with an exception sink that fails the running test on any report.
HMODULE PlayerLibrary();

// Takes the reports of trplayer.dll's exception sink while it lives, in place of the sink that
// fails the test, and puts that one back when it goes.
class FaultReports {
 public:
  FaultReports();
  ~FaultReports();
  FaultReports(const FaultReports&) = delete;
  FaultReports& operator=(const FaultReports&) = delete;

  // Copies of the records so far, in order.
  std::vector<EXCEPTION_RECORD> records() const;

 private:
  class Sink;
  base::ComPtr<Sink> sink_;
};

// The factories of a kernel that the test program links itself, for tests that reach inside it.
// Once named, before the first TestPlayer, they make every TestPlayer's player in place of
// trplayer.dll's.
struct LinkedKernel {
  CreateCorePlayerFn create_core_player;
  CreatePlayer2Fn create_player2;
  SetExceptionSinkFn set_exception_sink;
};
void UseLinkedKernel(const LinkedKernel& kernel);

// Dispatches window messages for a while: for showing that something does NOT happen.
void PumpFor(std::chrono::milliseconds time);

enum class Generation { kFirst, kSecond };
std::ostream& operator<<(std::ostream& out, Generation generation);

#define INSTANTIATE_FOR_BOTH_GENERATIONS(suite)                                               \
  INSTANTIATE_TEST_SUITE_P(                                                                   \
      , suite,                                                                                \
      testing::Values(::tarvo::test::Generation::kFirst, ::tarvo::test::Generation::kSecond), \
      testing::PrintToStringParamName())

struct OpenOptions {
  int64_t start = 0;
  int64_t end = 0;
  int audio_track_mapping = 0;
  int sacd_selection = 0;
};

// One player with its windows. Use it on the thread that made it.
class TestPlayer {
 public:
  explicit TestPlayer(Generation generation);
  ~TestPlayer();

  // Each open gets the next tag, from 1, and the waits then look only at what follows it. The
  // "stopped" that the second generation raises for the previous tag is logged, but no wait sees
  // it.
  //
  // A file, in the generation's own way: by path in the first, as a HostStream in the second.
  void Open(const std::filesystem::path& file, const OpenOptions& options = {});
  // The interface's own Open. URLs are for the first generation; the second takes only CD and SACD
  // paths, and returns false for others.
  bool OpenPath(const std::wstring& path_or_url, const OpenOptions& options = {});
  void OpenStream(ISourceStream* stream, const OpenOptions& options = {});  // Second generation.
  void OpenDownload(IHostDownload* download, const OpenOptions& options = {});

  void Play();
  void Pause();
  void Stop();
  void Seek(int64_t position);
  void SetVolume(int volume);
  void SetMute(bool mute);
  void SetBalance(int balance);
  void SetAudioTrack(int track);
  void SetBufferingDuration(int milliseconds);
  MediaInfoBlock GetMediaInfo();
  // Anything else that both generations have by the same name:
  //   player.Call([](auto& p) { return p.GetVolume(); });
  //   player.Dsp([](auto& dsp) { dsp.EnableEqualizer(1); });
  //   player.Config([](auto& config) { config.SetProxy(L"127.0.0.1:8888", 2, true); });
  auto Call(auto call) { return first_ ? call(*first_.get()) : call(*second_.get()); }
  auto Dsp(auto call) { return Either<IDSPConfig, IDSPConfig2>(call); }
  auto Config(auto call) { return Either<IPlayerConfig, IPlayerConfig2>(call); }
  // By index in the first generation, by name in the second.
  std::vector<std::wstring> OutputDevices();
  bool SelectOutputDevice(const std::wstring& name);

  ICorePlayer* first() const { return first_.get(); }     // Null in the second generation.
  ICorePlayer2* second() const { return second_.get(); }  // Null in the first.
  template <typename Interface>
  base::ComPtr<Interface> Query() const {
    base::ComPtr<Interface> result;
    EXPECT_EQ(unknown()->QueryInterface(Interface::kIid, reinterpret_cast<void**>(&result)), S_OK);
    return result;
  }
  // Releases the player now. The events stay readable.
  void Destroy();

  // Waits for the next such event after the one that the previous wait found. Gives up, and fails
  // the test with the events so far, on a time-out and when playback ends before it comes.
  std::optional<PlayerEvent> WaitFor(Event kind);
  std::optional<PlayerEvent> WaitFor(const std::function<bool(const PlayerEvent&)>& wanted);
  // The next position of at least `position`.
  std::optional<PlayerEvent> WaitForPosition(int64_t position);
  // After an open: waits for "opened", plays, and waits for "playing".
  bool PlayWhenOpened();
  // After an open: plays to the end of the stream and returns all that the tap saw.
  TappedSound PlayToEnd();
  TappedSound PlayToEnd(const std::filesystem::path& file, const OpenOptions& options = {});

  // All so far.
  std::vector<PlayerEvent> events();
  // Drops every event so far, as a host that plays all day keeps none of them; after it, events()
  // and states() start afresh.
  void ForgetEvents();
  std::vector<PlayerEvent> events(Event kind);
  // States and errors since the last open (without the previous tag's "stopped"), with repeated
  // "playing" counted once.
  std::vector<Event> states();
  int tag() const { return tag_; }

  // Sees the sound of whichever player opened last, and is cleared by each open of this one. The
  // newest TestPlayer's tap is the one installed. What was still playing at an open may trail in.
  PcmTap& tap() { return *tap_.get(); }

  // Makes a visible top-level window with this client size, and from now on offers it for video.
  HWND CreateVideoWindow(int width = 320, int height = 240);
  // Second generation: runs `call` on the library's thread whenever it asks for the video window,
  // before the answer. Set it before an open.
  void WhenAskedForTheVideoWindow(std::function<void()> call) { on_video_window_query_ = call; }
  HWND host_window() const { return host_window_; }

 private:
  class Services;

  static LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  template <typename First, typename Second>
  auto Either(auto call) {
    return first_ ? call(*Query<First>().get()) : call(*Query<Second>().get());
  }
  IUnknown* unknown() const;
  base::ComPtr<IOpenOptions> BeginOpen(const OpenOptions& options);
  bool IsOfEarlierOpen(const PlayerEvent& event) const;

  EventLog log_;
  size_t open_index_ = 0;  // Into the log.
  size_t wait_index_ = 0;
  int tag_ = 0;
  HWND host_window_ = nullptr;
  std::atomic<HWND> video_window_ = nullptr;
  std::function<void()> on_video_window_query_;
  base::ComPtr<IPlayerEventSink> sink_;
  base::ComPtr<IPlayerHostServices> services_;
  base::ComPtr<PcmTap> tap_;
  base::ComPtr<ICorePlayer> first_;
  base::ComPtr<ICorePlayer2> second_;
};

// After an open that is to fail: waits for the stop, and expects what unrecognised media raises.
// The first generation reports the error only as the stop.
void ExpectUnrecognizedMedia(TestPlayer& player);

}  // namespace tarvo::test
