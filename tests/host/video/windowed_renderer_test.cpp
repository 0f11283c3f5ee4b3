// The player's side of the renderers that have a window of their own, and of the windowless mixing
// renderer 9, judged on a stand-in that takes the system renderer's class: Wine's windowed
// renderers show no picture, and its windowless one gives no current picture for the still.
#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "host/video/still_clip.h"
#include "modules/video_stand_in/video_stand_in.h"
#include "support/screen.h"
#include "support/test_player.h"
#include "trplayer/player_config.h"

namespace tarvo::test {
namespace {

using testing::ElementsAre;

// 320x240 at 25 pictures a second for ten seconds, with sound.
std::filesystem::path QuarterVgaFile() {
  return Fixture(
      "qvga_25fps.mkv",
      "ffmpeg -v error -f lavfi -i testsrc=s=320x240:r=25:d=10 -f lavfi -i sine=440:d=10 "
      "-c:v libx264 -pix_fmt yuv420p -g 25 -c:a libvorbis -cues_to_front 1 $OUT");
}

// Points the system's class at the stand-in for this test's prefix.
void StandIn(const CLSID& renderer) {
  DiscardPrefixAfterTest();
  wchar_t id[40] = {};
  StringFromGUID2(renderer, id, 40);
  const std::wstring key = L"CLSID\\" + std::wstring(id) + L"\\InprocServer32";
  const auto set = [&](const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, value.c_str(),
                              (value.size() + 1) * sizeof(wchar_t)),
              ERROR_SUCCESS);
  };
  set(nullptr, (BinDir() / L"video_stand_in.dll").wstring());
  set(L"ThreadingModel", L"Both");
}

