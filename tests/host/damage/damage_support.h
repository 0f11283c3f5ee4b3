// What the damage tests share: the case count from the environment, a watchdog for hangs, a
// filter that names the case of a fault, and the process's memory.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "support/test_player.h"

namespace tarvo::test {

int EnvironmentNumber(const char* name, int otherwise);

// Stops the process when a case outlives its time: a hang leaves nothing else to report.
class Watchdog {
 public:
  Watchdog();
  ~Watchdog();
  void Arm(std::string what);

 private:
  void Watch();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::string what_;
  std::chrono::steady_clock::time_point deadline_;
  bool armed_ = false;
  bool done_ = false;
  std::thread thread_;
};

// Names `what` on standard errors if a fault ends the process, on any thread, while it runs.
void ReportFaultsAs(const std::string& what);

size_t PrivateBytes();

// After an open: waits for its outcome and, when it opened, plays a moment, seeks and stops. Every
// open and every stop comes to its end.
void PlayBrieflyOnceOpened(TestPlayer& player);

}  // namespace tarvo::test
