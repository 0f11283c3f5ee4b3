// The picture's place and shape on the screen, for files as users have them: made by the x264
// program and muxed by mkvmerge, 4:3, 16:9, 2.35:1, anamorphic and of odd widths. A screenshot of
// the window is judged against ffmpeg's decoding of the same frame, scaled to where the picture
// should be.

#include <gmock/gmock.h>

#include <iostream>
#include <sstream>

#include "host/video/still_clip.h"
#include "support/screen.h"
#include "support/test_player.h"
#include "trplayer/player_config.h"

namespace tarvo::test {
namespace {

constexpr CLSID kVmr9 = {
    0x51B4ABF3, 0x748F, 0x4E3B, {0xA2, 0x76, 0xC8, 0x28, 0x33, 0x0E, 0x92, 0x6A}};

bool Lit(COLORREF c) { return GetRValue(c) + GetGValue(c) + GetBValue(c) > 90; }

// Where the picture is, in client coordinates: the lit run through the middle row and the middle
// column of the window.
RECT PictureRect(const Screenshot& screen, HWND window) {
  RECT client = {};
  GetClientRect(window, &client);
  const int cx = client.right / 2, cy = client.bottom / 2;
  RECT found = {client.right, client.bottom, 0, 0};
  for (int x = 0; x < client.right; ++x) {
    if (Lit(screen.At(window, x, cy))) {
      found.left = std::min<LONG>(found.left, x);
      found.right = std::max<LONG>(found.right, x + 1);
    }
  }
  for (int y = 0; y < client.bottom; ++y) {
    if (Lit(screen.At(window, cx, y))) {
      found.top = std::min<LONG>(found.top, y);
      found.bottom = std::max<LONG>(found.bottom, y + 1);
    }
  }
  return found;
}

std::string Text(const RECT& r) {
  return Cat(r.left, ",", r.top, " ", r.right - r.left, "x", r.bottom - r.top);
}

// Edges of a scaled picture may fade into the bars by a pixel.
bool Near(const RECT& seen, const RECT& wanted) {
  return std::abs(seen.left - wanted.left) <= 1 && std::abs(seen.top - wanted.top) <= 1 &&
         std::abs(seen.right - wanted.right) <= 1 && std::abs(seen.bottom - wanted.bottom) <= 1;
}

// Waits until the picture lies at `wanted`; saves the screen as `what`.png either way.
void ExpectPictureAt(HWND window, const RECT& wanted, const std::string& what) {
  RECT seen = {};
  const bool placed = WaitUntil([&] {
    seen = PictureRect(Screenshot(), window);
    return Near(seen, wanted);
  });
  Screenshot().Save(TempDir() / (what + ".png"));
  EXPECT_TRUE(placed) << what << ": the picture at " << Text(seen) << ", wanted " << Text(wanted);
}

// The PSNR in dB of the window's `area` on the saved screen against ffmpeg's first frame of
// `clip`, scaled to that area.
double Psnr(HWND window, const std::string& what, const RECT& area,
            const std::filesystem::path& clip) {
  POINT origin = {area.left, area.top};
  ClientToScreen(window, &origin);
  const long w = area.right - area.left, h = area.bottom - area.top;
  const std::string output = LinuxOutput(
      Cat("ffmpeg -v info -nostats -i ", Quoted(TempDir() / (what + ".png")), " -i ", Quoted(clip),
          " -filter_complex \"[0]crop=", w, ":", h, ":", origin.x, ":", origin.y,
          ",format=rgb24[shot];[1]trim=end_frame=1,scale=", w, ":", h,
          ":flags=bicubic,format=rgb24[reference];[shot][reference]psnr\" -f null - 2>&1"));
  const size_t at = output.find("average:");
  if (at == std::string::npos) {
    ADD_FAILURE() << output;
    return 0;
  }
  return std::stod(output.substr(at + 8));
}

bool Show(TestPlayer& player, const Clip& clip, int mode = kVideoRenderless) {
  player.Config([&](auto& config) { config.SetVideoRenderer(&kVmr9, mode); });
  player.Open(StillClip(clip));
  const bool playing = player.PlayWhenOpened();
  EXPECT_TRUE(playing);
  return playing;
}

class PictureShapeTest : public testing::TestWithParam<Generation> {
 protected:
  std::string Name(const std::string& what) const {
    return testing::PrintToString(GetParam()) + "-" + what;
  }
};

struct Placement {
  const char* what;
  Clip clip;
  SIZE window;
  RECT picture;
  double least_psnr;  // Against ffmpeg's frame scaled to `picture`; more at 1:1.
};

// Each clip in a window of its own, with the renderer in `mode`.
void ExpectPlacements(Generation generation, int mode, const std::vector<Placement>& placements) {
  const std::string prefix = testing::PrintToString(generation) +
                             (mode == kVideoRenderless ? "-renderless-" : "-windowless-");
  for (const Placement& p : placements) {
    SCOPED_TRACE(p.what);
    TestPlayer player(generation);
    const HWND window = player.CreateVideoWindow(p.window.cx, p.window.cy);
    if (!Show(player, p.clip, mode)) continue;
    const std::string what = prefix + p.what;
    ExpectPictureAt(window, p.picture, what);
    const double psnr = Psnr(window, what, p.picture, StillClip(p.clip));
    std::cout << what << ": " << psnr << " dB\n";
    EXPECT_GE(psnr, p.least_psnr);
  }
}

// Our presenter shows each picture at its display aspect, letterboxed into the whole window.
TEST_P(PictureShapeTest, PresenterLetterboxesEachPictureAtItsDisplayAspect) {
  ExpectPlacements(GetParam(), kVideoRenderless,
                   {
                       {"16x9", {640, 360}, {640, 360}, {0, 0, 640, 360}, 40},
                       {"16x9_wide_window", {640, 360}, {1000, 500}, {56, 0, 944, 500}, 28},
                       {"anamorphic", {480, 360, "4:3"}, {640, 360}, {0, 0, 640, 360}, 28},
                       {"4x3", {480, 360}, {640, 360}, {80, 0, 560, 360}, 40},
                       {"2.35", {940, 400}, {640, 360}, {0, 44, 640, 316}, 28},
                   });
}

// Wine's windowless mixer stretches the picture over the destination that it is given, and leaves
// what lies outside it as it was: there each picture is judged in a window of its display aspect.
// Its colours keep the video range (16 to 235), which alone costs some 15 dB.
TEST_P(PictureShapeTest, WindowlessMixerFillsAWindowOfTheDisplayAspect) {
  ExpectPlacements(GetParam(), kVideoWindowless,
                   {
                       {"16x9", {640, 360}, {640, 360}, {0, 0, 640, 360}, 20},
                       {"anamorphic", {480, 360, "4:3"}, {640, 360}, {0, 0, 640, 360}, 20},
                       {"4x3", {480, 360}, {480, 360}, {0, 0, 480, 360}, 20},
                       {"2.35", {940, 400}, {940, 400}, {0, 0, 940, 400}, 20},
                   });
}

// The red of the bar at the picture's left edge: about 3/8 of full while paused.
bool RedAt(HWND window, POINT point, int least, int most) {
  return WaitUntil([&] {
    const int red = GetRValue(Screenshot().At(window, point.x, point.y));
    return red >= least && red <= most;
  });
}

// A resize letterboxes the picture into the new shape of the window, by the display aspect; the
// darkened still of a pause and the picture after a seek keep that place.
TEST_P(PictureShapeTest, PresenterFollowsTheWindowsShapeThroughPauseAndSeek) {
  TestPlayer player(GetParam());
  const HWND window = player.CreateVideoWindow(640, 360);
  if (!Show(player, {480, 360, "4:3"})) return;
  ExpectPictureAt(window, {0, 0, 640, 360}, Name("before_resize"));
  SetWindowPos(window, nullptr, 0, 0, 400, 600, SWP_NOMOVE | SWP_NOZORDER);
  ExpectPictureAt(window, {0, 187, 400, 412}, Name("resized"));
  EXPECT_GE(Psnr(window, Name("resized"), {0, 187, 400, 412}, StillClip({480, 360, "4:3"})), 28);

  player.Pause();
  ASSERT_TRUE(player.WaitFor(Event::kPaused));
  EXPECT_TRUE(RedAt(window, {10, 300}, 70, 130));
  ExpectPictureAt(window, {0, 187, 400, 412}, Name("paused"));
  player.Play();
  ASSERT_TRUE(player.WaitFor(Event::kPlaying));
  EXPECT_TRUE(RedAt(window, {10, 300}, 180, 255));

  SetWindowPos(window, nullptr, 0, 0, 1000, 500, SWP_NOMOVE | SWP_NOZORDER);
  player.Seek(3 * kSecond);
  ExpectPictureAt(window, {56, 0, 944, 500}, Name("sought_wide"));
  EXPECT_TRUE(RedAt(window, {66, 250}, 180, 255));
}

// A width that is not a multiple of 4 shows its colours as well as one that is, at 1:1.
TEST_P(PictureShapeTest, PresenterShowsAnOddWidthAsWellAsAnEvenOne) {
  double psnr[2] = {};
  const Clip clips[] = {{320, 176}, {322, 178}};
  for (int i = 0; i < 2; ++i) {
    const Clip& clip = clips[i];
    const std::string what = Name(Cat(clip.width, "x", clip.height));
    TestPlayer player(GetParam());
    const HWND window = player.CreateVideoWindow(clip.width, clip.height);
    if (!Show(player, clip)) return;
    const RECT whole = {0, 0, clip.width, clip.height};
    ExpectPictureAt(window, whole, what);
    psnr[i] = Psnr(window, what, whole, StillClip(clip));
    std::cout << what << ": " << psnr[i] << " dB\n";
  }
  EXPECT_GE(psnr[0], 40);
  EXPECT_GE(psnr[1], psnr[0] - 3);
}

INSTANTIATE_FOR_BOTH_GENERATIONS(PictureShapeTest);

}  // namespace
}  // namespace tarvo::test
