// bench.exe [FILTER]: runs the benchmarks whose names contain FILTER, on the rig, and prints our
// figures beside those of a peer.

#include <string>

#include "bench/table.h"

int main(int argc, char** argv) {
  return tarvo::bench::RunBenchmarks(argc > 1 ? argv[1] : "") ? 0 : 1;
}
