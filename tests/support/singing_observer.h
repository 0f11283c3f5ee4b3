// A host's karaoke observer that keeps what it is told, and waits for it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/host_objects.h"
#include "trplayer/trplayer.h"

namespace tarvo::test {

struct SingingEvent {
  enum Kind { kMicrophoneFound, kError, kRecordError, kState };
  Kind kind;
  int value;  // The flag, the code or the state.
  bool operator==(const SingingEvent&) const = default;
};
std::ostream& operator<<(std::ostream& out, const SingingEvent& event);

class SingingObserver : public HostObject<ISingingCallback> {
 public:
  void __stdcall OnMicrophoneFound(bool found) override {
    Add({SingingEvent::kMicrophoneFound, found});
  }
  void __stdcall OnError(int code) override { Add({SingingEvent::kError, code}); }
  void __stdcall OnVolumeLevel(int level) override;
  void __stdcall OnRecordError(int code) override { Add({SingingEvent::kRecordError, code}); }
  void __stdcall OnStateChanged(int state) override { Add({SingingEvent::kState, state}); }

  // Waits for the next event after those that earlier waits took, and fails the test with all
  // events so far when none comes or the next one is another.
  [[nodiscard]] bool WaitFor(const SingingEvent& wanted);
  [[nodiscard]] bool WaitForState(int state) { return WaitFor({SingingEvent::kState, state}); }
  // Waits for the next level that satisfies `wanted`, among those reported after the call.
  [[nodiscard]] bool WaitForLevel(const std::function<bool(int)>& wanted);
  // Fails the test when any event came that no wait has taken yet.
  void ExpectNoMoreEvents();

  std::vector<SingingEvent> events();
  std::vector<int> levels();
  int levels_reported();

 private:
  void Add(const SingingEvent& event);

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<SingingEvent> events_;
  size_t taken_ = 0;
  std::vector<int> levels_;
};

// The names that a receiver is given, from a call that takes one.
std::vector<std::wstring> Names(const std::function<bool(IWideStringReceiver*)>& enumerate);
std::wstring Name(const std::function<void(IWideStringReceiver*)>& get);

}  // namespace tarvo::test
