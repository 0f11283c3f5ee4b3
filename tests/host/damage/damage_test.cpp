// Damaged media through the library's exports: valid files of every format, truncated, bit-flipped
// and given extreme length fields, then opened, read and sought by the offline decoder, by quick
// media information and by a player. A crash, a report to the exception sink (the test's sink fails
// the test), a hang or runaway memory fails it, with the seed of the case that did it.
//
// TRPLAYER_DAMAGE_ROUNDS sets the number of cases (a short run by default), TRPLAYER_DAMAGE_SEED
// the first seed; a failure names the seed that repeats it.

#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "host/damage/damage_support.h"
#include "support/host_objects.h"
#include "support/rig.h"
#include "support/test_player.h"
#include "trplayer/exports.h"

namespace tarvo::test {
namespace {

struct Format {
  const char* name;
  const char* extension;
  const char* command;  // Makes the valid file.
};

// Each is short, so that a case spends its time on the damage and not on the sound.
const Format kFormats[] = {
    {"wav16", "wav", "ffmpeg -v error -f lavfi -i sine=440:d=0.5 -ac 2 $OUT"},
    {"wav24", "wav", "ffmpeg -v error -f lavfi -i sine=440:d=0.5 -c:a pcm_s24le $OUT"},
    {"wavfloat", "wav", "ffmpeg -v error -f lavfi -i sine=440:d=0.5 -c:a pcm_f32le $OUT"},
    {"adpcm", "wav", "ffmpeg -v error -f lavfi -i sine=440:d=0.5 -c:a adpcm_ms $OUT"},
    {"mp3", "mp3",
     "ffmpeg -v error -f lavfi -i sine=440:d=0.5 -c:a libmp3lame -b:a 64k -id3v2_version 3 "
     "-metadata title=damage $OUT"},
    {"mp2", "mp3", "ffmpeg -v error -f lavfi -i sine=440:d=0.5 -c:a mp2 -f mp2 $OUT"},
    {"vorbis", "mka",
     "ffmpeg -v error -f lavfi -i sine=440:d=0.5 -ac 2 -c:a libvorbis -cues_to_front 1 $OUT"},
    {"vorbis51", "mka",
     "ffmpeg -v error -f lavfi -i sine=440:d=0.5 -af 'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' "
     "-c:a libvorbis -cues_to_front 1 $OUT"},
};

// One of three kinds of damage, each sometimes several times over.
std::string Damage(std::string bytes, std::mt19937& random, std::string& what) {
  auto offset = [&](size_t size) {
    // Headers hold most of the fields that matter, so the front is hit more often.
    const size_t front = std::min<size_t>(size, 512);
    return random() % 2 ? random() % front : random() % size;
  };
  const int rounds = 1 + static_cast<int>(random() % 3);
  for (int round = 0; round < rounds && !bytes.empty(); ++round) {
    switch (random() % 3) {
      case 0: {
        const size_t length = random() % bytes.size();
        bytes.resize(length);
        what += " cut at " + std::to_string(length);
        break;
      }
      case 1: {
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i) {
          const size_t at = offset(bytes.size());
          bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
        }
        what += " " + std::to_string(flips) + " bits flipped";
        break;
      }
      default: {
        static const uint32_t kExtremes[] = {
            0, 1, 0x7F, 0xFF, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x01000000};
        const uint32_t value = kExtremes[random() % std::size(kExtremes)];
        const size_t at = offset(bytes.size());
        const size_t width = std::min<size_t>(bytes.size() - at, 1 + random() % 8);
        for (size_t i = 0; i < width; ++i) {
          // Both byte orders: containers of either kind are in the table.
          const int shift = static_cast<int>(random() % 2 ? i : width - 1 - i) % 4 * 8;
          bytes[at + i] = static_cast<char>(value >> shift);
        }
        what += " length field at " + std::to_string(at);
        break;
      }
    }
  }
  return bytes;
}

// A WAVE header of 16-bit PCM with the given rate and channels, and a second of silence.
std::string WaveWith(uint32_t rate, uint16_t channels) {
  std::string bytes = std::string("RIFF") + std::string(4, '\0') + "WAVEfmt ";
  auto put = [&](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i));
  };
  const uint32_t data = 176400;
  put(16, 4);
  put(1, 2);
  put(channels, 2);
  put(rate, 4);
  put(rate * channels * 2, 4);
  put(channels * 2, 2);
  put(16, 2);
  bytes += "data";
  put(data, 4);
  bytes += std::string(data, '\0');
  const uint32_t riff = static_cast<uint32_t>(bytes.size() - 8);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(riff >> (8 * i));
  return bytes;
}

// Rates that no sound device takes are refused before they reach one; the rest play.
TEST(DamageTest, ExtremeRatesAndChannelCountsEndInAnErrorOrInSound) {
  struct Case {
    uint32_t rate;
    uint16_t channels;
  };
  const Case cases[] = {{1, 2},          {99, 1},    {8'000'000, 1}, {44100 * 200, 2},
                        {0x7FFFFFFF, 1}, {44100, 0}, {44100, 255},   {192000, 2}};
  TestPlayer player(Generation::kSecond);
  for (const Case& each : cases) {
    SCOPED_TRACE(testing::Message() << each.rate << " Hz, " << each.channels << " channels");
    const std::filesystem::path file = TempDir() / "extreme.wav";
    WriteString(file, WaveWith(each.rate, each.channels));
    PlayBriefly(player, file);
    DecodeThroughout(file);
  }
}

TEST(DamageTest, DamagedFilesOfEveryFormatEndInAnErrorOrInSound) {
  const int rounds = EnvironmentNumber("TRPLAYER_DAMAGE_ROUNDS", 120);
  const int first_seed = EnvironmentNumber("TRPLAYER_DAMAGE_SEED", 1);
  std::vector<std::string> valid;
  for (const Format& format : kFormats) {
    valid.push_back(ReadString(
        Fixture(std::string("damage-") + format.name + "." + format.extension, format.command)));
  }
  Watchdog watchdog;
  TestPlayer player(Generation::kSecond);
  const size_t baseline = PrivateBytes();
  for (int round = 0; round < rounds; ++round) {
    const int seed = first_seed + round;
    std::mt19937 random(static_cast<uint32_t>(seed));
    const size_t index = random() % std::size(kFormats);
    std::string what = "seed " + std::to_string(seed) + ": " + kFormats[index].name + ",";
    const std::string bytes = Damage(valid[index], random, what);
    SCOPED_TRACE(what);
    watchdog.Arm(what);
    ReportFaultsAs(what);
    const std::filesystem::path file =
        TempDir() / (std::string("case.") + kFormats[index].extension);
    WriteString(file, bytes);

    ProbeQuickly(bytes);
    DecodeThroughout(file);
    // A player costs a graph and real time; every eighth case goes through one.
    if (seed % 8 == 0) PlayBriefly(player, file);

    const size_t used = PrivateBytes();
    ASSERT_LT(used, baseline + (512u << 20)) << "memory ran away";
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace tarvo::test
