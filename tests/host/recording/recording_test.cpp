// Recordings of the played sound to WAVE, MP3 and M4A, judged by ffprobe and ffmpeg.

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include "host/player/media.h"
#include "support/recording_log.h"
#include "support/small_disk.h"
#include "support/sound.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;

constexpr int64_t kBytesPerSecond = 44100 * 4;

struct Probe {
  std::string format;
  std::string codec;
  double seconds = 0;
};

// What ffprobe reads in the file's container and first stream; throws when it cannot read it.
Probe ProbeFile(const std::filesystem::path& file) {
  const std::string out = LinuxOutput(
      "ffprobe -v error -show_entries format=format_name,duration:stream=codec_name -of "
      "default=nw=1:nk=1 " +
      Quoted(file));
  Probe probe;
  std::istringstream lines(out);
  std::string duration;
  std::getline(lines, probe.codec);
  std::getline(lines, probe.format);
  std::getline(lines, duration);
  probe.seconds = std::stod(duration);
  return probe;
}

bool Readable(const std::filesystem::path& file) {
  return RunLinux("ffprobe -v error " + Quoted(file)).status == 0;
}

struct Type {
  const char* name;
  int type;
  const char* format;
  const char* codec;
};

void PrintTo(const Type& type, std::ostream* out) { *out << type.name; }

constexpr Type kWave = {"wav", kRecordWave, "wav", "pcm_s16le"};
constexpr Type kMp3 = {"mp3", kRecordMp3, "mp3", "mp3"};
constexpr Type kM4a = {"m4a", kRecordM4a, "mov,mp4,m4a,3gp,3g2,mj2", "aac"};

int Start(TestPlayer& player, const std::filesystem::path& file, int64_t limit, RecordingLog* log,
          int type, int id) {
  return player.Call([&](auto& p) { return p.StartRecording(file.c_str(), limit, log, type, id); });
}

void Stop(TestPlayer& player, int id) {
  player.Call([&](auto& p) { return p.StopRecording(id); });
}

class RecordingTest : public testing::TestWithParam<Type> {};
INSTANTIATE_TEST_SUITE_P(, RecordingTest, testing::Values(kWave, kMp3, kM4a),
                         [](const auto& info) { return std::string(info.param.name); });

// Started before the play, a recording holds the whole file, and is complete when its player goes.
TEST_P(RecordingTest, HoldsAllThatPlayed) {
  const Type type = GetParam();
  const std::filesystem::path source = ToneFile("wav", 2);
  const std::filesystem::path file = TempDir() / (std::string("all.") + type.name);
  const auto log = MakeHostObject<RecordingLog>();
  {
    TestPlayer player(Generation::kFirst);
    // Before the open, so that the blocks of the pause before the play are recorded too.
    EXPECT_EQ(Start(player, file, 0, log.get(), type.type, 3), 0);
    player.Open(source);
    ASSERT_TRUE(player.PlayWhenOpened());
    ASSERT_TRUE(player.WaitFor(kEndOfStream));
  }
  const Probe probe = ProbeFile(file);
  EXPECT_EQ(probe.format, type.format);
  EXPECT_EQ(probe.codec, type.codec);
  EXPECT_NEAR(probe.seconds, 2.0, type.type == kRecordWave ? 0.0001 : 0.05);
  if (type.type == kRecordWave) {
    const std::string pcm = LinuxOutput("ffmpeg -v error -i " + Quoted(source) + " -f s16le -");
    const std::vector<std::byte> recorded = ReadBytes(file);
    ASSERT_EQ(recorded.size(), pcm.size() + 44);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), recorded.begin() + 44,
                           [](char a, std::byte b) { return std::byte(a) == b; }));
  } else {
    const Sound sound = Sound::Decode(file);
    EXPECT_NEAR(sound.ToneLevel(1000), kToneAmplitude, 0.03);
    EXPECT_NEAR(sound.Trimmed(0.05).seconds(), 2.0, 0.05);
  }

  const std::vector<RecordingLog::Report> reports = log->reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(std::ranges::none_of(reports, &RecordingLog::Report::end));
  EXPECT_TRUE(std::ranges::all_of(reports, [](const auto& report) { return report.id == 3; }));
  EXPECT_TRUE(std::ranges::is_sorted(reports, {}, &RecordingLog::Report::position));
  EXPECT_EQ(reports.back().position, 2 * kSecond);
}

