// The processor-share limiter of export 6 on a thread that never waits: the share that the thread
// gets when it is limited to 25 %, beside the share that it takes without a limit.

#include <chrono>
#include <stdexcept>

#include "base/com_ptr.h"
#include "bench/measures.h"
#include "bench/table.h"
#include "support/busy_thread.h"
#include "support/test_player.h"
#include "trplayer/exports.h"
#include "trplayer/thread_cpu_usage_control.h"

namespace tarvo::bench {
namespace {

constexpr std::chrono::seconds kWindow{6};
constexpr unsigned kLimit = 25;

// In percent of one processor over the window.
double ShareOver(const test::BusyThread& busy) {
  const double before = busy.ProcessorSeconds();
  const auto start = std::chrono::steady_clock::now();
  DispatchFor(kWindow);
  return 100 * (busy.ProcessorSeconds() - before) / SecondsSince(start);
}

BENCHMARK(thread_limit) {
  double unlimited = 0;
  {
    test::BusyThread busy;
    unlimited = ShareOver(busy);
  }
  base::ComPtr<IThreadCpuUsageControl> control;
  if (kCreateThreadCpuUsageControl.From(test::PlayerLibrary())(&control) != S_OK || !control)
    throw std::runtime_error("no limiter");
  test::BusyThread busy;
  control->AttachThread(busy.id());
  control->SetPercent(kLimit);
  control->Start();
  DispatchFor(std::chrono::seconds(1));
  const double limited = ShareOver(busy);
  control.reset();
  return {Row{"busy thread limited to 25 %",
              "processor share of a thread that only counts, attached to a limiter of export 6 "
              "at 25 %, over 6 s after a second to settle, by its thread times; peer: the same "
              "thread without a limit",
              limited, unlimited, "%", "no limit", "20 to 35 %", limited >= 20 && limited <= 35}};
}

}  // namespace
}  // namespace tarvo::bench
