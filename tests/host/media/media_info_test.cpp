// Quick media information, through the export and through the first-generation player, against
// what `ffprobe` reads from the same files.

#include <gmock/gmock.h>

#include <map>
#include <sstream>

#include "host/media/media_files.h"
#include "support/library.h"
#include "support/noise_files.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

// Reads a file's media information in two ways, through the library's export and from memory
// through a first-generation player, and compares both with ffprobe. FromExport and FromPlayer
// fill an Info or return nothing when the call fails, FfProbe fills a Probe, and ExpectAgreement
// holds one against the other, loosely for MPEG and tightly for PCM. Info starts at -1, so a field
// that a call leaves alone stands out. The later tests cover VBR, a very short MP3 and data that
// is no media.
struct Info {
  int64_t duration = -1;
  int bit_rate = -1;
  std::wstring name;
  int tracks = -1;
  int sample_rate = -1;
  int channels = -1;
  int bits = -1;
  int data_offset = -1;
  int data_length = -1;
};

// Numbers that ffprobe does not give stay 0 here, unlike the -1 of Info. `size` is that of the
// whole file, and `samples` counts one for all channels together in the PCM files.
struct Probe {
  double seconds = 0;
  int64_t size = 0;
  int64_t samples = 0;
  int sample_rate = 0;
  int channels = 0;
  int bits = 0;
  int bit_rate = 0;
};

// ffprobe prints plain `key=value` lines, since `nw=1` leaves out the section headings. The
// duration is asked of the container and the bit rate of the stream, so no key is asked for twice.
Probe FfProbe(const std::filesystem::path& file) {
  std::istringstream lines(LinuxOutput(
      "ffprobe -v error -select_streams a:0 -show_entries "
      "stream=sample_rate,channels,bits_per_sample,bit_rate,duration_ts:format=duration,size "
      "-of default=nw=1 " +
      Quoted(file)));
  std::map<std::string, std::string> values;
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  // A key that was not printed comes out of the map as an empty text and counts as 0, as does
  // "N/A"; std::stod would throw on either.
  const auto number = [&](const std::string& key) {
    const std::string& text = values[key];
    return text.empty() || text == "N/A" ? 0 : std::stod(text);
  };
  return {.seconds = number("duration"),
          .size = static_cast<int64_t>(number("size")),
          .samples = static_cast<int64_t>(number("duration_ts")),
          .sample_rate = static_cast<int>(number("sample_rate")),
          .channels = static_cast<int>(number("channels")),
          .bits = static_cast<int>(number("bits_per_sample")),
          .bit_rate = static_cast<int>(number("bit_rate"))};
}

std::optional<Info> FromExport(const std::filesystem::path& file) {
  Info info;
  const auto receiver = MakeHostObject<StringReceiver>();
  // The temporary stream lives until the whole condition has been evaluated, so it outlasts the
  // call.
  if (!kGetInstantMediaInfo.From(PlayerLibrary())(HostStream::FromFile(file).get(), &info.duration,
                                                  &info.bit_rate, receiver.get(), &info.tracks,
                                                  &info.sample_rate, &info.channels, &info.bits,
                                                  &info.data_offset, &info.data_length)) {
    return std::nullopt;
  }
  info.name = receiver->value;
  return info;
}

// This call has no outputs for the place of the sound, so `data_offset` and `data_length` stay at
// -1 and must not be checked on its result.
std::optional<Info> FromPlayer(ICorePlayer& player, const std::filesystem::path& file) {
  Info info;
  const std::vector<std::byte> bytes = ReadBytes(file);
  const auto receiver = MakeHostObject<StringReceiver>();
  if (!player.GetInstantMediaInfoFromMemory(bytes.data(), std::ssize(bytes), &info.duration,
                                            &info.bit_rate, receiver.get(), &info.tracks,
                                            &info.sample_rate, &info.channels, &info.bits)) {
    return std::nullopt;
  }
  info.name = receiver->value;
  return info;
}

void ExpectAgreement(const Info& info, const Probe& probe, bool mpeg) {
  EXPECT_EQ(info.tracks, 1);
  EXPECT_EQ(info.sample_rate, probe.sample_rate);
  EXPECT_EQ(info.channels, probe.channels);
  // Frames are whole, and ffprobe may take away the encoder's delay; PCM is exact.
  EXPECT_NEAR(info.duration / 1e7, probe.seconds, mpeg ? 0.15 : 0.0005);
  if (mpeg) {
    EXPECT_EQ(info.name, L"mp3");
    // MPEG audio stores no sample width; 16 is the width of the decoded samples.
    EXPECT_EQ(info.bits, 16);
    // Over all frames; ffprobe leaves out the encoder's delay, 5% of a short VBR file.
    EXPECT_NEAR(info.bit_rate, probe.bit_rate, probe.bit_rate * 0.08);
  } else {
    EXPECT_EQ(info.name, L"wav");
    EXPECT_EQ(info.bits, probe.bits);
    // PCM has a fixed rate that must match exactly: 44100 Hz * 2 channels * 16 bits is 1411200
    // bits per second.
    EXPECT_EQ(info.bit_rate, probe.bit_rate);
  }
}

