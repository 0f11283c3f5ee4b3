/*
 * Keeps the registered benchmarks in a map by name, runs those that the filter selects and prints
 * their rows as one table with notes below. Registration has to come before the run, and happens
 * while the program's statics are initialized. Rows are gathered first and printed last, so
 * progress and failure lines come ahead of the table.
 */
#include "bench/table.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <map>

namespace tarvo::bench {
namespace {

// A function's static is built on first use, so it is ready for the static initializers of other
// files, whatever their order.
std::map<std::string, Benchmark>& Benchmarks() {
  static std::map<std::string, Benchmark> benchmarks;
  return benchmarks;
}

std::string Number(double value, const std::string& unit) {
  char text[64];
  // The decimals follow the size before rounding: 0.1234 gives 0.123, 12.34 gives 12.3, and 9.999
  // gives 10.00.
  const int decimals = value == 0 || std::abs(value) >= 100 ? 0
                       : std::abs(value) >= 10              ? 1
                       : std::abs(value) >= 1               ? 2
                                                            : 3;
  std::snprintf(text, sizeof(text), "%.*f %s", decimals, value, unit.c_str());
  return text;
}

void Print(const std::vector<Row>& rows) {
  std::printf("\n%-34s %12s %12s  %-16s %7s  %s\n", "figure", "ours", "peer", "peer is", "ratio",
              "target");
  for (const Row& row : rows) {
    char ratio[16] = "-";
    if (row.peer != 0) std::snprintf(ratio, sizeof(ratio), "%.2f", row.ours / row.peer);
    // A target whose `met` is unset is printed without a verdict.
    const std::string target =
        row.target.empty() ? "" : row.target + (row.met ? (*row.met ? ": met" : ": MISSED") : "");
    std::printf("%-34s %12s %12s  %-16s %7s  %s\n", row.figure.c_str(),
                Number(row.ours, row.unit).c_str(), Number(row.peer, row.unit).c_str(),
                row.peer_name.c_str(), ratio, target.c_str());
  }
  std::printf("\n");
  for (const Row& row : rows) std::printf("%s: %s\n", row.figure.c_str(), row.measured.c_str());
  std::fflush(stdout);
}

}  // namespace

bool Register(const std::string& name, Benchmark benchmark) {
  // When a name comes twice, emplace keeps the first benchmark.
  Benchmarks().emplace(name, std::move(benchmark));
  return true;
}

bool RunBenchmarks(const std::string& filter) {
  std::vector<Row> rows;
  bool all_ran = true;
  bool any = false;
  for (const auto& [name, benchmark] : Benchmarks()) {
    if (name.find(filter) == std::string::npos) continue;
    any = true;
    std::printf("running %s\n", name.c_str());
    std::fflush(stdout);
    try {
      // A benchmark that throws adds no rows, and the rest still run.
      for (Row& row : benchmark()) rows.push_back(std::move(row));
    } catch (const std::exception& failure) {
      std::printf("%s failed: %s\n", name.c_str(), failure.what());
      all_ran = false;
    }
  }
  if (!any) {
    std::printf("No benchmark's name contains \"%s\". There are:", filter.c_str());
    for (const auto& [name, benchmark] : Benchmarks()) std::printf(" %s", name.c_str());
    std::printf("\n");
    return false;
  }
  Print(rows);
  return all_ran;
}

}  // namespace tarvo::bench
