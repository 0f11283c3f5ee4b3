#pragma once

#include <cstdint>
#include <memory>

#include "audio/asp/asp.h"
#include "base/com_ptr.h"
#include "base/lock.h"
#include "encoders/encoder.h"
#include "trplayer/async_callback.h"

namespace tarvo {

// Writes the sound to a file encoder and reports its progress. It never changes a block.
class RecordASP final : public ASP {
 public:
  // `limit` is in 100 ns, 0 for none. `listener` may be null.
  RecordASP(std::unique_ptr<Encoder> encoder, int64_t limit, IAsyncCallback* listener, int id);

  // Completes and closes the file; later blocks are passed by. Any thread.
  void Stop();

  bool Process(std::span<std::byte> block, const PcmFormat& format) override;
  Priority GetPriority() const override { return Priority::kRecorder; }

 private:
  // False after Stop.
  bool FinishAtLimit();
  // The encoder's result; the block's frames once the file is complete, and 0 after Stop.
  int Write(std::span<const std::byte> block, const PcmFormat& format);
  // Completes what the file holds after a failed write.
  void Abandon();

  int64_t Position() const;
  // `result` is what IsEnd answers: S_FALSE for progress, S_OK at the limit, or the failure.
  void Report(HRESULT result);

  const int64_t limit_;
  const ComPtr<IAsyncCallback> listener_;
  const int id_;

  int64_t bytes_per_second_ = 0;  // Of the first block.
  int64_t total_bytes_ = 0;
  bool failed_ = false;  // Reported once; nothing follows.

  base::Lock lock_;                   // Not held while the listener is called.
  std::unique_ptr<Encoder> encoder_;  // Null once the file is complete.
  bool stopped_ = false;
};

// Null when no encoder of that type can be opened on `path`; the listener has then had its one
// report of the failure.
std::shared_ptr<RecordASP> CreateRecordASP(const wchar_t* path, int encoder_type, int64_t limit,
                                           IAsyncCallback* listener, int id);

}  // namespace tarvo