TEST(MediaInfoTest, AgreesWithFfprobe) {
  TestPlayer player(Generation::kFirst);
  // The flag tells ExpectAgreement which tolerances to use, and below it limits the checks of the
  // data chunk to WAVE files.
  std::vector<std::pair<MediaFile, bool>> files;
  for (const MediaFile& file : MpegFiles()) files.emplace_back(file, true);
  for (const MediaFile& file : PcmWaveFiles()) files.emplace_back(file, false);
  for (const auto& [file, mpeg] : files) {
    SCOPED_TRACE(file.name);
    const Probe probe = FfProbe(file.path);
    const std::optional<Info> exported = FromExport(file.path);
    ASSERT_TRUE(exported);
    ExpectAgreement(*exported, probe, mpeg);
    const std::optional<Info> from_player = FromPlayer(*player.first(), file.path);
    ASSERT_TRUE(from_player);
    ExpectAgreement(*from_player, probe, mpeg);
    if (!mpeg) {
      // The sound is the last chunk of these files, with a pad byte after an odd size.
      EXPECT_EQ(exported->data_length, probe.samples * probe.channels * probe.bits / 8);
      // Offset, length and padding must add up to the file's size. A length of 101 has one pad
      // byte behind it, a length of 100 none.
      EXPECT_EQ(exported->data_offset + exported->data_length + exported->data_length % 2,
                probe.size);
    }
  }
}

// Each frame of VBR has its own bit rate; the file's is that of all of them.
TEST(MediaInfoTest, AVbrMp3HasTheBitRateOfAllItsFrames) {
  const std::filesystem::path file = LameVbrNoise();
  // Bits of the whole file over its length in seconds: 24000 bytes in 1.5 s would be 128000 bits
  // per second.
  const double average = std::filesystem::file_size(file) * 8 / FfProbe(file).seconds;
  const std::optional<Info> exported = FromExport(file);
  ASSERT_TRUE(exported);
  EXPECT_NEAR(exported->bit_rate, average, average * 0.02);
  for (const Generation generation : {Generation::kFirst, Generation::kSecond}) {
    SCOPED_TRACE(generation);
    TestPlayer player(generation);
    player.Open(file);
    ASSERT_TRUE(player.WaitFor(Event::kOpened));
    // The player gives its bit rate in thousands of bits per second while the export gives plain
    // bits, so the same file reads 128 here and 128000 there.
    EXPECT_NEAR(player.GetMediaInfo().bit_rate, average / 1000, average / 1000 * 0.02);
  }
}

TEST(MediaInfoTest, AnMp3OfThreeFramesIsMpegAudioEverywhere) {
  const std::filesystem::path file = ThreeFrameMp3();
  const std::optional<Info> exported = FromExport(file);
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->name, L"mp3");
  EXPECT_NEAR(exported->duration / 1e7, FfProbe(file).seconds, 0.001);
  // mpg123 writes 16-bit samples to its output, so 4 bytes make one stereo frame, the unit that
  // tapped.frames() is compared in.
  const size_t decoded = LinuxOutput("mpg123 -q -s " + Quoted(file)).size() / 4;
  for (const Generation generation : {Generation::kFirst, Generation::kSecond}) {
    SCOPED_TRACE(generation);
    TestPlayer player(generation);
    const TappedSound tapped = player.PlayToEnd(file);
    EXPECT_THAT(player.states(), testing::ElementsAre(Event::kOpening, Event::kOpened,
                                                      Event::kPlaying, Event::kEndOfStream));
    // The count must match exactly: in so short a file, a single lost or added MPEG frame would be
    // a large part of the sound.
    EXPECT_EQ(tapped.frames(), decoded);
  }
}

TEST(MediaInfoTest, UnknownDataHasNoInformation) {
  const std::filesystem::path empty = WriteBytes(TempDir() / "empty", {});
  EXPECT_FALSE(FromExport(empty));
  // The name ends in .mp3 but the content holds no MPEG frame, so the extension alone must not be
  // enough.
  const std::filesystem::path text = WriteText(TempDir() / "text.mp3", std::string(5000, 'x'));
  EXPECT_FALSE(FromExport(text));
}

}  // namespace
}  // namespace tarvo::test
