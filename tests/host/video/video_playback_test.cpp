#include <gmock/gmock.h>

#include "support/screen.h"
#include "support/sound.h"
#include "support/test_player.h"
#include "trplayer/player_config.h"

namespace tarvo::test {
namespace {

// 320x240 in four colours, red at the top left, for five seconds; then all yellow, for five more.
// The sound has 440 Hz on the left and 1000 Hz on the right.
std::filesystem::path QuadrantFile() {
  return Fixture(
      "quadrants.mkv",
      "ffmpeg -v error -f lavfi -i \"color=c=blue:s=320x240:r=25:d=10,"
      "drawbox=x=0:y=0:w=160:h=120:c=red:t=fill,drawbox=x=160:y=0:w=160:h=120:c=lime:t=fill,"
      "drawbox=x=0:y=120:w=160:h=120:c=white:t=fill,"
      "drawbox=x=0:y=0:w=320:h=240:c=yellow:t=fill:enable='gte(t,5)'\" "
      "-f lavfi -i sine=440:d=10 -f lavfi -i sine=1000:d=10 "
      "-filter_complex \"[1:a][2:a]amerge=inputs=2[s]\" -map 0:v -map \"[s]\" "
      "-c:v libx264 -pix_fmt yuv420p -g 25 -c:a libvorbis -cues_to_front 1 $OUT");
}

// The same pictures by the x264 program, raw.
std::filesystem::path X264Pictures() {
  return Fixture("quadrants.264", "ffmpeg -v error -i " + Quoted(QuadrantFile()) +
                                      " -map 0:v -f yuv4mpegpipe - | x264 --quiet --demuxer y4m "
                                      "--keyint 25 -o $OUT -");
}

// With the sound in Vorbis by ffmpeg, muxed by mkvmerge with its defaults: the Cues after the
// clusters, the sound laced.
std::filesystem::path X264QuadrantFile() {
  const std::filesystem::path sound = Fixture(
      "quadrants.ogg", "ffmpeg -v error -i " + Quoted(QuadrantFile()) + " -map 0:a -c:a copy $OUT");
  return Fixture("quadrants-x264.mkv", "mkvmerge -q -o $OUT --default-duration 0:25fps " +
                                           Quoted(X264Pictures()) + " " + Quoted(sound));
}

// With the sound in AAC, which the kernel does not decode, muxed by mkvmerge and copied by ffmpeg
// with the Cues in front, as the kernel's own container takes them.
std::filesystem::path X264AacQuadrantFile() {
  const std::filesystem::path sound = Fixture(
      "quadrants.m4a", "ffmpeg -v error -i " + Quoted(QuadrantFile()) + " -map 0:a -c:a aac $OUT");
  const std::filesystem::path merged =
      Fixture("quadrants-x264-aac.mkv", "mkvmerge -q -o $OUT --default-duration 0:25fps " +
                                            Quoted(X264Pictures()) + " " + Quoted(sound));
  return Fixture("quadrants-x264-aac-cues-in-front.mkv",
                 "ffmpeg -v error -i " + Quoted(merged) + " -c copy -cues_to_front 1 $OUT");
}

enum class Colour { kBlack, kRed, kGreen, kBlue, kWhite, kYellow, kDarkRed, kOther };

Colour Classify(COLORREF c) {
  const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  const auto high = [](int v) { return v > 180; };
  const auto low = [](int v) { return v < 60; };
  if (low(r) && low(g) && low(b)) return Colour::kBlack;
  if (high(r) && low(g) && low(b)) return Colour::kRed;
  if (low(r) && high(g) && low(b)) return Colour::kGreen;
  if (low(r) && low(g) && high(b)) return Colour::kBlue;
  if (high(r) && high(g) && high(b)) return Colour::kWhite;
  if (high(r) && high(g) && low(b)) return Colour::kYellow;
  // About 3/8 of full red.
  if (r > 70 && r < 130 && g < 30 && b < 30) return Colour::kDarkRed;
  return Colour::kOther;
}

std::ostream& operator<<(std::ostream& out, Colour colour) {
  static const char* const kNames[] = {"black", "red",    "green",    "blue",
                                       "white", "yellow", "dark red", "other"};
  return out << kNames[static_cast<int>(colour)];
}

struct Probe {
  POINT point;
  Colour colour;
};

// Waits until the window shows every probe's colour; on a time-out, saves the screen and fails.
void ExpectPicture(HWND window, const std::vector<Probe>& probes, const std::string& what) {
  std::vector<Colour> seen;
  const bool shown = WaitUntil([&] {
    const Screenshot screen;
    seen.clear();
    for (const Probe& probe : probes) {
      seen.push_back(Classify(screen.At(window, probe.point.x, probe.point.y)));
    }
    for (size_t i = 0; i < probes.size(); ++i) {
      if (seen[i] != probes[i].colour) return false;
    }
    return true;
  });
  if (!shown) {
    Screenshot().Save(TempDir() / (what + ".png"));
    for (size_t i = 0; i < probes.size(); ++i) {
      ADD_FAILURE() << what << ": at " << probes[i].point.x << "," << probes[i].point.y << " "
                    << seen[i] << ", wanted " << probes[i].colour;
    }
  }
}

// The picture letterboxed into 640x360: 480x360 from x = 80.
const std::vector<Probe> kQuadrantsWide = {
    {{200, 90}, Colour::kRed},   {{440, 90}, Colour::kGreen}, {{200, 270}, Colour::kWhite},
    {{440, 270}, Colour::kBlue}, {{40, 180}, Colour::kBlack}, {{600, 180}, Colour::kBlack}};
// In 400x600: 400x300 from y = 150.
const std::vector<Probe> kQuadrantsTall = {
    {{100, 225}, Colour::kRed},  {{300, 225}, Colour::kGreen}, {{100, 375}, Colour::kWhite},
    {{300, 375}, Colour::kBlue}, {{200, 60}, Colour::kBlack},  {{200, 540}, Colour::kBlack}};

struct Renderer {
  const char* name;
  CLSID clsid;
  int mode;
  // Wine's own windowless mixer presents only where the picture is, so what a resize uncovers, or
  // a frame that it drew over the whole window before it was placed, stays rather than black.
  bool clears_uncovered = true;
  // Nor does it give the current picture, which the darkened still is made of.
  bool snapshots = true;
};

std::vector<Probe> WithoutBars(const std::vector<Probe>& probes) {
  std::vector<Probe> picture;
  for (const Probe& probe : probes) {
    if (probe.colour != Colour::kBlack) picture.push_back(probe);
  }
  return picture;
}

constexpr CLSID kVmr9 = {
    0x51B4ABF3, 0x748F, 0x4E3B, {0xA2, 0x76, 0xC8, 0x28, 0x33, 0x0E, 0x92, 0x6A}};

class VideoPlaybackTest : public testing::TestWithParam<Renderer> {};

// The colour pattern the right way up, letterboxed; it follows a resize, darkens on pause and
// comes back on play, and a seek shows the picture of the new time.
TEST_P(VideoPlaybackTest, ShowsThePictureInTheHostsWindow) {
  TestPlayer player(Generation::kSecond);
  const HWND window = player.CreateVideoWindow(640, 360);
  const Renderer& renderer = GetParam();
  player.Config([&](auto& config) { config.SetVideoRenderer(&renderer.clsid, renderer.mode); });
  player.Open(QuadrantFile());
  ASSERT_TRUE(player.PlayWhenOpened());
  ExpectPicture(window, renderer.clears_uncovered ? kQuadrantsWide : WithoutBars(kQuadrantsWide),
                std::string(renderer.name) + "-playing");

  SetWindowPos(window, nullptr, 0, 0, 400, 600, SWP_NOMOVE | SWP_NOZORDER);
  ExpectPicture(window, renderer.clears_uncovered ? kQuadrantsTall : WithoutBars(kQuadrantsTall),
                std::string(renderer.name) + "-resized");

  player.Pause();
  ASSERT_TRUE(player.WaitFor(Event::kPaused));
  if (renderer.snapshots) {
    ExpectPicture(window, {{{100, 225}, Colour::kDarkRed}, {{300, 375}, Colour::kOther}},
                  std::string(renderer.name) + "-paused");
  }
  player.Play();
  ASSERT_TRUE(player.WaitFor(Event::kPlaying));
  ExpectPicture(window, {{{100, 225}, Colour::kRed}}, std::string(renderer.name) + "-replaying");

  player.Seek(7 * kSecond);
  ExpectPicture(window, {{{100, 225}, Colour::kYellow}, {{300, 375}, Colour::kYellow}},
                std::string(renderer.name) + "-sought");
}

TEST(VideoFromOtherToolsTest, ShowsThePictureOfX264AndPlaysItsSound) {
  for (const std::filesystem::path& file : {X264QuadrantFile(), X264AacQuadrantFile()}) {
    SCOPED_TRACE(file.filename().string());
    TestPlayer player(Generation::kSecond);
    const HWND window = player.CreateVideoWindow(640, 360);
    player.Config([&](auto& config) { config.SetVideoRenderer(&kVmr9, kVideoRenderless); });
    player.Open(file);
    ASSERT_TRUE(player.PlayWhenOpened());
    ExpectPicture(window, kQuadrantsWide, "x264-playing");
    ASSERT_TRUE(WaitUntil([&] { return player.tap().sound().frames() > 44'100; }));
    // A video's one stream of sound is heard by its right channel, the accompaniment of karaoke.
    EXPECT_NEAR(player.tap().sound().ToSound().Slice(0.2, 0.8).ToneLevel(1000), 0.125, 0.02);
    player.Seek(7 * kSecond);
    ExpectPicture(window, {{{200, 90}, Colour::kYellow}, {{440, 270}, Colour::kYellow}},
                  "x264-sought");
    EXPECT_NEAR(static_cast<double>(player.GetMediaInfo().duration) / kSecond,
                std::stod(LinuxOutput("ffprobe -v error -show_entries format=duration "
                                      "-of default=nw=1:nk=1 " +
                                      Quoted(file))),
                0.01);
  }
}

INSTANTIATE_TEST_SUITE_P(Renderers, VideoPlaybackTest,
                         testing::Values(Renderer{"vmr9_renderless", kVmr9, kVideoRenderless},
                                         Renderer{"vmr9_windowless", kVmr9, kVideoWindowless, false,
                                                  false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvo::test
