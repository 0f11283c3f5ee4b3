#include <gmock/gmock.h>

#include <tlhelp32.h>

#include "support/screen.h"
#include "support/sound.h"
#include "support/sound_devices.h"
#include "support/test_player.h"
#include "trplayer/player_config.h"

namespace tarvo::test {
namespace {

constexpr CLSID kVmr9 = {
    0x51B4ABF3, 0x748F, 0x4E3B, {0xA2, 0x76, 0xC8, 0x28, 0x33, 0x0E, 0x92, 0x6A}};

// Red video, with `audio` (ffmpeg input options), or none.
std::filesystem::path RedVideo(const std::string& name, const std::string& audio) {
  return Fixture(name + ".mkv", "ffmpeg -v error -f lavfi -i color=c=red:s=320x240:r=25:d=3 " +
                                    audio + " -c:v libx264 -pix_fmt yuv420p -g 25 " +
                                    (audio.empty() ? "" : "-c:a libvorbis ") +
                                    "-cues_to_front 1 $OUT");
}

void UseOurPresenter(TestPlayer& player) {
  player.Config([](auto& config) { config.SetVideoRenderer(&kVmr9, kVideoRenderless); });
}

bool ShowsRed(HWND window) {
  return WaitUntil([&] {
    const COLORREF c = Screenshot().At(window, 160, 120);
    return GetRValue(c) > 180 && GetGValue(c) < 60 && GetBValue(c) < 60;
  });
}

// Video without sound, and with sound that the channel selector does not take, plays.
TEST(VideoOpenTest, PlaysWithoutSoundAndWithMonoOrSurroundSound) {
  struct Case {
    const char* name;
    std::string audio;
  };
  for (const Case& c : {Case{"silent", ""}, Case{"mono", "-f lavfi -i sine=440:d=3 -ac 1"},
                        Case{"surround", "-f lavfi -i sine=440:d=3 -ac 6"}}) {
    SCOPED_TRACE(c.name);
    TestPlayer player(Generation::kSecond);
    const HWND window = player.CreateVideoWindow(320, 240);
    UseOurPresenter(player);
    player.Open(RedVideo(std::string("red_") + c.name, c.audio));
    ASSERT_TRUE(player.PlayWhenOpened());
    EXPECT_TRUE(ShowsRed(window));
    player.Stop();
  }
}

TEST(VideoOpenTest, PlaysToItsEnd) {
  TestPlayer player(Generation::kSecond);
  const HWND window = player.CreateVideoWindow(320, 240);
  UseOurPresenter(player);
  player.Open(RedVideo("red_tone", "-f lavfi -i sine=440:d=3"));
  ASSERT_TRUE(player.PlayWhenOpened());
  EXPECT_TRUE(ShowsRed(window));
  const auto end = player.WaitFor(Event::kEndOfStream);
  ASSERT_TRUE(end);
  // The sound came through, all of it.
  EXPECT_NEAR(player.tap().sound().frames() / 44100.0, 3.0, 0.2);
}

// Picture and sound turn at the same moment of the file, from black to white and from silence to a
// tone. The screen and the rig's speaker see the two turns together, judged on the steady clock.
TEST(VideoOpenTest, PictureAndSoundStayTogether) {
  using Clock = std::chrono::steady_clock;
  Listener speaker;
  TestPlayer player(Generation::kSecond);
  const HWND window = player.CreateVideoWindow(320, 240);
  UseOurPresenter(player);
  player.Open(Fixture("turn_at_three.mkv",
                      "ffmpeg -v error -f lavfi -i color=c=black:s=320x240:r=25:d=5 -f lavfi -i "
                      "\"aevalsrc='if(gte(t,3),0.5*sin(2*PI*1000*t),0)':d=5:s=44100\" "
                      "-vf \"drawbox=c=white:t=fill:enable='gte(t,3)'\" -c:v libx264 "
                      "-pix_fmt yuv420p -g 25 -c:a libvorbis -cues_to_front 1 $OUT"));
  ASSERT_TRUE(player.PlayWhenOpened());
  // The picture turned after the start of the last screenshot that was black, and before the end
  // of the first that was white.
  Clock::time_point black_seen = Clock::now();
  Clock::time_point white_seen;
  ASSERT_TRUE(WaitUntil([&] {
    const Clock::time_point before = Clock::now();
    const bool white = GetGValue(Screenshot().At(window, 160, 120)) > 200;
    (white ? white_seen : black_seen) = white ? Clock::now() : before;
    return white;
  }));
  const Clock::time_point picture = black_seen + (white_seen - black_seen) / 2;
  const auto onset = [](const Sound& heard) -> std::optional<size_t> {
    for (size_t frame = 0; frame < heard.frames(); ++frame) {
      // Half the tone's level, above what the encoding smears ahead of the turn.
      if (std::abs(heard.samples[frame * heard.channels]) > 0.25) return frame;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(speaker.WaitUntil([&](const Sound& heard) { return onset(heard).has_value(); }));
  const Sound& heard = speaker.Heard();
  const Clock::time_point read = Clock::now();
  const size_t at = *onset(heard);
  const auto sound =
      read - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                 static_cast<double>(heard.frames() - at) / heard.rate));
  const double late = std::chrono::duration<double>(sound - picture).count();
  const double uncertainty = std::chrono::duration<double>(white_seen - black_seen).count() / 2;
  // The sound's time counts the recording's own delay too, which only makes it look later. A tenth
  // of a second apart is still within what a viewer takes for one event, and a renderer that kept
  // no time with the sound would show the turn seconds early.
  EXPECT_LT(std::abs(late), 0.1 + uncertainty) << "picture known within " << uncertainty << " s";
}

// Track 0 plays the right channel on both sides, any other track the left one.
TEST(VideoOpenTest, AudioTrackPicksTheRightOrLeftChannel) {
  TestPlayer player(Generation::kSecond);
  player.CreateVideoWindow(320, 240);
  UseOurPresenter(player);
  player.Open(Fixture("red_two_tones.mkv",
                      "ffmpeg -v error -f lavfi -i color=c=red:s=320x240:r=25:d=10 "
                      "-f lavfi -i sine=440:d=10 -f lavfi -i sine=1000:d=10 "
                      "-filter_complex \"[1:a][2:a]amerge=inputs=2[s]\" -map 0:v -map \"[s]\" "
                      "-c:v libx264 -pix_fmt yuv420p -c:a libvorbis -cues_to_front 1 $OUT"));
  ASSERT_TRUE(player.PlayWhenOpened());
  for (const auto& [track, heard, silent] :
       {std::tuple{1, 440.0, 1000.0}, std::tuple{0, 1000.0, 440.0}}) {
    SCOPED_TRACE(track);
    player.SetAudioTrack(track);
    // What was processed before the change may trail in.
    ASSERT_TRUE(WaitUntil([&] { return player.tap().sound().frames() > 0; }));
    player.tap().Clear();
    ASSERT_TRUE(WaitUntil([&] { return player.tap().sound().frames() > 44100; }));
    const Sound sound = player.tap().sound().ToSound();
    for (int channel = 0; channel < 2; ++channel) {
      EXPECT_GT(sound.Channel(channel).ToneLevel(heard), 0.1) << channel;  // ffmpeg's 1/8.
      EXPECT_LT(sound.Channel(channel).ToneLevel(silent), 0.02) << channel;
    }
  }
}

TEST(VideoOpenTest, VideoWithoutAHostWindowFailsTheOpen) {
  TestPlayer player(Generation::kSecond);
  player.Open(RedVideo("red_silent", ""));
  const auto failed = player.WaitFor(Event::kOpenFailed);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->value, E_UNEXPECTED);
}

BOOL CALLBACK CountOwnWindow(HWND window, LPARAM counter) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId()) ++*reinterpret_cast<int*>(counter);
  return TRUE;
}

