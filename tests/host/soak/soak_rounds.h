// What the soak programs share: their round counts, one round of playing, the platform's own
// leftovers and the judgement of a run.
#pragma once

#include <map>
#include <string>

#include "host/soak/process_figures.h"
#include "host/soak/soak_media.h"
#include "support/test_player.h"

namespace tarvo::test {

// The whole number in the environment variable, or `fallback` when it is not set.
int RoundsFromEnvironment(const char* variable, int fallback);

// Open, "opened", play, "playing", a seek, the position after it and sound through the tap, stop
// and "stopped".
void PlayRound(TestPlayer& player, const SoakFile& file);

// What the system's own objects leave behind, made and released without the kernel, by handle
// type; each prints the evidence. Under Wine 8 every filter graph manager keeps an unnamed event
// for good (not the one that IMediaEvent::GetEventHandle gives), and every listing of the audio
// renderers through the system device enumerator keeps two registry keys and one for each device.
std::map<std::string, int> PlatformHandlesPerGraph();
std::map<std::string, int> PlatformHandlesPerDeviceListing();

// What the system's filter graph manager and its DirectSound renderer, made and released, keep of
// the heaps, in bytes for one of each; each prints its figure. Under Wine 8 the graph keeps the
// debug block of a critical section, and the renderer the system clock that it aggregates, which
// it never releases.
double PlatformHeapBytesPerPlayback();

// Each count times `times`, added to `total`.
void AddTimes(std::map<std::string, int>& total, const std::map<std::string, int>& each, int times);

// Waits until the threads are down to `threads` again (the library's end asynchronously), then
// takes the last sample.
ProcessFigures MeasureSettled(int threads);

// Prints the samples, and fails the test for every figure that grew past the bound.
void ExpectFlat(const FigureTrend& trend, const GrowthBound& bound,
                const std::map<std::string, int>& platform_handles);

}  // namespace tarvo::test
