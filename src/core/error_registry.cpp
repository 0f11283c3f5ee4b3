#include "core/error_registry.h"

#include <utility>

namespace tarvo::modularized_error {

int ErrorRegistry::RegisterModule(std::string name, ModuleTable table) {
  base::AutoLock hold(lock_);
  const int number = static_cast<int>(modules_.size()) + 1;
  modules_[number] = {std::move(name), std::move(table)};
  return number;
}

int ErrorRegistry::EventOfCode(int code) const {
  base::AutoLock hold(lock_);
  const auto module = modules_.find(ModuleOfCode(code));
  if (module == modules_.end()) return kNoEvent;
  const auto row = module->second.table.find(KeyOfCode(code));
  return row == module->second.table.end() ? kNoEvent : row->second.event;
}

}  // namespace tarvo::modularized_error
