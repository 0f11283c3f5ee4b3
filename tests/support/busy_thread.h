// A thread that never waits, for measuring and limiting processor shares.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace tarvo::test {

class BusyThread {
 public:
  // With `allocating`, each round takes a block from the heap and gives it back, so that the
  // thread is often inside the heap's lock.
  explicit BusyThread(bool allocating = false)
      : thread_([this, allocating] {
          id_ = GetCurrentThreadId();
          while (!stop_) {
            if (allocating) {
              void* block = std::malloc(64 + count_ % 4096);
              static_cast<volatile char*>(block)[0] = 1;
              std::free(block);
            }
            ++count_;
          }
        }) {
    while (id_ == 0) std::this_thread::yield();
    handle_ = OpenThread(THREAD_SUSPEND_RESUME | THREAD_QUERY_INFORMATION, FALSE, id_);
  }
  BusyThread(const BusyThread&) = delete;
  BusyThread& operator=(const BusyThread&) = delete;
  ~BusyThread() {
    stop_ = true;
    thread_.join();
    CloseHandle(handle_);
  }

  DWORD id() const { return id_; }
  // The rounds so far.
  uint64_t count() const { return count_; }
  // How often others have the thread suspended at this moment.
  DWORD Suspensions() const {
    const DWORD before = SuspendThread(handle_);
    ResumeThread(handle_);
    return before;
  }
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

}  // namespace tarvo::test
