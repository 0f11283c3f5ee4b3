// The processor-share limiter of export 6 on a thread that never waits: the share that the thread
// gets when it is limited to 25 %, beside the share that it takes without a limit.

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/com_ptr.h"
#include "bench/measures.h"
#include "bench/table.h"
#include "support/test_player.h"
#include "trplayer/exports.h"
#include "trplayer/thread_cpu_usage_control.h"

namespace tarvo::bench {
namespace {

constexpr std::chrono::seconds kWindow{6};
constexpr unsigned kLimit = 25;

class Spinner {
 public:
  Spinner()
      : thread_([this] {
          id_ = GetCurrentThreadId();
          while (!stop_) ++count_;
        }) {
    while (id_ == 0) std::this_thread::yield();
    handle_ = OpenThread(THREAD_QUERY_INFORMATION, FALSE, id_);
  }
  ~Spinner() {
    stop_ = true;
    thread_.join();
    CloseHandle(handle_);
  }
  DWORD id() const { return id_; }
  // Kernel and user time, in seconds.
  double ProcessorSeconds() const {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(handle_, &created, &exited, &kernel, &user))
      throw std::runtime_error("no thread times");
    const auto seconds = [](FILETIME time) {
      return static_cast<double>(uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
  }

 private:
  std::atomic<DWORD> id_ = 0;
  std::atomic<bool> stop_ = false;
  std::atomic<uint64_t> count_ = 0;
  std::thread thread_;
  HANDLE handle_ = nullptr;
};

// In percent of one processor over the window.
double ShareOver(const Spinner& spinner) {
  const double before = spinner.ProcessorSeconds();
  const auto start = std::chrono::steady_clock::now();
  DispatchFor(kWindow);
  return 100 * (spinner.ProcessorSeconds() - before) / SecondsSince(start);
}

BENCHMARK(thread_limit) {
  double unlimited = 0;
  {
    Spinner spinner;
    unlimited = ShareOver(spinner);
  }
  base::ComPtr<IThreadCpuUsageControl> control;
  if (kCreateThreadCpuUsageControl.From(test::PlayerLibrary())(&control) != S_OK || !control)
    throw std::runtime_error("no limiter");
  Spinner spinner;
  control->AttachThread(spinner.id());
  control->SetPercent(kLimit);
  control->Start();
  DispatchFor(std::chrono::seconds(1));
  const double limited = ShareOver(spinner);
  control.reset();
  return {Row{"busy thread limited to 25 %",
              "processor share of a thread that only counts, attached to a limiter of export 6 "
              "at 25 %, over 6 s after a second to settle, by its thread times; peer: the same "
              "thread without a limit",
              limited, unlimited, "%", "no limit", "20 to 35 %", limited >= 20 && limited <= 35}};
}

}  // namespace
}  // namespace tarvo::bench
