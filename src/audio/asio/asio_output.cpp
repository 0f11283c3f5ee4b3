#include "audio/asio/asio_output.h"

#include "audio/asio/asio_session.h"

namespace tarvo {
namespace {

constexpr base::Milliseconds kDriverPatience{1000};

}  // namespace

ASIOOutput::ASIOOutput(ASIODriverEntry driver) : driver_(std::move(driver)) {}

ASIOOutput::~ASIOOutput() = default;

HRESULT ASIOOutput::Open(const PcmFormat& format) {
  if (!format.has_supported_width()) return E_FAIL;
  base::AutoLock hold(lock_);
  format_ = format;
  return Reopen() ? S_OK : E_FAIL;
}

void ASIOOutput::Close() {
  base::AutoLock hold(lock_);
  playing_ = false;
  session_.reset();
  progress_.Signal();
}

void ASIOOutput::Start() {
  base::AutoLock hold(lock_);
  playing_ = true;
  // After a pause near the end no further Write comes. A failure is for the next Write to handle.
  if (session_ && !session_->queue().IsEmpty()) session_->Start();
}

HRESULT ASIOOutput::Stop() {
  base::AutoLock hold(lock_);
  playing_ = false;
  progress_.Signal();
  return !session_ || session_->Stop() ? S_OK : E_FAIL;
}

void ASIOOutput::Flush() {
  base::AutoLock hold(lock_);
  unqueued_ = {};
  if (session_) session_->queue().Reset();
  progress_.Signal();
}

HRESULT ASIOOutput::Write(std::span<const std::byte> pcm) {
  {
    base::AutoLock hold(lock_);
    const HRESULT result = QueueAndStart(pcm);
    if (result != S_OK) return result;
  }
  const bool in_time = WaitForDriver([this] {
    unqueued_ = session_->queue().Write(unqueued_);
    return unqueued_.empty();
  });
  if (!in_time) {
    base::AutoLock hold(lock_);
    if (session_) session_->Stop();  // The next Write starts it again.
    Flush();
  }
  return S_OK;
}

void ASIOOutput::Drain() {
  WaitForDriver([this] { return session_->queue().IsEmpty(); });
}

bool ASIOOutput::Reopen() {
  session_.reset();
  session_ = ASIOSession::Open(driver_, format_, progress_);
  return session_ != nullptr;
}

// The sound is queued first, so that the driver does not begin with silence.
HRESULT ASIOOutput::QueueAndStart(std::span<const std::byte> pcm) {
  const auto attempt = [&] {
    session_->ConvertToASIOSamples(pcm, converted_);
    unqueued_ = session_->queue().Write(converted_);
    return !playing_ || session_->Start();
  };
  if (session_ && !session_->needs_reopen() && attempt()) return S_OK;
  if (!Reopen()) return S_FALSE;
  return attempt() ? S_OK : E_FAIL;
}

bool ASIOOutput::WaitForDriver(const std::function<bool()>& done) {
  const auto deadline = base::Clock::now() + kDriverPatience;
  while (true) {
    {
      base::AutoLock hold(lock_);
      if (!session_ || !session_->started() || done()) return true;
    }
    const auto left = deadline - base::Clock::now();
    if (left <= left.zero()) return false;
    progress_.WaitFor(left);
  }
}

}  // namespace tarvo
