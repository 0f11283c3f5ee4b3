// A file whose first time stamp lies well after 0, as that of a recorded broadcast does: it plays
// from its first sound, and a start position counts from there.

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/library.h"
#include "support/rig.h"
#include "support/sound.h"
#include "support/test_player.h"
#include "trplayer/exports.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

constexpr int64_t kSecond = 10'000'000;

// Three seconds of tone whose first packet is stamped 10 s.
std::filesystem::path LateAsf() {
  return Fixture("late-start.asf",
                 "ffmpeg -v error -f lavfi -i sine=1000:d=3 -c:a wmav2 -b:a 64k "
                 "-output_ts_offset 10 $OUT");
}

struct LateFile {
  std::string name;
  std::filesystem::path path;
  // ffprobe's duration of ASF, Matroska and M4A runs from the stamp 0, as their headers tell it;
  // that of Ogg from the first stamp.
  bool probed_from_zero = true;
};

// The same tone, stamped from 10 s, in each container of the library that keeps such stamps.
std::vector<LateFile> LateFiles() {
  const std::string tone = "ffmpeg -v error -f lavfi -i sine=1000:d=3 ";
  const std::string late = " -output_ts_offset 10 $OUT";
  return {
      {"WMA in ASF", LateAsf()},
      {"AAC in Matroska", Fixture("late-start.mka", tone + "-c:a aac" + late)},
      {"Opus in WebM", Fixture("late-start.webm", tone + "-c:a libopus" + late)},
      {"AAC in M4A", Fixture("late-start.m4a", tone + "-c:a aac" + late)},
      {"Vorbis in Ogg", Fixture("late-start.ogg", tone + "-c:a libvorbis" + late), false},
  };
}

// In seconds, from the first sound on.
double ProbedLength(const LateFile& file) {
  double start = 0;
  double duration = 0;
  const std::string probed = LinuxOutput(
      "ffprobe -v error -show_entries format=start_time,duration -of csv=p=0 " + Quoted(file.path));
  EXPECT_EQ(std::sscanf(probed.c_str(), "%lf,%lf", &start, &duration), 2) << probed;
  EXPECT_GT(start, 9.9);
  return file.probed_from_zero ? duration - start : duration;
}

class LateStartTest : public testing::TestWithParam<Generation> {
 protected:
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(LateStartTest);

TEST_P(LateStartTest, PlaysWholeOrFromAStartCountedFromItsFirstSound) {
  const TappedSound whole = player_.PlayToEnd(LateAsf());
  EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  EXPECT_NEAR(whole.ToSound().seconds(), 3, 0.1);

  // Counted from the file's own stamps, 2 s would lie before the first packet, and all would play.
  TestPlayer from_two(GetParam());
  const TappedSound tail = from_two.PlayToEnd(LateAsf(), {.start = 2 * kSecond});
  EXPECT_THAT(from_two.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  EXPECT_NEAR(tail.ToSound().seconds(), 1, 0.1);
}

// The length is the duration, from "opened" on and in the quick information, and the positions run
// from 0 to it.
TEST_P(LateStartTest, LastsFromItsFirstSoundToItsLast) {
  for (const LateFile& file : LateFiles()) {
    SCOPED_TRACE(file.name);
    const double length = ProbedLength(file);
    int64_t quick = 0;
    ASSERT_TRUE(kGetInstantMediaInfo.From(PlayerLibrary())(
        HostStream::FromFile(file.path).get(), &quick, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr));
    EXPECT_NEAR(static_cast<double>(quick) / kSecond, length, 0.01);

    TestPlayer player(GetParam());
    player.Open(file.path);
    ASSERT_TRUE(player.WaitFor(kOpened));
    const int64_t opened = player.GetMediaInfo().duration;
    EXPECT_NEAR(static_cast<double>(opened) / kSecond, length, 0.01);
    player.Play();
    ASSERT_TRUE(player.WaitFor(kEndOfStream));
    ExpectPositionsWithinDurationToTheEnd(player.events(), opened, length);

    const Sound ours = player.tap().sound().ToSound();
    const Sound reference = Sound::Decode(file.path);
    EXPECT_NEAR(ours.seconds(), reference.seconds(), 0.05);
    EXPECT_NEAR(ours.Slice(0.1, 2.9).ToneLevel(1000), reference.Slice(0.1, 2.9).ToneLevel(1000),
                0.01);
  }
}

}  // namespace
}  // namespace tarvo::test
