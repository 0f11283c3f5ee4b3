// Many rounds of what a host that scans a music library does: the offline decoder opens a file,
// reads it to its end, seeks three times and is released. What the rounds take they must give
// back, also through the companion library, which is loaded and freed with the graphs.
//
// TRPLAYER_SOAK_DECODER_ROUNDS sets the rounds that are measured for each file, after a warm-up.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>

#include "host/soak/soak_rounds.h"
#include "support/test_player.h"
#include "trplayer/decoder_ex.h"
#include "trplayer/exports.h"

namespace tarvo::test {
namespace {

constexpr int kSamples = 8;
constexpr int kWarmUpRounds = 10;
constexpr int kTakes = 3;

// Reads until a read comes back short, and gives the bytes read.
int64_t ReadToEnd(IDecoderEx& decoder) {
  std::string buffer(1 << 16, '\0');
  int64_t total = 0;
  for (;;) {
    const int32_t read = decoder.Read(buffer.data(), std::ssize(buffer));
    if (read < 0) {
      ADD_FAILURE() << "read failed after " << total << " bytes";
      return total;
    }
    total += read;
    if (read < std::ssize(buffer)) return total;
  }
}

void DecodeRound(const SoakFile& file) {
  base::ComPtr<IDecoderEx> decoder;
  ASSERT_EQ(kCreateDecoderEx.From(PlayerLibrary())(&decoder), S_OK);
  ASSERT_TRUE(decoder->Open(file.path.c_str())) << file.name;
  ASSERT_GT(ReadToEnd(*decoder), 0) << file.name;
  char some[4096];
  for (const double seconds : {1.0, 0.5, 2.0}) {
    ASSERT_TRUE(decoder->Seek(static_cast<int64_t>(seconds * kSecond)));
    ASSERT_GT(decoder->Read(some, sizeof(some)), 0) << file.name << " after a seek to " << seconds;
  }
}

class DecodingSoak : public testing::TestWithParam<std::string> {};

TEST_P(DecodingSoak, RoundsOfOpenReadSeekAndReleaseLeaveTheProcessFlat) {
  std::vector<SoakFile> files = SoakFiles();
  const auto found = std::ranges::find(files, GetParam(), &SoakFile::name);
  ASSERT_NE(found, files.end());
  const SoakFile file = *found;

  for (int round = 0; round < kWarmUpRounds; ++round) ASSERT_NO_FATAL_FAILURE(DecodeRound(file));
  // A leak of 20 KiB a round shows in this many against the allowance below; a slow machine, which
  // takes a second or more for each round, sees only those of 100 KiB or more.
  const int rounds =
      RoundsFromEnvironment("TRPLAYER_SOAK_DECODER_ROUNDS", OnSlowMachine() ? 40 : 300);
  std::map<std::string, int> platform;
  AddTimes(platform, PlatformHandlesPerGraph(), rounds);

  // The process's private bytes go up and down by 3 MB between rounds, now and then for many in a
  // row, with nothing of the library's loaded; so each sample is the lowest of kTakes in a row, a
  // round apart, and the allowance once covers the step.
  int round = 0;
  const auto sample = [&] {
    ProcessFigures lowest = MeasureProcess();
    for (int take = 1; take < kTakes && round < rounds; ++take) {
      DecodeRound(file);
      ++round;
      const ProcessFigures figures = MeasureProcess();
      if (figures.private_bytes < lowest.private_bytes) lowest = figures;
    }
    return lowest;
  };
  FigureTrend trend;
  const ProcessFigures warm = sample();
  trend.Add(round, warm);
  const int every = std::max(kTakes, rounds / kSamples);
  // The last sample takes the last rounds.
  const int last_start = rounds - (kTakes - 1);
  while (round < last_start) {
    ASSERT_NO_FATAL_FAILURE(DecodeRound(file));
    ++round;
    if (round % every == 0 && round + (kTakes - 1) < last_start) {
      const ProcessFigures figures = sample();
      trend.Add(round, figures);
    }
  }
  std::ignore = WaitUntil([&] { return ThreadCount() <= warm.threads; });
  const ProcessFigures last = sample();
  trend.Add(round, last);

  std::cout << rounds << " rounds of " << file.name << ":\n";
  ExpectFlat(trend,
             {.bytes_per_round = 1024, .bytes_once = 4 << 20, .handles_once = 4, .threads_once = 0},
             platform);
}

INSTANTIATE_TEST_SUITE_P(CompanionLibraryFormats, DecodingSoak,
                         testing::Values("tone.flac", "aac.m4a", "tone.ogg"), [](const auto& info) {
                           std::string name = info.param;
                           std::ranges::replace_if(
                               name,
                               [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                               '_');
                           return name;
                         });

}  // namespace
}  // namespace tarvo::test
