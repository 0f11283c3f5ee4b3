#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "audio/asio/asio_driver_list.h"
#include "audio/asio/output.h"
#include "base/lock.h"
#include "base/waitable_event.h"

namespace tarvo {

class ASIOSession;

// Plays through one ASIO driver. The driver is started when there is sound for it, reopened when it
// asks for that, and stopped when it takes nothing for a second.
class ASIOOutput final : public IOutput {
 public:
  explicit ASIOOutput(ASIODriverEntry driver);
  ~ASIOOutput() override;

  HRESULT Open(const PcmFormat& format) override;
  void Close() override;
  void Start() override;
  HRESULT Stop() override;
  void Flush() override;
  // S_FALSE, with the sound dropped, while the driver cannot be reopened. E_FAIL when it opens but
  // does not start.
  HRESULT Write(std::span<const std::byte> pcm) override;
  void Drain() override;

 private:
  // These need `lock_`.
  bool Reopen();
  HRESULT QueueAndStart(std::span<const std::byte> pcm);

  // Calls `done` under `lock_` each time the driver has taken sound, until it holds or the driver
  // is no longer started. False when that takes too long.
  bool WaitForDriver(const std::function<bool()>& done);

  const ASIODriverEntry driver_;
  base::WaitableEvent progress_{base::WaitableEvent::Mode::kAutoReset};

  base::Lock lock_;  // Never held while waiting for the driver to play.
  PcmFormat format_;
  std::unique_ptr<ASIOSession> session_;
  bool playing_ = false;
  std::vector<std::byte> converted_;
  std::span<const std::byte> unqueued_;  // What the current Write has left of `converted_`.
};

}  // namespace tarvo
