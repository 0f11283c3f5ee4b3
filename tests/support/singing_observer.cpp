/*
 * Records karaoke callbacks and lets a test wait for them. Events form one list, which `taken_`
 * divides into those already matched and those still to come; levels have their own, so they do
 * not count in the order of events. One mutex and one condition variable serve both, so each
 * report wakes the waiters to check again.
 */
#include "support/singing_observer.h"

#include <gtest/gtest.h>

#include <ostream>

#include "support/rig.h"

namespace tarvo::test {

std::ostream& operator<<(std::ostream& out, const SingingEvent& event) {
  static constexpr const char* kKinds[] = {"microphone found", "error", "record error", "state"};
  return out << kKinds[event.kind] << " " << event.value;
}

void SingingObserver::OnVolumeLevel(int level) {
  std::lock_guard hold(lock_);
  levels_.push_back(level);
  changed_.notify_all();
}

void SingingObserver::Add(const SingingEvent& event) {
  std::lock_guard hold(lock_);
  events_.push_back(event);
  changed_.notify_all();
}

bool SingingObserver::WaitFor(const SingingEvent& wanted) {
  std::unique_lock hold(lock_);
  const bool came =
      changed_.wait_for(hold, Scaled(kPatience), [this] { return events_.size() > taken_; });
  // Only a match is taken. A wrong event stays next in line, so a later wait meets it again.
  if (came && events_[taken_] == wanted) {
    ++taken_;
    return true;
  }
  ADD_FAILURE() << "waited for " << wanted << "; events so far: " << testing::PrintToString(events_)
                << ", of which " << taken_ << " were taken";
  return false;
}

bool SingingObserver::WaitForLevel(const std::function<bool(int)>& wanted) {
  std::unique_lock hold(lock_);
  // `wanted` runs under the lock, so it must not call this observer, and it may see the same level
  // again after each report.
  const size_t from = levels_.size();
  return changed_.wait_for(hold, Scaled(kPatience), [&] {
    for (size_t i = from; i < levels_.size(); ++i) {
      if (wanted(levels_[i])) return true;
    }
    return false;
  });
}

void SingingObserver::ExpectNoMoreEvents() {
  std::lock_guard hold(lock_);
  EXPECT_EQ(events_.size(), taken_) << testing::PrintToString(events_);
}

std::vector<SingingEvent> SingingObserver::events() {
  std::lock_guard hold(lock_);
  return events_;
}

std::vector<int> SingingObserver::levels() {
  std::lock_guard hold(lock_);
  return levels_;
}

int SingingObserver::levels_reported() {
  std::lock_guard hold(lock_);
  return static_cast<int>(levels_.size());
}

std::vector<std::wstring> Names(const std::function<bool(IWideStringReceiver*)>& enumerate) {
  const auto receiver = MakeHostObject<StringReceiver>();
  // A false answer fails the test without stopping it, and the names received so far are still
  // returned.
  EXPECT_TRUE(enumerate(receiver.get()));
  return receiver->items;
}

std::wstring Name(const std::function<void(IWideStringReceiver*)>& get) {
  const auto receiver = MakeHostObject<StringReceiver>();
  get(receiver.get());
  return receiver->value;
}

}  // namespace tarvo::test
