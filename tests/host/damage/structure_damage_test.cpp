// Structural damage through the library's exports: in a valid file of every format that the
// kernel or the companion library reads, one size, count, lacing, format field, codec private
// field or tag is given a hostile value, or a chunk, element, box or page is dropped, repeated or
// cut off. Each case goes through quick media information and the offline decoder, and every
// eighth through a player that opens, plays, seeks and stops, each generation in turn. A crash, a
// report to the exception sink, a hang (the watchdog) or runaway memory fails it, with the seed
// that repeats it.
//
// TRPLAYER_DAMAGE_ROUNDS sets the number of cases (a short run by default), TRPLAYER_DAMAGE_SEED
// the first seed, TRPLAYER_DAMAGE_PROCESSES the number of tests that share the cases, which `-j`
// runs side by side.

#include <gmock/gmock.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "host/damage/damage_support.h"
#include "host/damage/structure.h"
#include "support/dsd/dsd_audio.h"
#include "support/dsd/sacd_image.h"
#include "support/rig.h"
#include "support/test_player.h"
#include "trplayer/exports.h"

namespace tarvo::test {
namespace {

struct Format {
  std::string name;
  std::string extension;
  Layout layout;
  std::function<std::filesystem::path()> make;
  bool video = false;
};

std::function<std::filesystem::path()> Ffmpeg(
    const std::string& file, const std::string& options,
    const std::string& input = "-f lavfi -i sine=440:d=0.5") {
  return [=] {
    return Fixture("structure-" + file, "ffmpeg -v error " + input + " " + options + " $OUT");
  };
}

std::function<std::filesystem::path()> Sox(const std::string& file, const std::string& options) {
  return [=] {
    return Fixture("structure-" + file, "sox -n " + options + " $OUT synth 0.5 sine 440 gain -3");
  };
}

std::vector<std::byte> Dsd(bool dsf) {
  const DsdAudio audio = ModulateTone(kDsd64, 2, 0.2, 1000, 0.5);
  return dsf ? MakeDsf(audio, true) : MakeDsdiff(audio);
}

std::function<std::filesystem::path()> Written(const std::string& file, bool dsf) {
  return [=] { return WriteBytes(TempDir() / ("structure-" + file), Dsd(dsf)); };
}

std::function<std::filesystem::path()> SacdImage(const std::string& file, bool dst) {
  return [=] {
    const SacdImageSpec spec{
        .album_title = "Damage",
        .areas = {{.dst = dst,
                   .tracks = {{ModulateTone(kDsd64, 2, 0.2, 1000, 0.5), "One"},
                              {ModulateTone(kDsd64, 2, 0.2, 500, 0.5), "Two"}}}}};
    return WriteBytes(TempDir() / ("structure-" + file), MakeSacdImage(spec));
  };
}

const std::string kVideo = "-f lavfi -i color=c=red:s=64x48:r=25:d=0.5 -f lavfi -i sine=440:d=0.5";

const std::vector<Format>& AllFormats() {
  static const std::vector<Format> formats = {
      {"pcm16", "wav", Layout::kRiff, Sox("pcm16.wav", "-r 44100 -c 2 -b 16")},
      {"pcm8", "wav", Layout::kRiff, Sox("pcm8.wav", "-r 22050 -c 1 -b 8")},
      {"pcm24", "wav", Layout::kRiff, Sox("pcm24.wav", "-r 48000 -c 2 -b 24")},
      {"float", "wav", Layout::kRiff, Ffmpeg("float.wav", "-c:a pcm_f32le")},
      {"extensible", "wav", Layout::kRiff,
       Ffmpeg("extensible.wav", "-c:a pcm_s16le -rf64 never -write_peak off",
              "-f lavfi -i sine=440:d=0.5 -af 'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0'")},
      {"alaw", "wav", Layout::kRiff, Ffmpeg("alaw.wav", "-ar 8000 -c:a pcm_alaw")},
      {"adpcm-ms", "wav", Layout::kRiff, Ffmpeg("adpcm-ms.wav", "-c:a adpcm_ms")},
      {"adpcm-ima", "wav", Layout::kRiff, Ffmpeg("adpcm-ima.wav", "-c:a adpcm_ima_wav")},
      {"gsm", "wav", Layout::kRiff, Ffmpeg("gsm.wav", "-ar 8000 -ac 1 -c:a libgsm_ms")},
      {"mp3-cbr", "mp3", Layout::kMpegAudio,
       Ffmpeg("cbr.mp3",
              "-c:a libmp3lame -b:a 64k -id3v2_version 3 -write_id3v1 1 -metadata title=damage "
              "-metadata artist=someone")},
      {"mp3-vbr", "mp3", Layout::kMpegAudio,
       Ffmpeg("vbr.mp3", "-ar 22050 -c:a libmp3lame -q:a 5 -id3v2_version 4 -metadata album=x")},
      {"mp2", "mp3", Layout::kMpegAudio, Ffmpeg("layer2.mp2", "-c:a mp2 -f mp2")},
      {"vorbis", "mka", Layout::kEbml,
       Ffmpeg("vorbis.mka", "-ac 2 -c:a libvorbis -cues_to_front 1 -metadata title=damage")},
      {"flac-mka", "mka", Layout::kEbml, Ffmpeg("flac.mka", "-c:a flac -cues_to_front 1")},
      // As mkvmerge writes it: the Vorbis laced, the Cues after the clusters.
      {"vorbis-mkvmerge", "mka", Layout::kEbml,
       [] {
         return Fixture("structure-mkvmerge.mka",
                        "ffmpeg -v error -f lavfi -i sine=440:d=0.5 -ac 2 -c:a libvorbis $OUT.ogg "
                        "&& mkvmerge -q -o $OUT $OUT.ogg");
       }},
      {"h264", "mkv", Layout::kEbml,
       Ffmpeg("h264.mkv", "-c:v libx264 -pix_fmt yuv420p -g 5 -c:a libvorbis -cues_to_front 1",
              kVideo),
       true},
      {"flac", "flac", Layout::kFlac, Ffmpeg("tone.flac", "-c:a flac -metadata title=damage")},
      {"ogg", "ogg", Layout::kOgg, Ffmpeg("tone.ogg", "-c:a libvorbis -metadata title=damage")},
      {"ogg-flac", "ogg", Layout::kOgg, Ffmpeg("flac.ogg", "-c:a flac")},
      {"aac-m4a", "m4a", Layout::kMp4, Ffmpeg("aac.m4a", "-c:a aac -b:a 64k -metadata title=x")},
      {"alac", "m4a", Layout::kMp4, Ffmpeg("alac.m4a", "-c:a alac")},
      {"wma", "wma", Layout::kAsf, Ffmpeg("tone.wma", "-c:a wmav2 -b:a 64k -metadata title=x")},
      {"ac3", "ac3", Layout::kFrames, Ffmpeg("tone.ac3", "-c:a ac3 -b:a 96k")},
      {"adts", "aac", Layout::kFrames, Ffmpeg("tone.aac", "-c:a aac -b:a 64k")},
      {"aiff", "aiff", Layout::kIff, Ffmpeg("tone.aiff", "-c:a pcm_s16be")},
      {"rm", "rm", Layout::kIff, Ffmpeg("tone.rm", "-c:a ac3 -b:a 96k")},
      {"dsf", "dsf", Layout::kDsf, Written("tone.dsf", true)},
      {"dsdiff", "dff", Layout::kDsdiff, Written("tone.dff", false)},
      {"sacd", "iso", Layout::kSacd, SacdImage("plain.iso", false)},
      {"sacd-dst", "iso", Layout::kSacd, SacdImage("dst.iso", true)},
      {"dts", "dts", Layout::kFrames, Ffmpeg("tone.dts", "-ac 2 -c:a dca -strict -2")},
      {"eac3", "eac3", Layout::kFrames, Ffmpeg("tone.eac3", "-c:a eac3 -b:a 96k")},
  };
  return formats;
}

// The formats of a campaign: TRPLAYER_DAMAGE_FORMATS names a few, separated by commas, for a run
// that hunts in them; all by default.
const std::vector<Format>& Formats() {
  static const std::vector<Format> chosen = [] {
    const char* names = std::getenv("TRPLAYER_DAMAGE_FORMATS");
    if (!names || !*names) return AllFormats();
    std::vector<Format> some;
    const std::string list = std::string(",") + names + ",";
    for (const Format& format : AllFormats()) {
      if (list.find("," + format.name + ",") != std::string::npos) some.push_back(format);
    }
    return some;
  }();
  return chosen;
}

const Format& FormatNamed(std::string_view name) {
  return *std::ranges::find(AllFormats(), name, &Format::name);
}

// The `occurrence`-th field of this name and width, in the file as it now is.
struct Change {
  std::string field;
  int width;
  uint64_t value;
  int occurrence = 0;
};

void Apply(const Format& format, std::string& bytes, const Change& change) {
  const Structure structure = ParseStructure(format.layout, bytes);
  int seen = 0;
  for (const Field& field : structure.fields) {
    if (field.name == change.field && field.width == change.width && seen++ == change.occurrence) {
      WriteField(bytes, field, change.value);
      RepairChecksums(format.layout, bytes);
      return;
    }
  }
  ADD_FAILURE() << format.name << " has no field " << change.field;
}

enum class Outcome { kRefused, kPlays };

struct DamagedFile {
  std::string format;
  std::vector<Change> changes;  // In turn: a change may make a field that the next one sets.
  Outcome player;
  Outcome decoder;
};

std::vector<DamagedFile> DamagedFiles() {
  std::vector<DamagedFile> files = {
      // Fixed-size lacing of 256 frames, which libmatroska never finishes undoing: the block is
      // lost, the rest plays.
      {"vorbis",
       {{"block flags", 1, 0x84, 3}, {"lace count", 1, 255}},
       Outcome::kPlays,
       Outcome::kPlays},
      // A Vorbis comment header whose type and signature are gone: the tags are lost, and the
      // sound plays as ffmpeg plays it, through the kernel's splitter and through the library's.
      {"vorbis", {{"vorbis comment+0", 4, 0xFFFFFFFF}}, Outcome::kPlays, Outcome::kPlays},
      {"vorbis-mkvmerge", {{"vorbis comment+0", 4, 0xFFFFFFFF}}, Outcome::kPlays, Outcome::kPlays},
      // Microsoft ADPCM that claims no samples in a block, which its codec divides by.
      {"adpcm-ms", {{"fmt +18", 2, 0}}, Outcome::kRefused, Outcome::kRefused},
  };
  // A picture height that the stream does not have: scaled to what the file declares.
  for (const uint64_t height : {1, 47, 49, 80, 96, 105, 127, 255}) {
    files.push_back({"h264", {{"BA", 1, height}}, Outcome::kPlays, Outcome::kPlays});
  }
  // Sample widths that no renderer takes; the offline decoder hands them on as they are.
  for (const uint64_t bits : {48, 56, 64, 128, 1024}) {
    files.push_back({"pcm16", {{"fmt +14", 2, bits}}, Outcome::kRefused, Outcome::kPlays});
  }
  // A rate that no device plays, whose arithmetic overflows 32 bits.
  for (const char* adpcm : {"adpcm-ms", "adpcm-ima"}) {
    files.push_back({adpcm, {{"fmt +4", 4, 0x7FFFFFFF}}, Outcome::kRefused, Outcome::kRefused});
  }
  return files;
}

std::string NameOf(const DamagedFile& damaged) {
  std::string name = damaged.format;
  for (const Change& change : damaged.changes) {
    name += "_" + change.field + "_" + std::to_string(change.value);
  }
  std::ranges::replace_if(
      name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

class KnownDamageTest : public testing::TestWithParam<DamagedFile> {};

// The file gives an error or plays, in both players and the offline decoder; the valid file then
// plays in the same player.
TEST_P(KnownDamageTest, EndsInAnErrorOrInSound) {
  const DamagedFile& damaged = GetParam();
  const Format& format = FormatNamed(damaged.format);
  const std::filesystem::path valid = format.make();
  std::string bytes = ReadString(valid);
  for (const Change& change : damaged.changes) Apply(format, bytes, change);
  ASSERT_NE(bytes, ReadString(valid));
  const std::filesystem::path file = TempDir() / ("damaged." + format.extension);
  WriteString(file, bytes);

  Watchdog watchdog;
  watchdog.Arm("quick information");
  ProbeQuickly(bytes);
  watchdog.Arm("offline decoder");
  bool opened = false;
  DecodeThroughout(file, &opened);
  EXPECT_EQ(opened, damaged.decoder == Outcome::kPlays) << "offline decoder";
  for (const Generation generation : {Generation::kFirst, Generation::kSecond}) {
    SCOPED_TRACE(testing::Message() << generation);
    std::optional<TestPlayer> player(generation);
    player->CreateVideoWindow(160, 120);
    watchdog.Arm("player");
    PlayBriefly(*player, file, &opened);
    EXPECT_EQ(opened, damaged.player == Outcome::kPlays) << "player";
    watchdog.Arm("the valid file after it");
    PlayBriefly(*player, valid, &opened);
    EXPECT_TRUE(opened) << "the valid file after it";
    watchdog.Arm("releasing the player");
    player.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Files, KnownDamageTest, testing::ValuesIn(DamagedFiles()),
                         [](const auto& info) { return NameOf(info.param); });

// A WMA file that claims no bits per sample, opened and released over and over in the offline
// decoder: its release raced with the decoder's thread once.
TEST(WmaReleaseTest, ReleasingTheDecoderOfAWmaWithoutSampleWidthNeverFaults) {
  const Format& format = FormatNamed("wma");
  std::string bytes = ReadString(format.make());
  // The WAVEFORMATEX of the stream: Windows Media Audio 2, one channel at 44,100 Hz.
  const size_t at = bytes.find(std::string("\x61\x01\x01\x00\x44\xAC\x00\x00", 8));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 14] = bytes[at + 15] = 0;
  const std::filesystem::path file = TempDir() / "no-width.wma";
  WriteString(file, bytes);
  Watchdog watchdog;
  const int rounds = EnvironmentNumber("TRPLAYER_DAMAGE_ROUNDS", 40);
  int opened = 0;
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    watchdog.Arm("round " + std::to_string(round));
    ReportFaultsAs("releasing the decoder, round " + std::to_string(round));
    base::ComPtr<IDecoderEx> decoder;
    ASSERT_EQ(kCreateDecoderEx.From(PlayerLibrary())(&decoder), S_OK);
    if (!decoder->Open(file.c_str())) continue;
    ++opened;
    if (round % 2) {
      char buffer[4096];
      std::ignore = decoder->Read(buffer, sizeof(buffer));
    }
  }
  std::cout << opened << " of " << rounds << " rounds opened\n";
}

class StructureDamageTest : public testing::TestWithParam<int> {};

TEST_P(StructureDamageTest, DamagedStructuresOfEveryFormatEndInAnErrorOrInSound) {
  const int processes = std::max(EnvironmentNumber("TRPLAYER_DAMAGE_PROCESSES", 1), 1);
  const int rounds = EnvironmentNumber("TRPLAYER_DAMAGE_ROUNDS", 2 * std::ssize(Formats()));
  const int first_seed = EnvironmentNumber("TRPLAYER_DAMAGE_SEED", 1);
  std::vector<std::string> valid;
  for (const Format& format : Formats()) valid.push_back(ReadString(format.make()));

  Watchdog watchdog;
  std::optional<TestPlayer> players[2];
  int cases = 0, played = 0;
  const size_t baseline = PrivateBytes();
  // The cases of this process: every `processes`-th seed, from the first seed on.
  for (int seed = first_seed + GetParam(); seed < first_seed + rounds; seed += processes) {
    std::mt19937 random(static_cast<uint32_t>(seed));
    // Each format in turn, so that a short run meets them all.
    const size_t index = static_cast<size_t>(seed) % Formats().size();
    const Format& format = Formats()[index];
    std::string what = "seed " + std::to_string(seed) + ": " + format.name + ",";
    const std::string bytes = DamageStructure(format.layout, valid[index], random, what);
    SCOPED_TRACE(what);
    watchdog.Arm(what);
    ReportFaultsAs(what);
    const std::filesystem::path file = TempDir() / ("case." + format.extension);
    WriteString(file, bytes);

    ProbeQuickly(bytes);
    DecodeThroughout(file);
    if (seed / static_cast<int>(Formats().size()) % 8 == 0) {
      // The first generation opens the path, the second a stream of the host's. Each player is
      // released now and then, which must also come to its end.
      std::optional<TestPlayer>& player = players[played % 2];
      if (played % 16 < 2) player.reset();
      if (!player) {
        player.emplace(played % 2 ? Generation::kSecond : Generation::kFirst);
        player->CreateVideoWindow(160, 120);
      }
      ++played;
      PlayBriefly(*player, file);
    }
    ++cases;

    ASSERT_LT(PrivateBytes(), baseline + (512u << 20)) << "memory ran away";
    if (HasFailure()) break;
  }
  watchdog.Arm("releasing the players");
  for (auto& player : players) player.reset();
  std::cout << cases << " cases, " << played << " of them played, seeds " << first_seed << " to "
            << first_seed + rounds - 1 << " every " << processes << " from "
            << first_seed + GetParam() << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Processes, StructureDamageTest,
    testing::Range(0, std::max(EnvironmentNumber("TRPLAYER_DAMAGE_PROCESSES", 1), 1)));

}  // namespace
}  // namespace tarvo::test
