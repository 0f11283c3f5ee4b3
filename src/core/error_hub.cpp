#include "core/error_hub.h"

namespace tarvo::modularized_error {

void ErrorHub::Report(Record record) {
  const int event = ErrorRegistry::Get().EventOfCode(record->code);
  if (event != kNoEvent) signal_.Fire(record->value, event, record->third, record->fourth);

  base::AutoLock hold(lock_);
  history_.push_back(std::move(record));
  if (history_.size() > kHistoryLength) history_.pop_front();
}

std::deque<ErrorHub::Record> ErrorHub::history() const {
  base::AutoLock hold(lock_);
  return history_;
}

}  // namespace tarvo::modularized_error
