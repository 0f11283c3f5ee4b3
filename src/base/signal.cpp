#include "base/signal.h"

#include <algorithm>
#include <boost/signals2/signal.hpp>
#include <vector>

#include "base/lock.h"
#include "base/scope_exit.h"
#include "base/waitable_event.h"

namespace base {

// Signals2 lets a call that has begun run on after its disconnection, by when the receiver may be
// gone. This keeps track of the calls in progress so that the disconnection can wait for them.
class ScopedConnection::Slot {
 public:
  explicit Slot(std::function<void(const void*)> function) : function_(std::move(function)) {}

  void set_connection(boost::signals2::connection connection) { connection_ = connection; }

  void Call(const void* arguments) {
    if (!Enter()) return;
    const ScopeExit leave([this] { Leave(); });
    function_(arguments);
  }

  void Disconnect() {
    connection_.disconnect();
    {
      AutoLock hold(lock_);
      connected_ = false;
      closing_thread_ = GetCurrentThreadId();
      if (OnlyClosingThreadCalls()) return;
      others_left_ = std::make_unique<WaitableEvent>();
    }
    WaitAnsweringSentMessages(others_left_->handle());
  }

 private:
  bool Enter() {
    AutoLock hold(lock_);
    if (connected_) callers_.push_back(GetCurrentThreadId());
    return connected_;
  }

  void Leave() {
    AutoLock hold(lock_);
    callers_.erase(std::ranges::find(callers_, GetCurrentThreadId()));
    if (others_left_ && OnlyClosingThreadCalls()) others_left_->Signal();
  }

  bool OnlyClosingThreadCalls() const {
    return std::ranges::all_of(callers_, [this](DWORD id) { return id == closing_thread_; });
  }

  const std::function<void(const void*)> function_;
  boost::signals2::connection connection_;

  Lock lock_;
  bool connected_ = true;
  std::vector<DWORD> callers_;
  DWORD closing_thread_ = 0;
  std::unique_ptr<WaitableEvent> others_left_;
};

ScopedConnection& ScopedConnection::operator=(ScopedConnection&& other) {
  if (this != &other) {
    Disconnect();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

void ScopedConnection::Disconnect() {
  if (const std::shared_ptr<Slot> slot = std::exchange(slot_, nullptr)) slot->Disconnect();
}

namespace internal {

struct SignalBase::Impl {
  boost::signals2::signal<void(const void*)> signal;
};

SignalBase::SignalBase() : impl_(std::make_unique<Impl>()) {}
SignalBase::~SignalBase() = default;

ScopedConnection SignalBase::ConnectUntyped(std::function<void(const void*)> function) {
  const auto slot = std::make_shared<ScopedConnection::Slot>(std::move(function));
  slot->set_connection(impl_->signal.connect([weak = std::weak_ptr(slot)](const void* arguments) {
    if (const auto alive = weak.lock()) alive->Call(arguments);
  }));
  ScopedConnection connection;
  connection.slot_ = slot;
  return connection;
}

void SignalBase::FireUntyped(const void* arguments) const { impl_->signal(arguments); }

}  // namespace internal
}  // namespace base
