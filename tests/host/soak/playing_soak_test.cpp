// Many rounds of what a host does all day: open, play, seek and stop, over every format and both
// player generations, in one process. What the rounds take they must give back.
//
// TRPLAYER_SOAK_ROUNDS sets the rounds that are measured (after a warm-up of one pass over the
// formats); the default keeps the run short, and on a slow machine plays one file of each family.
// TRPLAYER_SOAK_FILES picks the files by name (soak_media.cpp), comma-separated.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "host/soak/soak_rounds.h"

namespace tarvo::test {
namespace {

// Samples of the figures in a run, besides the first and the last; a slow machine takes a few
// seconds to count the handles, and takes two.
constexpr int kSamples = 12;

TEST(PlayingSoak, RoundsOfOpenPlaySeekAndStopOverEveryFormatLeaveTheProcessFlat) {
  const bool short_run = OnSlowMachine() && !std::getenv("TRPLAYER_SOAK_ROUNDS");
  const std::vector<SoakFile> files =
      ChosenFiles(short_run && !std::getenv("TRPLAYER_SOAK_FILES") ? FamilyFiles() : SoakFiles());
  TestPlayer players[] = {TestPlayer(Generation::kFirst), TestPlayer(Generation::kSecond)};
  for (TestPlayer& player : players) player.CreateVideoWindow(160, 120);
  // Round r plays file r / 2 through generation r % 2, so every file meets both.
  const int pass = static_cast<int>(files.size()) * 2;
  const auto play = [&](int round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    PlayRound(players[round % 2], files[(round / 2) % files.size()]);
  };
  const int rounds = RoundsFromEnvironment("TRPLAYER_SOAK_ROUNDS", short_run ? pass : 2 * pass);

  // What the process keeps once everything has played once: codecs loaded, caches filled.
  for (int round = 0; round < pass; ++round) ASSERT_NO_FATAL_FAILURE(play(round));
  // Each round builds one graph, and the system's graph manager keeps a handle of each.
  std::map<std::string, int> platform;
  AddTimes(platform, PlatformHandlesPerGraph(), rounds);
  // And it plays through the system's DirectSound renderer.
  const double platform_heap_bytes = PlatformHeapBytesPerPlayback();

  FigureTrend trend;
  const ProcessFigures warm = MeasureProcess();
  trend.Add(0, warm);
  const int every = std::max(1, rounds / (short_run ? 2 : kSamples));
  for (int round = 1; round <= rounds; ++round) {
    ASSERT_NO_FATAL_FAILURE(play(pass + round - 1));
    if (round % every == 0 && round < rounds) trend.Add(round, MeasureProcess());
  }
  trend.Add(rounds, MeasureSettled(warm.threads));

  std::cout << rounds << " rounds over " << files.size() << " files:\n";
  // A leak of a buffer, an object or a handle in each round breaks the bound. The allowances once
  // are for the heap's own steps, and for the few handles that turn up now and then in a long run
  // without following the rounds (up to three events and two semaphores in 1,000 rounds). The
  // blocks in the heaps may grow by what the system's graph and renderer keep, and once by the
  // samples that the trend keeps and by what fills once (on x86 now and then one step of 73 KiB, in
  // the runs where two semaphores of the system's turn up too). What lies outside the heaps is
  // judged by the bytes.
  ExpectFlat(trend,
             {.bytes_per_round = 4096,
              .bytes_once = 2 << 20,
              .handles_once = 8,
              .threads_once = 0,
              .heap_bytes_per_round = platform_heap_bytes,
              .heap_bytes_once = 256 << 10},
             platform);
}

}  // namespace
}  // namespace tarvo::test
