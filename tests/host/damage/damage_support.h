// What the damage tests share: the case count from the environment, a watchdog for hangs, a
// filter that names the case of a fault, and the process's memory.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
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

std::string ReadString(const std::filesystem::path& path);
void WriteString(const std::filesystem::path& path, const std::string& bytes);

// Opens `file` in the offline decoder, reads it to its end (or as far as a half-second file can
// reach), seeks to the middle and to the start and reads again.
void DecodeThroughout(const std::filesystem::path& file, bool* opened = nullptr);
// Quick media information over a host stream of `bytes`.
void ProbeQuickly(const std::string& bytes);

// Open, play a moment, seek and stop.
void PlayBriefly(TestPlayer& player, const std::filesystem::path& file, bool* opened = nullptr);

// After an open: waits for its outcome and, when it opened, plays a moment, seeks and stops. Every
// open and every stop comes to its end.
void PlayBrieflyOnceOpened(TestPlayer& player, bool* opened = nullptr);

}  // namespace tarvo::test
