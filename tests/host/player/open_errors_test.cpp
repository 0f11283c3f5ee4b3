// Files that cannot be played: what the host is told, and that the player plays the next file.

#include <gmock/gmock.h>

#include <atomic>
#include <random>
#include <string>

#include "host/player/media.h"
#include "support/sound.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;
using testing::ElementsAreArray;

class OpenErrorsTest : public testing::TestWithParam<Generation> {
 protected:
  bool first() const { return GetParam() == Generation::kFirst; }

  // The events of an open that fails: the first generation tells nothing of unrecognised media.
  std::vector<Event> FailedOpen(bool recognized) const {
    if (first()) {
      return recognized ? std::vector{kOpening, kGeneralError, kStopped}
                        : std::vector{kOpening, kStopped};
    }
    return recognized ? std::vector{kOpening, kGeneralError, kOpenFailed, kStopped}
                      : std::vector{kOpening, kUnrecognizedMedia, kStopped};
  }

  void ExpectToPlayAGoodFile() {
    const TappedSound tapped = player_.PlayToEnd(ToneFile("wav", 1));
    const Sound sound = Sound::FromPcm16(tapped.Samples16(), tapped.sample_rate, tapped.channels);
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    EXPECT_NEAR(sound.ToneLevel(1000), kToneAmplitude, 0.03);
  }

  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(OpenErrorsTest);

// An ID3 tag that announces 100,000 bytes and ends after 190.
std::string TruncatedTag() {
  std::string bytes = "ID3\x03";
  bytes += std::string{'\0', '\0', '\x00', '\x06', '\x0D', '\x20'};
  return bytes + std::string(190, 'x');
}

std::string RandomBytes(size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST_P(OpenErrorsTest, UnplayableFilesStopWithTheirErrorAndTheNextFilePlays) {
  struct Case {
    const char* name;
    std::string bytes;
    // A file of up to 44 bytes is taken for a CD track, which no other file is.
    bool short_file;
  };
  const Case cases[] = {
      {"random", RandomBytes(64 << 10), false},
      {"truncated", TruncatedTag(), false},
      {"empty", "", true},
      {"header only", ReadText(ToneFile("wav", 1)).substr(0, 44), true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::filesystem::path file =
        WriteText(TempDir() / (std::string(test.name) + ".bin"), test.bytes);
    player_.Open(file);
    ASSERT_TRUE(player_.WaitFor(kStopped));
    // Over a host's stream, a short file is only bytes that nobody recognises.
    const bool general = first() && test.short_file;
    EXPECT_THAT(player_.states(), ElementsAreArray(FailedOpen(general)));
    if (!first()) {
      const auto errors = player_.events(general ? kGeneralError : kUnrecognizedMedia);
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors.back().tag, player_.tag());
    }
    ExpectToPlayAGoodFile();
  }
}

// A host's stream that counts the calls of its reads, which may be costly for a host.
class CountingStream : public HostStream {
 public:
  using HostStream::HostStream;

  HRESULT __stdcall Read(void* buffer, int32_t count, uint32_t* bytes_read) override {
    ++reads_;
    return HostStream::Read(buffer, count, bytes_read);
  }
  int reads() const { return reads_; }

 private:
  std::atomic<int> reads_ = 0;
};

TEST(HostStreamTest, BytesThatNobodyRecognisesAreSearchedInBlocks) {
  TestPlayer player(Generation::kSecond);
  // Every splitter looks, and the MPEG audio one searches all of it for frames, twice.
  const std::string bytes = RandomBytes(143 << 10);
  const auto stream = MakeHostObject<CountingStream>(bytes);
  player.OpenStream(stream.get());
  ASSERT_TRUE(player.WaitFor(kStopped));
  EXPECT_THAT(player.states(), ElementsAre(kOpening, kUnrecognizedMedia, kStopped));
  EXPECT_LT(stream->reads(), 2000);
}

TEST_P(OpenErrorsTest, AMissingFileFailsAndTheNextFilePlays) {
  const std::wstring missing = (TempDir() / "missing.mp3").wstring();
  if (first()) {
    // A path that does not exist is taken for a URL, whose reads fail: nothing is recognised.
    player_.OpenPath(missing);
    ASSERT_TRUE(player_.WaitFor(kStopped));
    EXPECT_THAT(player_.states(), ElementsAreArray(FailedOpen(false)));
  } else {
    // The second generation opens only discs by path, and refuses any other at once.
    EXPECT_FALSE(player_.OpenPath(missing));
    PumpFor(std::chrono::milliseconds(300));
    EXPECT_THAT(player_.states(), ElementsAre());
  }
  ExpectToPlayAGoodFile();
}

}  // namespace
}  // namespace tarvo::test