int WindowCount() {
  int count = 0;
  EnumWindows(CountOwnWindow, reinterpret_cast<LPARAM>(&count));
  return count;
}

// After the first video, which starts the threads that live as long as the process, twenty more
// leave no window, thread or GDI object behind, and the host's window procedure comes back. The
// file has sound, so that the clock of the audio renderer and its thread are part of each graph.
TEST(VideoOpenTest, TwentyOpensLeaveNothingBehind) {
  TestPlayer player(Generation::kSecond);
  const HWND window = player.CreateVideoWindow(320, 240);
  UseOurPresenter(player);
  const auto procedure = GetWindowLongPtrW(window, GWLP_WNDPROC);
  const auto file = RedVideo("red_tone", "-f lavfi -i sine=440:d=3");
  const auto play_once = [&] {
    player.Open(file);
    ASSERT_TRUE(player.PlayWhenOpened());
    ASSERT_TRUE(ShowsRed(window));
    player.Stop();
    ASSERT_TRUE(player.WaitFor(Event::kStopped));
    PumpFor(std::chrono::milliseconds(100));
  };
  play_once();
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), procedure);
  const int threads = ThreadCount();
  const int windows = WindowCount();
  const DWORD gdi = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    play_once();
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), procedure);
  EXPECT_LE(ThreadCount(), threads);
  EXPECT_LE(WindowCount(), windows);
  EXPECT_LE(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), gdi);
}

}  // namespace
}  // namespace tarvo::test
