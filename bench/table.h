// The rows that the benchmark prints: our figure beside a peer's, measured in the same run.
//
// A new row is a function that returns Rows, registered with BENCHMARK in a file of this folder:
//
//   BENCHMARK(wave_open) {
//     const double ours = ..., peer = ...;
//     return {Row{"open 1-hour WAVE", "seconds from Open to \"opened\"", ours, peer, "s",
//                 "ffprobe"}};
//   }
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::bench {

struct Row {
  std::string figure;    // Short, for the table.
  std::string measured;  // What exactly, and how, for the notes below it.
  double ours = 0;
  double peer = 0;
  std::string unit;       // Of both figures.
  std::string peer_name;  // Whose the peer's figure is.
  // What the figure ought to be, and whether this run met it. Empty when there is no target.
  std::string target;
  std::optional<bool> met;
};

using Benchmark = std::function<std::vector<Row>()>;

// Called by BENCHMARK; the benchmarks run in the order of their names.
bool Register(const std::string& name, Benchmark benchmark);

// Runs those whose names contain `filter` (all for an empty one) and prints their table. False
// when one of them failed.
bool RunBenchmarks(const std::string& filter);

#define BENCHMARK(name)                                       \
  static std::vector<::tarvo::bench::Row> Benchmark_##name(); \
  [[maybe_unused]] static const bool registered_##name =      \
      ::tarvo::bench::Register(#name, Benchmark_##name);      \
  static std::vector<::tarvo::bench::Row> Benchmark_##name()

}  // namespace tarvo::bench
