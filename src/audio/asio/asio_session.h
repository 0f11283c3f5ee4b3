#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "audio/asio/asio_buffer.h"
#include "audio/asio/asio_driver_interface.h"
#include "audio/asio/asio_driver_list.h"
#include "audio/pcm_format.h"
#include "base/com_ptr.h"
#include "base/waitable_event.h"

namespace tarvo {

// A loaded ASIO driver with its buffers made, playing from a queue of one second. The driver's
// callbacks carry no context, so a process has one session at most. For one thread at a time,
// beside the driver's own.
class ASIOSession {
 public:
  // Null when there is a session already, or the driver cannot be loaded or play `format`.
  // `progress` is signalled whenever the driver has taken sound.
  static std::unique_ptr<ASIOSession> Open(const ASIODriverEntry& entry, const PcmFormat& format,
                                           base::WaitableEvent& progress);
  ~ASIOSession();

  // Both do nothing in the state that they lead to.
  bool Start();
  bool Stop();
  bool started() const { return started_; }
  // The driver has asked for a reset or changed its rate.
  bool needs_reopen() const { return needs_reopen_; }

  // To the driver's sample type, which is what `queue()` holds.
  void ConvertToASIOSamples(std::span<const std::byte> pcm, std::vector<std::byte>& out) const;
  ASIOBuffer& queue() { return *queue_; }

 private:
  ASIOSession(const PcmFormat& format, base::WaitableEvent& progress);

  bool LoadDriver(const ASIODriverEntry& entry);
  bool Configure();
  bool CreateBuffers();

  static void __cdecl OnBufferSwitch(int32_t half, asio::Bool direct);
  static void* __cdecl OnBufferSwitchTimeInfo(void* time_info, int32_t half, asio::Bool direct);
  static void __cdecl OnSampleRateChanged(double rate);
  static int32_t __cdecl OnMessage(int32_t selector, int32_t value, void* data, double* option);
  static void RequestReopen();

  struct ModuleUnloader {
    void operator()(HMODULE module) const;
  };

  const PcmFormat format_;
  base::WaitableEvent& progress_;
  std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleUnloader> module_;
  ComPtr<asio::IDriver> driver_;

  SampleFormat driver_format_ = SampleFormat::kS16;
  bool big_endian_ = false;
  int32_t buffer_frames_ = 0;
  std::vector<asio::BufferInfo> buffers_;     // Empty unless the driver has made them.
  std::array<std::vector<void*>, 2> halves_;  // The same buffers, by half and channel.
  asio::Callbacks callbacks_ = {&OnBufferSwitch, &OnSampleRateChanged, &OnMessage,
                                &OnBufferSwitchTimeInfo};
  std::optional<ASIOBuffer> queue_;

  bool started_ = false;
  std::atomic<bool> needs_reopen_ = false;
};

}  // namespace tarvo
