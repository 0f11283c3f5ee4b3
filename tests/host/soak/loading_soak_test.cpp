// The library loaded, used and freed again and again by one host: each time a player plays a file
// for a moment and goes, and the library leaves with everything that it started.
//
// TRPLAYER_SOAK_LOADS sets the cycles that are measured, after a warm-up of two; on a slow machine
// the default plays one file of each family.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <span>

#include "host/soak/soak_rounds.h"
#include "trplayer/exports.h"

namespace tarvo::test {
namespace {

// As in the playing soak.
constexpr int kSamples = 10;

// The lowest TLS index that is free: it rises when anything keeps one.
DWORD FreeTlsIndex() {
  const DWORD index = TlsAlloc();
  TlsFree(index);
  return index;
}

class FailingSink : public HostObject<IExceptionSink> {
 public:
  void __stdcall OnException(IExceptionRecord* record) override {
    ADD_FAILURE() << "exception 0x" << std::hex
                  << record->GetExceptionPointers()->ExceptionRecord->ExceptionCode;
  }
};

// Each cycle installs a sink of its own, which the library gives back before it goes.
void __stdcall NoSink(IExceptionSink*) {}

// Load, a player of `generation` plays each file to a position past the start, release, free.
void Cycle(Generation generation, std::span<const SoakFile> files) {
  SCOPED_TRACE(testing::Message() << generation);
  const HMODULE library = LoadLibraryW((BinDir() / "trplayer.dll").c_str());
  ASSERT_TRUE(library);
  const auto sink = MakeHostObject<FailingSink>();
  kSetExceptionSink.From(library)(sink.get());
  UseLinkedKernel({kCreateCorePlayer.From(library), kCreatePlayer2.From(library), NoSink});
  {
    TestPlayer player(generation);
    player.CreateVideoWindow(160, 120);
    for (const SoakFile& file : files) {
      SCOPED_TRACE(file.name);
      player.Open(file.path);
      EXPECT_TRUE(player.PlayWhenOpened() && player.WaitForPosition(200 * kMillisecond));
    }
  }
  kClearExceptionSink.From(library)(sink.get());
  EXPECT_EQ(sink->references(), 1u) << "the library keeps the sink";
  ASSERT_TRUE(FreeLibrary(library));
  ASSERT_EQ(GetModuleHandleW(L"trplayer.dll"), nullptr) << "the library stays loaded";
  ASSERT_EQ(GetModuleHandleW(L"codecs.dll"), nullptr) << "the companion library stays loaded";
}

TEST(LoadingSoak, LoadingUsingAndFreeingTheLibraryLeavesTheProcessFlat) {
  const bool short_run = OnSlowMachine() && !std::getenv("TRPLAYER_SOAK_LOADS");
  const std::vector<SoakFile> files = short_run ? FamilyFiles() : SoakFiles();
  // Cycle c plays file c / 2 through generation c % 2, so every file meets both.
  const auto cycle = [&](int number) {
    SCOPED_TRACE(testing::Message() << "cycle " << number);
    Cycle(number % 2 == 0 ? Generation::kFirst : Generation::kSecond,
          std::span(files).subspan((number / 2) % files.size(), 1));
  };
  const int cycles = RoundsFromEnvironment("TRPLAYER_SOAK_LOADS", short_run ? 4 : 12);

  // What the process keeps once everything has played once: the system's codecs, its video
  // renderer and their caches.
  for (const Generation generation : {Generation::kFirst, Generation::kSecond}) {
    ASSERT_NO_FATAL_FAILURE(Cycle(generation, files));
  }
  // Each cycle builds one graph, and lists the audio renderers afresh for the library's new
  // device list; the system keeps handles of both.
  std::map<std::string, int> platform;
  AddTimes(platform, PlatformHandlesPerGraph(), cycles);
  AddTimes(platform, PlatformHandlesPerDeviceListing(), cycles);
  FigureTrend trend;
  const ProcessFigures warm = MeasureProcess();
  trend.Add(0, warm);
  const DWORD tls = FreeTlsIndex();
  const int every = std::max(1, cycles / (short_run ? 2 : kSamples));
  for (int number = 1; number <= cycles; ++number) {
    ASSERT_NO_FATAL_FAILURE(cycle(number));
    ASSERT_EQ(FreeTlsIndex(), tls) << "a TLS index is kept, cycle " << number;
    if (number % every == 0 && number < cycles) trend.Add(number, MeasureProcess());
  }
  trend.Add(cycles, MeasureSettled(warm.threads));

  std::cout << cycles << " cycles of loading, playing and freeing:\n";
  ExpectFlat(
      trend,
      {.bytes_per_round = 4096, .bytes_once = 512 << 10, .handles_once = 2, .threads_once = 0},
      platform);
}

}  // namespace
}  // namespace tarvo::test
