// A sound device that is lost while it plays, as a host sees it.

#include <gmock/gmock.h>

#include <audevcod.h>

#include <cstring>

#include "host/player/media.h"
#include "modules/stand_in_renderer/stand_in_renderer.h"
#include "support/sound.h"
#include "support/sound_devices.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;
using testing::Field;

constexpr int kRate = 44100;
constexpr double kSeconds = 3;

Sound Written() {
  const std::vector<std::byte> bytes = ReadBytes(kLostDeviceOutputFile);
  std::vector<int16_t> samples(bytes.size() / sizeof(int16_t));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(int16_t));
  return Sound::FromPcm16(samples, kRate, 2);
}

// Whether the two are the same samples, give or take the rounding of 16 bits.
bool SameSamples(const Sound& a, const Sound& b) {
  if (a.samples.size() != b.samples.size() || a.samples.empty()) return false;
  for (size_t i = 0; i < a.samples.size(); ++i) {
    if (std::abs(a.samples[i] - b.samples[i]) > 2.0 / 32768) return false;
  }
  return true;
}

class RecoveryTest : public testing::TestWithParam<Generation> {
 protected:
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(RecoveryTest);

TEST_P(RecoveryTest, ALostDeviceIsReplacedAndPlaysOnFromWhereItWas) {
  RegisterAudioRenderer(kLostDeviceRendererClass, L"stand_in_renderer.dll", kLostDeviceName);
  ASSERT_TRUE(player_.SelectOutputDevice(kLostDeviceName));
  const std::filesystem::path file = StaircaseFile("wav", kSeconds);
  player_.Open(file);
  ASSERT_TRUE(player_.PlayWhenOpened());
  ASSERT_TRUE(player_.WaitFor(kEndOfStream));

  // The transport never changed, and nothing was reported as failed; the second generation's
  // error handler hears of the loss and of the recovery.
  if (GetParam() == Generation::kSecond) {
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kGraphError,
                                              kRecoveryAttempt, kEndOfStream));
    EXPECT_THAT(player_.events(kGraphError),
                ElementsAre(Field(&PlayerEvent::value, EC_ERRORABORT)));
  } else {
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  }
  EXPECT_TRUE(player_.events(kGeneralError).empty());

  // What the lost renderer played, and then, through the new one, all from about where playback
  // had got to when the player noticed the loss.
  const Sound reference = Sound::Decode(file);
  const Sound written = Written();
  constexpr double kBeforeLoss = double{kLostAfterBytes} / 4 / kRate;
  ASSERT_GT(written.seconds(), kBeforeLoss);
  EXPECT_TRUE(SameSamples(written.Slice(0, kBeforeLoss), reference.Slice(0, kBeforeLoss)));
  const double after_loss = written.seconds() - kBeforeLoss;
  const double resumed_at = reference.seconds() - after_loss;
  EXPECT_GT(resumed_at, kBeforeLoss - 0.1);  // Little is played twice.
  EXPECT_LT(resumed_at, kSeconds - 1);
  EXPECT_TRUE(SameSamples(written.Last(after_loss), reference.Last(after_loss)));
}

// The sound of a video is not moved to another device: the request ends in an error, and the
// transport is left as it was.
TEST_P(RecoveryTest, ALostDeviceUnderAVideoGivesTheRequestUp) {
  RegisterAudioRenderer(kLostDeviceRendererClass, L"stand_in_renderer.dll", kLostDeviceName);
  ASSERT_TRUE(player_.SelectOutputDevice(kLostDeviceName));
  player_.CreateVideoWindow();
  player_.Open(Fixture("lost-device-video.mkv",
                       "ffmpeg -v error -f lavfi -i testsrc=d=3:s=64x48:r=10 -f lavfi -i sine=d=3 "
                       "-ac 2 -c:v libx264 -pix_fmt yuv420p -c:a libvorbis -cues_to_front 1 $OUT"));
  ASSERT_TRUE(player_.PlayWhenOpened());
  ASSERT_TRUE(player_.WaitFor(kGeneralError));

  if (GetParam() == Generation::kSecond) {
    EXPECT_THAT(player_.states(),
                ElementsAre(kOpening, kOpened, kPlaying, kGraphError, kGeneralError));
    const PlayerEvent error = player_.events(kGeneralError).at(0);
    EXPECT_EQ(error.value, EC_ERRORABORT);
    EXPECT_EQ(error.extra, 1);
  } else {
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kGeneralError));
  }
  // The graph is gone: a seek finds nothing to move.
  player_.Seek(kSecond);
  player_.Stop();
  ASSERT_TRUE(player_.WaitFor(kStopped));
  for (const PlayerEvent& position : player_.events(kPosition)) EXPECT_LT(position.value, kSecond);
}

}  // namespace
}  // namespace tarvo::test
