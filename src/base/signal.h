#pragma once

#include <functional>
#include <memory>
#include <tuple>
#include <utility>

namespace base {

namespace internal {
class SignalBase;
}

// A slot's connection to a `Signal`; it ends with this object. Keep it as the receiver's last
// member, or disconnect first in the receiver's destructor. It may outlive its signal.
class [[nodiscard]] ScopedConnection {
 public:
  ScopedConnection() = default;
  ScopedConnection(ScopedConnection&&) = default;
  ScopedConnection& operator=(ScopedConnection&& other);
  ~ScopedConnection() { Disconnect(); }

  // Afterwards the slot is not called again and is not running on any other thread: calls in
  // progress are waited for, so do not hold a lock here that the slot takes. A slot may end its own
  // connection.
  void Disconnect();

 private:
  friend class internal::SignalBase;
  class Slot;

  std::shared_ptr<Slot> slot_;
};

namespace internal {

// The untyped part of `Signal`, which keeps Boost.Signals2 (slow to compile) in one source file.
class SignalBase {
 protected:
  SignalBase();
  ~SignalBase();

  ScopedConnection ConnectUntyped(std::function<void(const void*)> function);
  void FireUntyped(const void* arguments) const;

 private:
  struct Impl;
  const std::unique_ptr<Impl> impl_;
};

}  // namespace internal

// Calls its slots synchronously, in the order of connection, on the thread that fires it and with
// no lock held. Connecting, firing and disconnecting are safe from any thread.
template <class... Args>
class Signal : private internal::SignalBase {
 public:
  using Slot = std::function<void(Args...)>;

  ScopedConnection Connect(Slot slot) {
    return ConnectUntyped([slot = std::move(slot)](const void* arguments) {
      std::apply(slot, *static_cast<const Arguments*>(arguments));
    });
  }

  void Fire(Args... args) const {
    const Arguments arguments(args...);
    FireUntyped(&arguments);
  }

 private:
  using Arguments = std::tuple<Args&...>;
};

}  // namespace base
