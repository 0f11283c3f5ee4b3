// A host's listener for the progress reports of a recording of the played sound.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "support/host_objects.h"
#include "trplayer/async_callback.h"

namespace tarvo::test {

// Keeps every report, which come from the streaming thread.
class RecordingLog : public HostObject<IAsyncCallback> {
 public:
  struct Report {
    int id = 0;
    int64_t position = 0;
    HRESULT result = S_FALSE;  // What IsEnd answered.
    bool end = false;
    bool failed = false;
  };

  HRESULT __stdcall Invoke(IAsyncEvent* event) override {
    Report report;
    event->GetId(&report.id);
    event->GetPosition(&report.position);
    report.result = event->IsEnd();
    report.end = report.result == S_OK;
    report.failed = FAILED(report.result);
    std::lock_guard lock(mutex_);
    reports_.push_back(report);
    return S_OK;
  }

  std::vector<Report> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  bool Ended() const { return std::ranges::any_of(reports(), &Report::end); }
  bool Failed() const { return std::ranges::any_of(reports(), &Report::failed); }
  // Of the latest report, 0 before the first.
  int64_t Position() const {
    const std::vector<Report> all = reports();
    return all.empty() ? 0 : all.back().position;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
};

}  // namespace tarvo::test
