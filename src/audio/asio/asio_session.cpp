#include "audio/asio/asio_session.h"

#include <algorithm>

#include "base/handle.h"
#include "base/lock.h"
#include "runtime/library_loading.h"

namespace tarvo {
namespace {

constexpr int32_t kAsioVersion = 2;

std::atomic<bool> session_exists = false;

// The session that the callbacks serve. They hold the lock throughout, so none is inside a session
// once this no longer points to it. The driver is never called under the lock.
base::Lock callback_lock;
ASIOSession* callback_target = nullptr;

void SetCallbackTarget(ASIOSession* session) {
  base::AutoLock hold(callback_lock);
  callback_target = session;
}

struct SampleLayout {
  asio::SampleType type;
  SampleFormat format;
  bool big_endian;
};

constexpr SampleLayout kSampleLayouts[] = {
    {asio::SampleType::kInt16Msb, SampleFormat::kS16, true},
    {asio::SampleType::kInt24Msb, SampleFormat::kS24, true},
    {asio::SampleType::kInt32Msb, SampleFormat::kS32, true},
    {asio::SampleType::kFloat32Msb, SampleFormat::kF32, true},
    {asio::SampleType::kInt16Lsb, SampleFormat::kS16, false},
    {asio::SampleType::kInt24Lsb, SampleFormat::kS24, false},
    {asio::SampleType::kInt32Lsb, SampleFormat::kS32, false},
    {asio::SampleType::kFloat32Lsb, SampleFormat::kF32, false},
};

}  // namespace

void ASIOSession::ModuleUnloader::operator()(HMODULE module) const {
  const auto can_unload = base::GetExport<LPFNCANUNLOADNOW>(module, "DllCanUnloadNow");
  if (can_unload && can_unload() == S_OK) FreeLibrary(module);
}

std::unique_ptr<ASIOSession> ASIOSession::Open(const ASIODriverEntry& entry,
                                               const PcmFormat& format,
                                               base::WaitableEvent& progress) {
  if (session_exists.exchange(true)) return nullptr;
  std::unique_ptr<ASIOSession> session(new ASIOSession(format, progress));
  if (!session->LoadDriver(entry) || !session->Configure() || !session->CreateBuffers())
    return nullptr;
  SetCallbackTarget(session.get());
  return session;
}

ASIOSession::ASIOSession(const PcmFormat& format, base::WaitableEvent& progress)
    : format_(format), progress_(progress) {}

ASIOSession::~ASIOSession() {
  SetCallbackTarget(nullptr);
  if (!buffers_.empty()) {
    driver_->Stop();
    driver_->DisposeBuffers();
  }
  driver_.reset();
  module_.reset();
  session_exists = false;
}

// Not through CoCreateInstance: a driver is reopened on the streaming thread, which has no
// apartment, and its interface cannot be marshalled from another one.
bool ASIOSession::LoadDriver(const ASIODriverEntry& entry) {
  module_.reset(LoadLibrarySafely(entry.path).release());
  return SUCCEEDED(CreateInstanceFromModule(module_.get(), entry.class_id, nullptr, entry.class_id,
                                            driver_.PutVoid())) &&
         driver_->Init(GetDesktopWindow());
}

bool ASIOSession::Configure() {
  int32_t inputs = 0, outputs = 0;
  if (driver_->GetChannels(&inputs, &outputs) != asio::kOk) return false;
  if (format_.channels < 1 || format_.channels > outputs) return false;

  double rate = 0;
  if (driver_->CanSampleRate(format_.sample_rate) != asio::kOk) return false;
  if (driver_->GetSampleRate(&rate) != asio::kOk) return false;
  if (rate != format_.sample_rate && driver_->SetSampleRate(format_.sample_rate) != asio::kOk)
    return false;

  asio::ChannelInfo first_output{};
  if (driver_->GetChannelInfo(&first_output) != asio::kOk) return false;
  const auto layout = std::ranges::find(kSampleLayouts, first_output.type, &SampleLayout::type);
  if (layout == std::end(kSampleLayouts)) return false;
  driver_format_ = layout->format;
  big_endian_ = layout->big_endian;

  int32_t least = 0, most = 0, granularity = 0;
  return driver_->GetBufferSize(&least, &most, &buffer_frames_, &granularity) == asio::kOk &&
         buffer_frames_ > 0;
}

bool ASIOSession::CreateBuffers() {
  queue_.emplace(format_.channels, BytesPerSample(driver_format_), format_.sample_rate);
  for (int channel = 0; channel < format_.channels; ++channel)
    buffers_.push_back({.is_input = false, .channel = channel, .halves = {}});
  if (driver_->CreateBuffers(buffers_.data(), format_.channels, buffer_frames_, &callbacks_) !=
      asio::kOk) {
    buffers_.clear();
    return false;
  }
  for (const asio::BufferInfo& buffer : buffers_) {
    for (int half : {0, 1}) halves_[half].push_back(buffer.halves[half]);
  }
  return true;
}

bool ASIOSession::Start() {
  if (!started_) started_ = driver_->Start() == asio::kOk;
  return started_;
}

bool ASIOSession::Stop() { return !std::exchange(started_, false) || driver_->Stop() == asio::kOk; }

void ASIOSession::ConvertToASIOSamples(std::span<const std::byte> pcm,
                                       std::vector<std::byte>& out) const {
  const size_t samples = pcm.size() / format_.frame_bytes() * format_.channels;
  const size_t width = BytesPerSample(driver_format_);
  out.resize(samples * width);
  ConvertSamples(format_.sample_format(), pcm.data(), driver_format_, out.data(), samples);
  if (!big_endian_) return;
  for (auto sample = out.begin(); sample != out.end(); sample += width)
    std::reverse(sample, sample + width);
}

void ASIOSession::OnBufferSwitch(int32_t half, asio::Bool /*direct*/) {
  base::AutoLock hold(callback_lock);
  ASIOSession* const session = callback_target;
  if (!session || (half != 0 && half != 1)) return;
  session->queue_->Read(session->halves_[half], session->buffer_frames_);
  session->progress_.Signal();
}

void* ASIOSession::OnBufferSwitchTimeInfo(void* time_info, int32_t half, asio::Bool direct) {
  OnBufferSwitch(half, direct);
  return time_info;
}

void ASIOSession::OnSampleRateChanged(double /*rate*/) { RequestReopen(); }

int32_t ASIOSession::OnMessage(int32_t selector, int32_t value, void* /*data*/,
                               double* /*option*/) {
  using enum asio::Message;
  switch (selector) {
    case kSelectorSupported:
      return value == kEngineVersion || value == kResetRequest || value == kResyncRequest ||
             value == kLatenciesChanged || value == kSupportsTimeInfo ||
             value == kSupportsTimeCode || value == kSupportsInputMonitor;
    case kEngineVersion:
      return kAsioVersion;
    case kResetRequest:
      RequestReopen();
      return 1;
    case kResyncRequest:
    case kLatenciesChanged:
    case kSupportsTimeInfo:
      return 1;
    default:
      return 0;
  }
}

void ASIOSession::RequestReopen() {
  base::AutoLock hold(callback_lock);
  if (callback_target) callback_target->needs_reopen_ = true;
}

}  // namespace tarvo
