#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

#include "base/lock.h"
#include "base/signal.h"
#include "core/error_record.h"
#include "core/singleton.h"

namespace tarvo::modularized_error {

// Where playback failures are reported, and where every player hears of them. A module with its
// keys, name and table (as MyError wants them) reports one as
//
//   ErrorHub::Get().Report(std::make_shared<MyError<Module>>(Module::kNoAudioDevice, result, 0));
//
// Safe from any thread; slots run on the reporter's.
class ErrorHub {
 public:
  // (value, event, third, fourth)
  using ErrorSignal = base::Signal<int, unsigned, unsigned, int>;
  using Record = std::shared_ptr<const detail::ErrorBase>;

  static constexpr std::size_t kHistoryLength = 500;

  static ErrorHub& Get() { return Singleton<ErrorHub>::Get(); }

  base::ScopedConnection Connect(ErrorSignal::Slot slot) {
    return signal_.Connect(std::move(slot));
  }

  // Fires the event that the record's module gives its key, if any, and keeps the record.
  void Report(Record record);

  // The newest records, oldest first.
  std::deque<Record> history() const;

 private:
  ErrorSignal signal_;
  mutable base::Lock lock_;
  std::deque<Record> history_;
};

}  // namespace tarvo::modularized_error
