#pragma once

#include <string>

#include "core/error_registry.h"
#include "core/singleton.h"

namespace tarvo::modularized_error {
namespace detail {

// One failure, as the error hub keeps it.
struct ErrorBase {
  ErrorBase(int value, int code, int third, int fourth);
  virtual ~ErrorBase() = default;

  const int value;  // The request's generation or tag; -1 when the reporter does not know it.
  const int code;   // See MakeErrorCode.
  const int third;  // An HRESULT or a graph event code.
  const int fourth;
  const std::string created;  // Local time, as in 20150102T030405.
};

}  // namespace detail

// An error of `Module`, which registers itself when its first error is made. A module has a
// `Key` enumeration, a `kName` and a static `Table()` that maps each key to its row.
template <class Module>
class MyError : public detail::ErrorBase {
 public:
  MyError(int value, typename Module::Key key, int third, int fourth)
      : ErrorBase(value, MakeErrorCode(Singleton<Registration>::Get().number, key), third, fourth) {
  }
  MyError(typename Module::Key key, int third, int fourth) : MyError(-1, key, third, fourth) {}

 private:
  struct Registration {
    const int number = ErrorRegistry::Get().RegisterModule(Module::kName, Module::Table());
  };
};

}  // namespace tarvo::modularized_error