// A player released in mid-recording leaves a complete file of what it played.
TEST_P(RecordingTest, IsCompleteWhenItsPlayerGoesMidway) {
  const Type type = GetParam();
  const std::filesystem::path file = TempDir() / (std::string("midway.") + type.name);
  const auto log = MakeHostObject<RecordingLog>();
  {
    TestPlayer player(Generation::kSecond);
    player.Open(ToneFile("wav", 120));
    ASSERT_TRUE(player.PlayWhenOpened());
    Start(player, file, 0, log.get(), type.type, 4);
    ASSERT_TRUE(WaitUntil([&] { return log->Position() > kSecond + kSecond / 2; }));
  }
  const int64_t recorded = log->Position();
  const Probe probe = ProbeFile(file);
  EXPECT_EQ(probe.format, type.format);
  EXPECT_EQ(probe.codec, type.codec);
  // A compressed file's length holds the encoder's delay and its last frame's padding.
  EXPECT_NEAR(probe.seconds, static_cast<double>(recorded) / kSecond,
              type.type == kRecordWave ? 0.0001 : 0.08);
  EXPECT_NEAR(Sound::Decode(file).ToneLevel(1000), kToneAmplitude, 0.03);
}

// At its limit the file is complete when the end is reported, and the reports go on.
TEST_P(RecordingTest, EndsAtItsLimit) {
  const Type type = GetParam();
  const std::filesystem::path file = TempDir() / (std::string("limited.") + type.name);
  const auto log = MakeHostObject<RecordingLog>();
  TestPlayer player(Generation::kSecond);
  Start(player, file, kSecond, log.get(), type.type, 5);
  player.Open(ToneFile("wav", 120));
  ASSERT_TRUE(player.PlayWhenOpened());
  ASSERT_TRUE(WaitUntil([&] { return log->Ended(); }));
  const Probe probe = ProbeFile(file);
  EXPECT_EQ(probe.codec, type.codec);
  EXPECT_NEAR(probe.seconds, 1.0, 0.05);
  EXPECT_NEAR(Sound::Decode(file).ToneLevel(1000), kToneAmplitude, 0.03);

  const int64_t ended_at = log->Position();
  ASSERT_TRUE(WaitUntil([&] { return log->Position() > ended_at + kSecond / 4; }));
  const std::vector<RecordingLog::Report> reports = log->reports();
  EXPECT_EQ(std::ranges::count_if(reports, &RecordingLog::Report::end), 1);
  const auto end = std::ranges::find_if(reports, &RecordingLog::Report::end);
  EXPECT_GE(end->position, kSecond);
  EXPECT_LT(end->position, kSecond + kSecond / 10);
  // Nothing more is written after the end.
  Stop(player, 5);
  player.Destroy();
  EXPECT_NEAR(ProbeFile(file).seconds, 1.0, 0.05);
}

// A path that cannot be created records nothing and says so, and leaves other recordings alone.
TEST_P(RecordingTest, AnUnwritablePathRecordsNothingAndSaysSo) {
  const Type type = GetParam();
  const std::filesystem::path missing = TempDir() / "missing" / (std::string("sound.") + type.name);
  const std::filesystem::path folder = TempDir() / (std::string("folder.") + type.name);
  std::filesystem::create_directory(folder);
  const auto bad = MakeHostObject<RecordingLog>();
  const auto good = MakeHostObject<RecordingLog>();
  TestPlayer player(Generation::kFirst);
  player.Open(ToneFile("wav", 120));
  ASSERT_TRUE(player.PlayWhenOpened());
  const std::filesystem::path kept = TempDir() / "kept.wav";
  Start(player, kept, 0, good.get(), kRecordWave, 1);
  Start(player, missing, 0, bad.get(), type.type, 2);
  Start(player, folder, 0, bad.get(), type.type, 3);
  const int64_t before = good->Position();
  ASSERT_TRUE(WaitUntil([&] { return good->Position() > before + kSecond / 2; }));
  player.Destroy();
  // One report each, of the failure, and nothing after it.
  const std::vector<RecordingLog::Report> reports = bad->reports();
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& [report, id] : {std::pair{reports[0], 2}, std::pair{reports[1], 3}}) {
    EXPECT_EQ(report.id, id);
    EXPECT_TRUE(report.failed) << std::hex << report.result;
    EXPECT_EQ(report.position, 0);
  }
  EXPECT_EQ(reports[0].result, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(good->Failed());
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_GT(ProbeFile(kept).seconds, 0.5);
}

