// The sound of streamed files: ASF over MMS over TCP, MMS over HTTP and Windows Media RTSP, and
// RealMedia over Real RTSP, from the servers of tests/servers, against ffmpeg's decoding of the
// same files.

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "host/network/network_media.h"
#include "support/rig.h"
#include "support/sound.h"
#include "support/stream_servers.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

std::filesystem::path AsfFile() {
  return Fixture("av.asf", std::string(kAsfAudioVideoCommand) + " $OUT");
}

// AC-3, which ffmpeg both writes into RealMedia and decodes.
std::filesystem::path RealMediaFile() {
  return Fixture("tone.rm", "ffmpeg -v error -f lavfi -i sine=1000:d=4 -c:a ac3 -b:a 96k $OUT");
}

// How far our sound is from the reference: the ratio of the reference's power to that of the
// difference, in decibels, over the frames that both have.
double SignalToError(const Sound& ours, const Sound& reference) {
  const size_t count = std::min(ours.samples.size(), reference.samples.size());
  double signal = 0;
  double error = 0;
  for (size_t i = 0; i < count; ++i) {
    signal += double{reference.samples[i]} * reference.samples[i];
    const double difference = double{ours.samples[i]} - reference.samples[i];
    error += difference * difference;
  }
  return error == 0 ? INFINITY : 10 * std::log10(signal / error);
}

TEST(StreamSoundTest, EveryStreamingProtocolPlaysTheSoundOfItsFile) {
  struct Stream {
    const char* protocol;
    const wchar_t* scheme;
    std::filesystem::path file;
    std::string options = "";  // The server's.
  };
  const Stream streams[] = {
      {"tcp", L"mmst", AsfFile()},
      {"http", L"mmsh", AsfFile()},
      {"rtsp", L"rtsp", AsfFile()},
      {"rtsp", L"rtsp", RealMediaFile()},
      // The header in three pieces.
      {"tcp", L"mmst", AsfFile(), "--split 3"},
      {"http", L"mmsh", AsfFile(), "--split 3"},
  };
  for (const auto& [protocol, scheme, file, options] : streams) {
    SCOPED_TRACE(std::string(protocol) + " " + file.filename().string() + " " + options);
    const Sound reference = Sound::Decode(file);
    ASSERT_GT(reference.seconds(), 3.5);
    // The stream is the file: what it plays is what the file plays, to the bit.
    const std::string local = LocalDecoding(file);
    TestPlayer player(Generation::kFirst);
    const MmsServer server(protocol, file, options);
    ASSERT_TRUE(player.OpenPath(server.Url(scheme, L"/" + file.filename().wstring())));
    const TappedSound tapped = player.PlayToEnd();
    EXPECT_THAT(player.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    EXPECT_TRUE(Bytes(tapped) == local) << "the stream plays other samples than the file";
    ASSERT_EQ(tapped.sample_rate, reference.rate);
    ASSERT_EQ(tapped.channels, reference.channels);
    const Sound ours = tapped.ToSound();
    // Both decode the same packets with the same decoder; only the rounding to 16 bits differs,
    // by a step at most, which leaves the difference some 80 dB below the tone.
    EXPECT_EQ(ours.frames(), reference.frames());
    const double snr = SignalToError(ours, reference);
    std::cout << protocol << " " << file.filename().string() << ": " << ours.frames() << " of "
              << reference.frames() << " frames, " << snr << " dB above the difference\n";
    EXPECT_GT(snr, 70);
  }
}

}  // namespace
}  // namespace tarvo::test
