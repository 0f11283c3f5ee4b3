// What a long run of the library may leave behind in the process: memory, handles and threads,
// sampled now and then and judged by how they grow with the rounds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvo::test {

struct ProcessFigures {
  int64_t private_bytes = 0;
  // The process's heaps, by handle, so that a leak of blocks shows apart from how a heap is laid
  // out, and both apart from memory that no heap holds (private_bytes less their committed).
  struct Heap {
    int64_t busy = 0;       // The blocks handed out and not had back.
    int64_t committed = 0;  // The committed memory of the heap's regions, free space and all.
  };
  std::map<uintptr_t, Heap> heaps;
  int64_t HeapBlockBytes() const;  // The blocks in use in all heaps.
  int64_t BytesOutsideHeaps() const;
  int handles = 0;
  int threads = 0;
  std::map<std::string, int> handles_by_type;
};

// Now. Counting the handles asks the system about each value that one can have, which takes a
// good part of a second, so take these between rounds, not in them.
ProcessFigures MeasureProcess();

// The kernel handles that the process has open, by value.
std::set<uintptr_t> OpenHandles();
// The handle's object type ("Event", "Key" ...) and its name, empty for an unnamed object.
std::string HandleType(uintptr_t handle);
std::wstring HandleName(uintptr_t handle);

// How much the figures may grow for each round, on top of what the platform keeps.
struct GrowthBound {
  double bytes_per_round = 0;
  // An allowance that does not grow with the rounds, for caches that fill once.
  int64_t bytes_once = 0;
  int handles_once = 0;
  int threads_once = 0;
  // The blocks in use in the heaps, the last sample against the first, when set: what the
  // platform's objects keep of them each round, and once for the samples that the test keeps.
  std::optional<double> heap_bytes_per_round;
  int64_t heap_bytes_once = 0;
};

// The samples of a run: the first is taken after the warm-up, the last after the final round,
// once the library's threads have had their time to end.
class FigureTrend {
 public:
  void Add(int round, const ProcessFigures& figures);

  // One line per sample, then the growth per round; for the test's output.
  std::string Describe() const;

  // Per round, from the first sample to the later half of the run: private bytes, or those outside
  // the heaps, as the median of the later samples, so that one heap growth near the end is not
  // taken for a trend.
  double BytesPerRound(bool outside_heaps = false) const;
  // The last sample against the first.
  int HandleGrowth() const;
  int ThreadGrowth() const;
  int64_t HeapBlockGrowth() const;
  // Handles of one type.
  int HandleGrowth(const std::string& type) const;

  // Failures for each figure that grew past the bound, with `platform_handles` of each type, the
  // system's own leftovers, allowed.
  std::vector<std::string> Judge(const GrowthBound& bound,
                                 const std::map<std::string, int>& platform_handles) const;

  int rounds() const;

 private:
  struct Sample {
    int round;
    ProcessFigures figures;
  };
  // The median private bytes (or those outside the heaps) of the later half against the first
  // sample, and the mean of those samples' rounds since the first.
  struct Growth {
    double bytes = 0;
    double rounds = 0;
  };
  Growth LaterBytes(bool outside_heaps) const;
  std::vector<Sample> samples_;
};

}  // namespace tarvo::test