std::vector<std::string> LogLines() {
  std::ifstream in(kVideoStandInLog, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines that start with `prefix`, in order.
std::vector<std::string> Lines(const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : LogLines()) {
    if (line.starts_with(prefix)) found.push_back(line);
  }
  return found;
}

std::vector<int64_t> PictureTimes() {
  std::vector<int64_t> times;
  for (const std::string& line : Lines("picture ")) times.push_back(std::stoll(line.substr(8)));
  return times;
}

bool Logged(const std::string& line) {
  return WaitUntil([&] { return !Lines(line).empty(); });
}

std::string Hex(HWND window) {
  std::ostringstream text;
  text << std::hex << reinterpret_cast<uintptr_t>(window);
  return text.str();
}

// The pictures' start times in the file, in 100 ns, in presentation order.
std::vector<int64_t> FilePictureTimes(const std::filesystem::path& file) {
  std::istringstream lines(
      LinuxOutput("ffprobe -v error -select_streams v:0 -show_entries "
                  "packet=pts -of csv=p=0 " +
                  Quoted(file)));
  std::vector<int64_t> times;
  // Matroska keeps milliseconds.
  for (std::string line; std::getline(lines, line);) times.push_back(std::stoll(line) * 10000);
  std::sort(times.begin(), times.end());
  return times;
}

// The darkened still is painted into the host's window while the renderer's window is hidden.
bool ShowsDarkRedAt(HWND window, int x, int y) {
  const COLORREF c = Screenshot().At(window, x, y);
  return GetRValue(c) > 70 && GetRValue(c) < 130 && GetGValue(c) < 30 && GetBValue(c) < 30;
}

bool ShowsBlackAt(HWND window, int x, int y) {
  const COLORREF c = Screenshot().At(window, x, y);
  return GetRValue(c) < 30 && GetGValue(c) < 30 && GetBValue(c) < 30;
}

bool ShowsLiveAt(HWND window, int x, int y) {
  const COLORREF c = Screenshot().At(window, x, y);
  return GetRValue(c) < 30 && GetGValue(c) > 170 && GetBValue(c) < 30;
}

struct Mode {
  const char* name;
  std::vector<CLSID> stand_ins;
  std::optional<CLSID> configured;
  const char* made;
};

class WindowedRendererTest : public testing::TestWithParam<Mode> {};

// The renderer's window is made a visible child of the host's window, letterboxed, and follows a
// resize; while paused (the open leaves the graph paused) it is hidden behind the darkened still,
// and shown again on play; at the end it is hidden and let go. The pictures keep the file's times.
TEST_P(WindowedRendererTest, PlacesTheRenderersWindowInTheHosts) {
  const Mode& mode = GetParam();
  std::filesystem::remove(kVideoStandInLog);
  for (const CLSID& renderer : mode.stand_ins) StandIn(renderer);
  TestPlayer player(Generation::kSecond);
  const HWND window = player.CreateVideoWindow(640, 360);
  if (mode.configured) {
    player.Config(
        [&](auto& config) { config.SetVideoRenderer(&*mode.configured, kVideoWindowed); });
  }
  const auto file = QuarterVgaFile();
  player.Open(file);
  ASSERT_TRUE(player.WaitFor(Event::kOpened));
  // 320x240 letterboxed into 640x360: 480x360 from x = 80.
  // The still and its bars may come in two paints: wait for both.
  EXPECT_TRUE(
      WaitUntil([&] { return ShowsDarkRedAt(window, 320, 180) && ShowsBlackAt(window, 40, 180); }));
  player.Play();
  ASSERT_TRUE(player.WaitFor(Event::kPlaying));
  ASSERT_TRUE(WaitUntil([] { return PictureTimes().size() >= 50; }));
  const std::vector<int64_t> expected = FilePictureTimes(file);
  ASSERT_GE(expected.size(), 250u);
  // A late picture may be left out; the others keep the file's times, in order.
  const std::vector<int64_t> played = PictureTimes();
  EXPECT_EQ(played.front(), expected.front());
  EXPECT_TRUE(std::includes(expected.begin(), expected.end(), played.begin(), played.end()));
  EXPECT_TRUE(std::is_sorted(played.begin(), played.end()));

  // Into 400x600: 400x300 from y = 150.
  SetWindowPos(window, nullptr, 0, 0, 400, 600, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_TRUE(Logged("position 0 150 400 300"));
  player.Pause();
  ASSERT_TRUE(player.WaitFor(Event::kPaused));
  EXPECT_TRUE(
      WaitUntil([&] { return ShowsDarkRedAt(window, 200, 300) && ShowsBlackAt(window, 200, 60); }));
  player.Play();
  ASSERT_TRUE(player.WaitFor(Event::kPlaying));
  player.Stop();
  ASSERT_TRUE(player.WaitFor(Event::kStopped));

  EXPECT_THAT(Lines("made "), ElementsAre(std::string("made ") + mode.made));
  const std::vector<std::string> positions = Lines("position ");
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.front(), "position 80 0 480 360");
  EXPECT_EQ(positions.back(), "position 0 150 400 300");

  std::vector<std::string> asked;
  for (const std::string& line : LogLines()) {
    if (!line.starts_with("made ") && !line.starts_with("picture ") &&
        !line.starts_with("position ")) {
      asked.push_back(line);
    }
  }
  const std::string owner = "owner " + Hex(window);
  EXPECT_THAT(asked, ElementsAre("drain " + Hex(window), owner, "style 44000000", "styleex 0",
                                 "state 1", "visible -1", "autoshow 0",
                                 // Opened: paused, behind the still.
                                 "pause", "image", "visible 0",
                                 // Play.
                                 "run", "visible -1",
                                 // Pause: the still is taken from the running picture.
                                 "image", "visible 0", "pause",
                                 // Play, and stop.
                                 "run", "visible -1", "pause", "stop", "visible 0", "owner 0"));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, WindowedRendererTest,
    testing::Values(Mode{"vmr9_windowed", {kVmr9Class}, kVmr9Class, "vmr9"},
                    Mode{"vmr7_windowed", {kVmr7Class}, kVmr7Class, "vmr7"},
                    Mode{"default_order", {kVmr7Class, kVmr9Class}, std::nullopt, "vmr7"}),
    [](const auto& info) { return std::string(info.param.name); });

// A renderer that the host has once put first stays ahead of the others for the later graphs of
// the process, after the host has taken its choice back: here the mixing renderer 9, where the
// default order would make the mixing renderer 7.
TEST(RendererOrderTest, ARendererOncePutFirstStaysFirst) {
  std::filesystem::remove(kVideoStandInLog);
  StandIn(kVmr7Class);
  StandIn(kVmr9Class);
  TestPlayer player(Generation::kSecond);
  player.CreateVideoWindow(320, 240);
  const auto file = QuarterVgaFile();
  for (const CLSID& configured : {kVmr9Class, GUID_NULL}) {
    player.Config([&](auto& config) { config.SetVideoRenderer(&configured, kVideoWindowed); });
    player.Open(file);
    ASSERT_TRUE(player.WaitFor(Event::kOpened));
    player.Stop();
    ASSERT_TRUE(player.WaitFor(Event::kStopped));
  }
  EXPECT_THAT(Lines("made "), ElementsAre("made vmr9", "made vmr9"));
}

// The mixing renderer 9 in windowless mode draws into the host's window itself: the kernel gives it
// the window and the letterboxed position, and on pause moves the picture out of the way and paints
// the darkened still there instead; play gives the picture its place back.
TEST(WindowlessRendererTest, DarkensTheStillOnPauseAndLetterboxesAfterAResize) {
  std::filesystem::remove(kVideoStandInLog);
  StandIn(kVmr9Class);
  TestPlayer player(Generation::kSecond);
  const HWND window = player.CreateVideoWindow(640, 360);
  player.Config([&](auto& config) { config.SetVideoRenderer(&kVmr9Class, kVideoWindowless); });
  // `picture` at the point `in` of the host's window, and a black bar at `bar`.
  const auto shows = [&](bool (*picture)(HWND, int, int), POINT in, POINT bar) {
    return WaitUntil(
        [&] { return picture(window, in.x, in.y) && ShowsBlackAt(window, bar.x, bar.y); });
  };
  player.Open(QuarterVgaFile());
  ASSERT_TRUE(player.WaitFor(Event::kOpened));
  // Opened paused: the still, letterboxed to 480x360 from x = 80.
  EXPECT_TRUE(shows(ShowsDarkRedAt, {320, 180}, {40, 180}));
  player.Play();
  ASSERT_TRUE(player.WaitFor(Event::kPlaying));
  EXPECT_TRUE(shows(ShowsLiveAt, {320, 180}, {40, 180}));
  ASSERT_TRUE(WaitUntil([] { return PictureTimes().size() >= 10; }));

  // Into 400x600: 400x300 from y = 150, where the old picture covered both points.
  SetWindowPos(window, nullptr, 0, 0, 400, 600, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_TRUE(Logged("position 0 150 400 300"));
  EXPECT_TRUE(shows(ShowsLiveAt, {200, 300}, {200, 60}));
  player.Pause();
  ASSERT_TRUE(player.WaitFor(Event::kPaused));
  EXPECT_TRUE(shows(ShowsDarkRedAt, {200, 300}, {200, 60}));
  player.Play();
  ASSERT_TRUE(player.WaitFor(Event::kPlaying));
  EXPECT_TRUE(shows(ShowsLiveAt, {200, 300}, {200, 60}));
  player.Stop();
  ASSERT_TRUE(player.WaitFor(Event::kStopped));

  // A position given again unchanged (a repeated WM_SIZE) is left out.
  std::vector<std::string> asked;
  for (const std::string& line : LogLines()) {
    if (!line.starts_with("picture ") && (asked.empty() || line != asked.back())) {
      asked.push_back(line);
    }
  }
  const std::string hidden = "position 0 0 1 1";
  EXPECT_THAT(asked, ElementsAre("made vmr9", "mode 2", "clip " + Hex(window), "aspect 1",
                                 "position 0 0 640 360",
                                 // Connected: letterboxed by the kernel, not the mixer.
                                 "aspect 0", "position 80 0 480 360",
                                 // Opened: paused, behind the still.
                                 "pause", "image", hidden,
                                 // Play.
                                 "run", "position 80 0 480 360",
                                 // The resize, then pause: the still from the running picture.
                                 "position 0 150 400 300", "image", hidden, "pause",
                                 // Play, and stop.
                                 "run", "position 0 150 400 300", "pause", "stop"));
}

// Wine's windowless mixer shows no letterbox in a window of another shape than the picture's, so
// the destination that the kernel gives the mixer is judged: the letterbox of the display aspect,
// whatever the pixels' shape or the length of the rows.
TEST(WindowlessRendererTest, GivesTheMixerTheLetterboxOfTheDisplayAspect) {
  struct Case {
    const char* what;
    Clip clip;
    SIZE window;
    std::string position;
  };
  const Case cases[] = {
      {"anamorphic", {480, 360, "4:3"}, {1000, 500}, "position 56 0 888 500"},
      {"2.35", {940, 400}, {640, 360}, "position 0 44 640 272"},
      {"odd width", {322, 178}, {400, 600}, "position 0 189 400 221"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(kVideoStandInLog);
    StandIn(kVmr9Class);
    TestPlayer player(Generation::kFirst);
    player.CreateVideoWindow(c.window.cx, c.window.cy);
    player.Config([&](auto& config) { config.SetVideoRenderer(&kVmr9Class, kVideoWindowless); });
    player.Open(StillClip(c.clip));
    ASSERT_TRUE(player.WaitFor(Event::kOpened));
    EXPECT_TRUE(Logged(c.position)) << testing::PrintToString(Lines("position "));
    EXPECT_THAT(Lines("aspect "), testing::Contains("aspect 0"));
    player.Stop();
    ASSERT_TRUE(player.WaitFor(Event::kStopped));
  }
}

}  // namespace
}  // namespace tarvo::test
