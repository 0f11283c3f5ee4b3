#include "audio/asp/record_asp.h"

#include "core/unknown.h"

namespace tarvo {
namespace {

constexpr int kBitrateKbps = 128;
// A write failed: the disk is full, or a WAVE file has reached its largest size.
constexpr HRESULT kFileFull = STG_E_MEDIUMFULL;

// One progress report.
class GetPCMEvent final : public Unknown<WithoutIid<IAsyncEvent>> {
 public:
  GetPCMEvent(int id, int64_t position, HRESULT result)
      : id_(id), position_(position), result_(result) {}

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
  STDMETHODIMP IsEnd() override { return result_; }

  // It lives on the stack, and a listener's Release must not delete it.
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override { return 2; }
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override { return 1; }

 private:
  const int id_;
  const int64_t position_;
  const HRESULT result_;
};

void Report(IAsyncCallback* listener, int id, int64_t position, HRESULT result) {
  if (!listener) return;
  GetPCMEvent event(id, position, result);
  listener->Invoke(&event);
}

// Why no encoder could be made, as the host is told.
HRESULT StartFailure(int encoder_type, DWORD error) {
  if (encoder_type != kWaveEncoderType && encoder_type != kMp3EncoderType &&
      encoder_type != kM4aEncoderType) {
    return E_INVALIDARG;
  }
  return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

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
  if (failed_) return false;
  if (bytes_per_second_ == 0) bytes_per_second_ = format.bytes_per_second();
  if (FinishAtLimit()) Report(S_OK);
  const int written = Write(block, format);
  if (written == Encoder::kWriteFailed) {
    // Trying again with the next block would leave a hole in the sound, so the recording ends
    // here, with what the file holds complete.
    Abandon();
    failed_ = true;
    Report(kFileFull);
    return false;
  }
  if (written < 0) return false;  // A block of another format is left out.
  total_bytes_ += block.size();
  Report(S_FALSE);
  return true;
}

bool RecordASP::FinishAtLimit() {
  base::AutoLock hold(lock_);
  if (!encoder_ || limit_ <= 0 || Position() < limit_ || !encoder_->Finish()) return false;
  encoder_.reset();  // Closes the file, which the host may want to open on the end report.
  return true;
}

int RecordASP::Write(std::span<const std::byte> block, const PcmFormat& format) {
  const int frames = static_cast<int>(block.size() / format.frame_bytes());
  base::AutoLock hold(lock_);
  if (!encoder_) return stopped_ ? Encoder::kWrongFormat : frames;
  return encoder_->Write(block.data(), frames, format.sample_rate, format.channels, format.bits);
}

void RecordASP::Abandon() {
  base::AutoLock hold(lock_);
  if (encoder_) encoder_->Finish();
  encoder_.reset();
}

int64_t RecordASP::Position() const {
  return MulDiv64(total_bytes_, kUnitsPerSecond, bytes_per_second_);
}

void RecordASP::Report(HRESULT result) { tarvo::Report(listener_.get(), id_, Position(), result); }

std::shared_ptr<RecordASP> CreateRecordASP(const wchar_t* path, int encoder_type, int64_t limit,
                                           IAsyncCallback* listener, int id) {
  SetLastError(ERROR_SUCCESS);
  std::unique_ptr<Encoder> encoder =
      path ? CreateEncoder(path, encoder_type, kBitrateKbps) : nullptr;
  if (!encoder) {
    const HRESULT failure = path ? StartFailure(encoder_type, GetLastError()) : E_POINTER;
    Report(listener, id, 0, failure);
    return nullptr;
  }
  return std::make_shared<RecordASP>(std::move(encoder), limit, listener, id);
}

}  // namespace tarvo