TEST(Recordings, AnUnknownFormatRecordsNothingAndSaysSo) {
  const std::filesystem::path file = TempDir() / "sound.ogg";
  const auto log = MakeHostObject<RecordingLog>();
  TestPlayer player(Generation::kSecond);
  Start(player, file, 0, log.get(), 7, 1);
  ASSERT_TRUE(WaitUntil([&] { return !log->reports().empty(); }));
  player.Destroy();
  ASSERT_EQ(log->reports().size(), 1u);
  EXPECT_EQ(log->reports()[0].result, E_INVALIDARG);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Two at once, one of them by a Chinese name, and one replaced by another of the same id.
TEST(Recordings, RunSideBySideAndAreCompleteWhenReplaced) {
  const std::filesystem::path wave = TempDir() / L"录音 一.wav";
  const std::filesystem::path first = TempDir() / L"二.m4a";
  const std::filesystem::path second = TempDir() / L"三.mp3";
  const auto wave_log = MakeHostObject<RecordingLog>();
  const auto log = MakeHostObject<RecordingLog>();
  TestPlayer player(Generation::kSecond);
  player.Open(ToneFile("wav", 120));
  ASSERT_TRUE(player.PlayWhenOpened());
  Start(player, wave, 0, wave_log.get(), kRecordWave, 1);
  Start(player, first, 0, log.get(), kRecordM4a, 2);
  ASSERT_TRUE(WaitUntil([&] { return log->Position() > kSecond; }));
  Start(player, second, 0, log.get(), kRecordMp3, 2);
  // The replaced one is finished on the playback thread.
  ASSERT_TRUE(WaitUntil([&] { return Readable(first); }));
  const Probe replaced = ProbeFile(first);
  EXPECT_EQ(replaced.codec, "aac");
  EXPECT_GT(replaced.seconds, 1.0);
  EXPECT_NEAR(Sound::Decode(first).ToneLevel(1000), kToneAmplitude, 0.03);

  const int64_t at = wave_log->Position();
  ASSERT_TRUE(WaitUntil([&] { return wave_log->Position() > at + kSecond; }));
  Stop(player, 1);
  ASSERT_TRUE(WaitUntil([&] { return Readable(wave) && ProbeFile(wave).seconds > 1.0; }));
  player.Destroy();
  EXPECT_NEAR(ProbeFile(wave).seconds, static_cast<double>(wave_log->Position()) / kSecond, 0.1);
  EXPECT_NEAR(Sound::Decode(wave).ToneLevel(1000), kToneAmplitude, 0.01);
  EXPECT_EQ(ProbeFile(second).codec, "mp3");
  EXPECT_GT(ProbeFile(second).seconds, 1.0);
  EXPECT_NEAR(Sound::Decode(second).ToneLevel(1000), kToneAmplitude, 0.03);
}

// What fitted stays playable, with the right sizes; the reports end at the failed write with one
// that says so.
TEST(Recordings, StopAtAFullDiskAndKeepWhatFitted) {
  const SmallDisk disk("small", 600);
  // MP3 and AAC are so small that each has a disk of its own.
  const SmallDisk mp3_disk("mp3", 48);
  const SmallDisk tiny("tiny", 64);
  const std::filesystem::path wave = disk.folder() / "full.wav";
  const std::filesystem::path mp3 = mp3_disk.folder() / "full.mp3";
  const std::filesystem::path m4a = tiny.folder() / "full.m4a";
  const auto wave_log = MakeHostObject<RecordingLog>();
  const auto mp3_log = MakeHostObject<RecordingLog>();
  const auto m4a_log = MakeHostObject<RecordingLog>();
  {
    TestPlayer player(Generation::kFirst);
    Start(player, wave, 0, wave_log.get(), kRecordWave, 1);
    Start(player, mp3, 0, mp3_log.get(), kRecordMp3, 2);
    Start(player, m4a, 0, m4a_log.get(), kRecordM4a, 3);
    player.Open(ToneFile("wav", 4));
    ASSERT_TRUE(player.PlayWhenOpened());
    ASSERT_TRUE(player.WaitFor(kEndOfStream));
  }
  // Each log ends in the one report of the failure, at the position of the sound before it.
  const auto recorded = [](const RecordingLog& log) {
    const std::vector<RecordingLog::Report> reports = log.reports();
    EXPECT_GE(reports.size(), 2u);
    if (reports.size() < 2) return 0.0;
    EXPECT_EQ(std::ranges::count_if(reports, &RecordingLog::Report::failed), 1);
    EXPECT_EQ(reports.back().result, STG_E_MEDIUMFULL);
    EXPECT_EQ(reports.back().position, reports[reports.size() - 2].position);
    return static_cast<double>(reports.back().position) / kSecond;
  };

  const auto size = static_cast<int64_t>(std::filesystem::file_size(wave));
  EXPECT_LT(size, 4 * kBytesPerSecond);
  EXPECT_GT(size, kBytesPerSecond / 2);
  const std::vector<std::byte> header = ReadBytes(wave);
  const auto u32 = [&](size_t at) {
    return static_cast<int64_t>(std::to_integer<uint32_t>(header[at]) |
                                std::to_integer<uint32_t>(header[at + 1]) << 8 |
                                std::to_integer<uint32_t>(header[at + 2]) << 16 |
                                std::to_integer<uint32_t>(header[at + 3]) << 24);
  };
  EXPECT_EQ(u32(40), size - 44);
  EXPECT_EQ(u32(4), size - 8);
  const Sound sound = Sound::Decode(wave);
  EXPECT_NEAR(sound.seconds(), static_cast<double>(size - 44) / kBytesPerSecond, 0.001);
  EXPECT_NEAR(sound.ToneLevel(1000), kToneAmplitude, 0.01);
  EXPECT_NEAR(recorded(*wave_log), sound.seconds(), 0.001);
  // The reports stopped with the writes, well before the end of the sound.
  EXPECT_LT(wave_log->Position(), 3 * kSecond + kSecond / 2);

  // Theirs stopped too, and what they hold is complete: no broken frame at the end, and the MP3
  // keeps the tag frame that tells its decoder what to trim, so that it gives back no more than
  // was recorded.
  for (const auto& [file, log] : {std::pair{mp3, mp3_log.get()}, std::pair{m4a, m4a_log.get()}}) {
    SCOPED_TRACE(file.filename().string());
    EXPECT_LT(log->Position(), 3 * kSecond + kSecond / 2);
    const double seconds = recorded(*log);
    EXPECT_NEAR(ProbeFile(file).seconds, seconds, 0.1);
    const Sound decoded = Sound::Decode(file);
    EXPECT_NEAR(decoded.ToneLevel(1000), kToneAmplitude, 0.03);
    EXPECT_EQ(LinuxOutput("ffmpeg -v error -i " + Quoted(file) + " -f null - 2>&1"), "");
    if (file == mp3) {
      EXPECT_LE(decoded.frames(), static_cast<size_t>(std::lround(seconds * 44100)));
      EXPECT_GT(decoded.frames(), static_cast<size_t>(std::lround(seconds * 44100)) - 1152);
      const std::string text = ReadText(file).substr(0, 200);
      EXPECT_NE(text.find("Info"), std::string::npos);
    }
  }
}

// The kernel alone in a folder of its own: it plays MP3 and WAVE and records WAVE, and MP3 and M4A
// recordings fail to start, leaving no file.
TEST(WithoutCodecLibrary, PlaysAndRecordsOnlyWave) {
  const std::filesystem::path folder = TempDir() / "kernel";
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(BinDir() / "trplayer.dll", folder / "trplayer.dll");
  // Loaded first, it is the one that the players come from.
  const HMODULE kernel = LoadLibraryW((folder / "trplayer.dll").c_str());
  ASSERT_NE(kernel, nullptr);
  ASSERT_EQ(PlayerLibrary(), kernel);

  const std::filesystem::path wave = TempDir() / "alone.wav";
  const std::filesystem::path mp3 = TempDir() / "alone.mp3";
  const std::filesystem::path m4a = TempDir() / "alone.m4a";
  const auto log = MakeHostObject<RecordingLog>();
  const auto failed = MakeHostObject<RecordingLog>();
  {
    TestPlayer player(Generation::kFirst);
    Start(player, mp3, 0, failed.get(), kRecordMp3, 1);
    Start(player, m4a, 0, failed.get(), kRecordM4a, 2);
    Start(player, wave, 0, log.get(), kRecordWave, 3);
    player.Open(ToneFile("mp3", 2));
    ASSERT_TRUE(player.PlayWhenOpened());
    ASSERT_TRUE(player.WaitFor(kEndOfStream));
    Stop(player, 3);
    const TappedSound played = player.PlayToEnd(ToneFile("wav", 1));
    EXPECT_EQ(played.frames(), 44100u);
    EXPECT_NEAR(played.ToSound().ToneLevel(1000), kToneAmplitude, 0.01);
    EXPECT_EQ(GetModuleHandleW(L"codecs.dll"), nullptr);
  }
  ASSERT_EQ(failed->reports().size(), 2u);
  EXPECT_TRUE(std::ranges::all_of(failed->reports(), &RecordingLog::Report::failed));
  EXPECT_FALSE(std::filesystem::exists(mp3));
  EXPECT_FALSE(std::filesystem::exists(m4a));
  EXPECT_EQ(ProbeFile(wave).codec, "pcm_s16le");
  const Sound sound = Sound::Decode(wave);
  EXPECT_NEAR(sound.Trimmed(0.05).seconds(), 2.0, 0.05);
  EXPECT_NEAR(sound.ToneLevel(1000), kToneAmplitude, 0.03);
}

}  // namespace
}  // namespace tarvo::test
