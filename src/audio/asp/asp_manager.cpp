#include "audio/asp/asp_manager.h"

#include <algorithm>
#include <cmath>

#include "audio/asp/iir_eq.h"
#include "audio/asp/record_asp.h"
#include "audio/asp/spectrum_monitor.h"
#include "audio/asp/volume_amplifier.h"
#include "runtime/se_translated_thread.h"

namespace tarvo {
namespace {

constexpr float kMaxPreampDecibels = 20;

base::Lock instance_lock;
std::weak_ptr<ASPManager> instance;

// Returns the block's new length.
size_t RunHostProcessor(IHostAudioProcessor& processor, std::span<std::byte> buffer, size_t length,
                        const PcmFormat& format) {
  int reported = static_cast<int>(length);
  processor.Process(buffer.data(), reported, buffer.data(), &reported, format.sample_rate,
                    format.channels, format.bits, 0);
  length = std::min<size_t>(std::max(reported, 0), buffer.size());
  return length - length % format.frame_bytes();
}

}  // namespace

std::shared_ptr<ASPManager> ASPManager::GetInstance() {
  base::AutoLock hold(instance_lock);
  std::shared_ptr<ASPManager> manager = instance.lock();
  if (!manager) instance = manager = std::make_shared<ASPManager>();
  return manager;
}

ASPManager::ASPManager()
    : amplifier_(std::make_shared<VolumeAmplifier>()),
      spectrum_(std::make_unique<SpectrumMonitor>([this](std::span<const float> magnitudes) {
        spectrum_signal_.Fire(magnitudes.data(), static_cast<int>(magnitudes.size()));
      })) {
  AddToChain(amplifier_);
}

ASPManager::~ASPManager() = default;

float ASPManager::GetPreamp() const {
  base::AutoLock hold(lock_);
  return preamp_;
}

void ASPManager::SetPreamp(float decibels) {
  if (std::isnan(decibels)) return;
  base::AutoLock hold(lock_);
  preamp_ = std::clamp(decibels, -kMaxPreampDecibels, kMaxPreampDecibels);
  if (equalizer_) equalizer_->SetPreamp(preamp_ * 10);
}

void ASPManager::EnableEqualizer(bool enable) {
  base::AutoLock hold(lock_);
  if (enable && !equalizer_) {
    equalizer_ = std::make_shared<IIREq>();
    AddToChain(equalizer_);
  } else if (!enable) {
    std::erase(route_.chain, std::exchange(equalizer_, nullptr));
  }
}

void ASPManager::SetBandGain(int band, float value) {
  base::AutoLock hold(lock_);
  if (equalizer_) equalizer_->SetBandGain(band, value);
}

void ASPManager::EnableSpectrum(bool enable) {
  base::AutoLock hold(lock_);
  spectrum_->Enable(enable);
  // Enabled again while the sound plays, it goes on at once rather than at the next run.
  if (enable && !filters_.empty() && filters_.rbegin()->second.running) spectrum_->SetRunning(true);
}

void ASPManager::SetHostProcessor(IHostAudioProcessor* processor) {
  ComPtr<IHostAudioProcessor> other(processor);  // Releases the old one after the lock.
  base::AutoLock hold(lock_);
  std::swap(route_.host_processor, other);
}

void ASPManager::SetBranchCallback(std::shared_ptr<BranchCallback> callback) {
  base::AutoLock hold(lock_);
  std::swap(route_.branch, callback);
}

HRESULT ASPManager::StartRecord(PlayerId player, const wchar_t* path, int64_t limit,
                                IAsyncCallback* listener, int encoder_type, int id) {
  StopRecord(id);
  Recording recording{player, CreateRecordASP(path, encoder_type, limit, listener, id)};
  if (!recording.recorder) return E_FAIL;
  base::AutoLock hold(lock_);
  AddToChain(recording.recorder);
  // Another player may have taken the id while the file was opened.
  std::swap(recordings_[id], recording);
  std::erase(route_.chain, recording.recorder);
  return S_OK;
}

HRESULT ASPManager::StopRecord(int id) {
  const bool found = StopRecordsIf([id](int other, const Recording&) { return other == id; });
  return found ? S_OK : S_FALSE;
}

bool ASPManager::StopRecordsIf(const std::function<bool(int, const Recording&)>& matches) {
  std::vector<std::shared_ptr<RecordASP>> stopped;
  {
    base::AutoLock hold(lock_);
    for (auto it = recordings_.begin(); it != recordings_.end();) {
      if (matches(it->first, it->second)) {
        stopped.push_back(it->second.recorder);
        std::erase(route_.chain, stopped.back());
        it = recordings_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // A block in progress may hold a recorder a little longer, but its file is complete on return.
  for (const auto& recorder : stopped) recorder->Stop();
  return !stopped.empty();
}

void ASPManager::OnVolume(PlayerId player, int volume) {
  base::AutoLock hold(lock_);
  ForgetVolume(player);
  volumes_.emplace_back(player, volume);
  UpdateAmplifier();
}

void ASPManager::RemovePlayer(PlayerId player) {
  StopRecordsIf([player](int, const Recording& recording) { return recording.player == player; });
  base::AutoLock hold(lock_);
  ForgetVolume(player);
  UpdateAmplifier();
}

int ASPManager::RegisterFilter() {
  base::AutoLock hold(lock_);
  filters_[next_filter_] = {};
  spectrum_->Clear();
  spectrum_->SetRendererStats(nullptr);
  return next_filter_++;
}

void ASPManager::UnregisterFilter(int filter) {
  base::AutoLock hold(lock_);
  const bool was_newest = IsNewest(filter);
  filters_.erase(filter);
  if (!was_newest) return;

  // The sound of the filter before it, which may be another player's, is processed again.
  const FilterState successor = filters_.empty() ? FilterState() : filters_.rbegin()->second;
  spectrum_->Clear();
  spectrum_->SetRendererStats(successor.renderer_stats.get());
  spectrum_->SetRunning(successor.running);
}

void ASPManager::SetFormat(int filter, const PcmFormat& format) {
  base::AutoLock hold(lock_);
  filters_[filter].format = format;
}

void ASPManager::SetRendererStats(int filter, IAMAudioRendererStats* stats) {
  ComPtr<IAMAudioRendererStats> other(stats);  // Releases the old one after the lock.
  base::AutoLock hold(lock_);
  std::swap(filters_[filter].renderer_stats, other);
  if (IsNewest(filter)) spectrum_->SetRendererStats(stats);
}

void ASPManager::OnNewSegment(int filter, int64_t segment_start) {
  base::AutoLock hold(lock_);
  filters_[filter].segment_start = segment_start;
  filters_[filter].new_stream = true;
  if (!IsNewest(filter)) return;
  spectrum_->Clear();
}

void ASPManager::OnFilterRunStateChanged(int filter, bool paused) {
  base::AutoLock hold(lock_);
  filters_[filter].running = !paused;
  if (IsNewest(filter)) spectrum_->SetRunning(!paused);
}

void ASPManager::Flush(int filter) {
  if (!IsNewestFilter(filter)) return;
  base::AutoLock processing(processing_lock_);
  Route route;
  {
    base::AutoLock hold(lock_);
    if (!IsNewest(filter)) return;
    route = route_;
  }
  if (route.branch) route.branch->OnFlush();
  if (route.host_processor)
    RunHostCall(route.host_processor.get(), [&] { route.host_processor->Reset(); });
  for (const auto& processor : route.chain) processor->Reset();
  spectrum_->Clear();
}

size_t ASPManager::ProcessSample(int filter, std::span<std::byte> buffer, size_t length,
                                 int64_t /*start_time*/, int64_t heard_at) {
  // An older filter's sound passes without waiting for the newest one's.
  if (!IsNewestFilter(filter)) return length;
  base::AutoLock processing(processing_lock_);
  Route route;
  PcmFormat format;
  bool new_stream = false;
  {
    base::AutoLock hold(lock_);
    if (!IsNewest(filter)) return length;
    if (std::exchange(last_processed_filter_, filter) != filter && equalizer_) equalizer_->Reset();
    FilterState& state = filters_[filter];
    route = route_;
    format = state.format;
    new_stream = std::exchange(state.new_stream, false);
  }

  if (route.branch) {
    if (new_stream) route.branch->OnNewStream();
    route.branch->OnBranchData(buffer.data(), length / format.frame_bytes(), format.sample_bytes(),
                               format.channels, format.sample_rate, heard_at);
  }
  if (route.host_processor) {
    RunHostCall(route.host_processor.get(),
                [&] { length = RunHostProcessor(*route.host_processor, buffer, length, format); });
  }
  for (const auto& processor : route.chain) processor->Process(buffer.first(length), format);

  spectrum_->Append(buffer.first(length), format);
  if (new_stream) spectrum_->UpdateOnce();
  return length;
}

void ASPManager::RunHostCall(IHostAudioProcessor* processor, const base::Task& call) {
  // Guarded here, so that a fault in the host's code leaves nothing of ours behind; the sound goes
  // on without a processor that has faulted once.
  if (RunGuarded(call)) return;
  ComPtr<IHostAudioProcessor> dropped;
  base::AutoLock hold(lock_);
  if (route_.host_processor.get() == processor) std::swap(route_.host_processor, dropped);
}

bool ASPManager::IsNewestFilter(int filter) const {
  base::AutoLock hold(lock_);
  return IsNewest(filter);
}

bool ASPManager::IsNewest(int filter) const {
  return !filters_.empty() && filters_.rbegin()->first == filter;
}

void ASPManager::AddToChain(std::shared_ptr<ASP> processor) {
  const auto place =
      std::ranges::upper_bound(route_.chain, processor->GetPriority(), {}, &ASP::GetPriority);
  route_.chain.insert(place, std::move(processor));
}

void ASPManager::ForgetVolume(PlayerId player) {
  std::erase_if(volumes_, [player](const auto& entry) { return entry.first == player; });
}

void ASPManager::UpdateAmplifier() {
  const int volume = volumes_.empty() ? 0 : volumes_.back().second;
  amplifier_->SetLevel(std::max(volume, VolumeAmplifier::kUnityLevel));
}

}  // namespace tarvo
