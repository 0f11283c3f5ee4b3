#include "audio/asp/record_asp.h"

#include "core/unknown.h"

namespace tarvo {
namespace {

constexpr int kBitrateKbps = 128;

// One progress report.
class GetPCMEvent final : public Unknown<WithoutIid<IAsyncEvent>> {
 public:
  GetPCMEvent(int id, int64_t position, bool end) : id_(id), position_(position), end_(end) {}

  STDMETHODIMP GetId(int* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  STDMETHODIMP GetPosition(int64_t* position) override {
    if (!position) return E_POINTER;
    *position = position_;
    return S_OK;
  }
  STDMETHODIMP IsEnd() override { return end_ ? S_OK : S_FALSE; }

  // It lives on the stack, and a listener's Release must not delete it.
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override { return 2; }
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override { return 1; }

 private:
  const int id_;
  const int64_t position_;
  const bool end_;
};

}  // namespace

RecordASP::RecordASP(std::unique_ptr<Encoder> encoder, int64_t limit, IAsyncCallback* listener,
                     int id)
    : limit_(limit), listener_(listener), id_(id), encoder_(std::move(encoder)) {}

void RecordASP::Stop() {
  base::AutoLock hold(lock_);
  stopped_ = true;
  encoder_.reset();
}

bool RecordASP::Process(std::span<std::byte> block, const PcmFormat& format) {
  if (bytes_per_second_ == 0) bytes_per_second_ = format.bytes_per_second();
  if (FinishAtLimit()) Report(/*end=*/true);
  if (!Write(block, format)) return false;
  total_bytes_ += block.size();
  Report(/*end=*/false);
  return true;
}

bool RecordASP::FinishAtLimit() {
  base::AutoLock hold(lock_);
  if (!encoder_ || limit_ <= 0 || Position() < limit_ || !encoder_->Finish()) return false;
  encoder_.reset();  // Closes the file, which the host may want to open on the end report.
  return true;
}

bool RecordASP::Write(std::span<const std::byte> block, const PcmFormat& format) {
  base::AutoLock hold(lock_);
  if (!encoder_) return !stopped_;
  return encoder_->Write(block.data(), block.size() / format.frame_bytes(), format.sample_rate,
                         format.channels, format.bits) >= 0;
}

int64_t RecordASP::Position() const {
  return MulDiv64(total_bytes_, kUnitsPerSecond, bytes_per_second_);
}

void RecordASP::Report(bool end) {
  if (!listener_) return;
  GetPCMEvent event(id_, Position(), end);
  listener_->Invoke(&event);
}

std::shared_ptr<RecordASP> CreateRecordASP(const wchar_t* path, int encoder_type, int64_t limit,
                                           IAsyncCallback* listener, int id) {
  std::unique_ptr<Encoder> encoder =
      path ? CreateEncoder(path, encoder_type, kBitrateKbps) : nullptr;
  if (!encoder) return nullptr;
  return std::make_shared<RecordASP>(std::move(encoder), limit, listener, id);
}

}  // namespace tarvo
