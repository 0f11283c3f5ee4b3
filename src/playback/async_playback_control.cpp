#include "playback/async_playback_control.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "audio/asp/asp_manager.h"
#include "core/singleton.h"
#include "filter_base/pin_walkers.h"
#include "playback/playback_tasks.h"
#include "playback/session_volume.h"
#include "playback/sound_device_hold.h"
#include "playback/source_factory.h"
#include "playback/volume_notify.h"

namespace tarvo {
namespace {

// The renderer can only attenuate; the ASP manager's amplifier does the rest.
constexpr int kMaxRendererVolume = 100;

struct SourceMaker {
  HRESULT operator()(const std::wstring& path) const {
    return path.empty() ? E_INVALIDARG : CreateMediaSource(path, filter);
  }
  HRESULT operator()(const ComPtr<IHostDownload>& download) const {
    return CreateMediaSourceFromDownload(download.get(), filter);
  }
  HRESULT operator()(const ComPtr<ISourceStream>& stream) const {
    return CreateMediaSourceFromStream(stream.get(), filter);
  }

  IBaseFilter** filter;
};

}  // namespace

AsyncPlaybackControl::AsyncPlaybackControl(std::shared_ptr<ASPManager> asp_manager,
                                           StateSignal::Slot state_handler,
                                           NotificationSignal::Slot notification_handler)
    : asp_manager_(std::move(asp_manager)),
      tasks_(std::make_unique<PlaybackTasks>(thread_, status_, asp_manager_)),
      volume_notify_(MakeCom<VolumeNotify>()),
      state_connection_(status_.state_changed.Connect(std::move(state_handler))),
      notification_connection_(ConnectNotification(std::move(notification_handler))),
      session_volume_connection_(
          volume_notify_->changed().Connect([this](int, int) { OnSessionVolumeChanged(); })) {
  Singleton<SoundDeviceHold>::Get();
  if (!thread_.Start(base::MessageLoop::Type::kUI)) throw std::runtime_error("no playback thread");
  thread_.PostTask(base::EnterSingleThreadedApartment);
  thread_.PostTask(ResetSessionVolume);
}

AsyncPlaybackControl::~AsyncPlaybackControl() {
  session_volume_connection_.Disconnect();
  Stop();
  // While the loop still takes tasks: releasing a filter may post the unloading of its DLL.
  thread_.RunTaskAndWait([this] { tasks_.reset(); });
  thread_.PostTask(base::LeaveSingleThreadedApartment);
  thread_.Stop();
  asp_manager_->RemovePlayer(this);
}

void AsyncPlaybackControl::Post(std::function<void(PlaybackTasks&)> task) {
  thread_.PostTask([this, task = std::move(task)] {
    if (tasks_) task(*tasks_);
  });
}

void AsyncPlaybackControl::Open(const OpenRequest& request) {
  ComPtr<IBaseFilter> source = CreateSource(request.source);
  ++status_.pending_opens;
  Post([source = std::move(source), range = request.range, mapping = request.audio_track_mapping,
        generation = request.generation](PlaybackTasks& tasks) {
    tasks.OpenTask(source.get(), range, mapping, generation);
  });
}

ComPtr<IBaseFilter> AsyncPlaybackControl::CreateSource(const OpenRequest::Source& source) {
  ComPtr<IBaseFilter> filter;
  ComPtr<IPin> pin;
  if (FAILED(std::visit(SourceMaker{&filter}, source)) ||
      FAILED(GetFirstPinByDirection(&pin, filter.get(), PINDIR_OUTPUT))) {
    return nullptr;
  }
  auto stream = pin.As<ISourceStream>();
  if (!stream) return nullptr;
  status_.ExchangeSourceStream(std::move(stream));
  return filter;
}

void AsyncPlaybackControl::Play() { Post(&PlaybackTasks::PlayTask); }

void AsyncPlaybackControl::Pause() { Post(&PlaybackTasks::PauseTask); }

void AsyncPlaybackControl::Stop() {
  // On the calling thread, so that an open or a read that waits for the network gives way.
  if (const auto stream = status_.ExchangeSourceStream(nullptr)) stream->Abort();
  Post(&PlaybackTasks::StopTask);
}

void AsyncPlaybackControl::Seek(int64_t position_in_range, base::Task on_begin) {
  Post([=](PlaybackTasks& tasks) {
    if (on_begin) on_begin();
    tasks.SeekTask(position_in_range);
  });
}

void AsyncPlaybackControl::Refresh() {
  Post([](PlaybackTasks& tasks) { tasks.control().Refresh(); });
}

void AsyncPlaybackControl::SetVolume(int percent) {
  percent = std::clamp(percent, 0, kMaxVolume);
  volume_ = percent;
  if (!muted_) ApplyVolume(percent);
}

void AsyncPlaybackControl::SetMute(bool mute) {
  muted_ = mute;
  ApplyVolume(mute ? 0 : volume_.load());
}

void AsyncPlaybackControl::ApplyVolume(int percent) {
  asp_manager_->OnVolume(this, percent);
  volume_changed_.Fire(percent);
  Post([=](PlaybackTasks& tasks) { tasks.SetVolume(std::min(percent, kMaxRendererVolume)); });
}

void AsyncPlaybackControl::OnSessionVolumeChanged() {
  Post([this](PlaybackTasks& tasks) {
    const std::optional<int> percent = tasks.control().GetChangedVolumePercent();
    if (!percent) return;
    SetVolume(*percent);
    status_.notification.Fire(generation(), PlaybackNotification::kSystemVolume, *percent);
  });
}

void AsyncPlaybackControl::SetBalance(int percent) {
  percent = std::clamp(percent, 0, kMaxBalance);
  balance_ = percent;
  Post([=](PlaybackTasks& tasks) { tasks.SetBalance(percent); });
}

void AsyncPlaybackControl::SetAudioTrack(int track) {
  Post([=](PlaybackTasks& tasks) { tasks.SetAudioTrack(track); });
}

void AsyncPlaybackControl::SetFadeEnabled(bool enabled) {
  Post([=](PlaybackTasks& tasks) { tasks.SetFadeEnabled(enabled); });
}

void AsyncPlaybackControl::SetFadeDurations(int fade_in_milliseconds, int fade_out_milliseconds) {
  Post([=](PlaybackTasks& tasks) {
    tasks.control().SetFadeDurations(fade_in_milliseconds, fade_out_milliseconds);
  });
}

void AsyncPlaybackControl::StartRecording(std::wstring path, int64_t duration_limit,
                                          ComPtr<IAsyncCallback> callback, int encoder_type,
                                          int id) {
  thread_.PostTask([=, this] {
    asp_manager_->StartRecord(this, path.c_str(), duration_limit, callback.get(), encoder_type, id);
  });
}

void AsyncPlaybackControl::StopRecording(int id) {
  thread_.PostTask([this, id] { asp_manager_->StopRecord(id); });
}

base::ScopedConnection AsyncPlaybackControl::ConnectNotification(NotificationSignal::Slot slot) {
  return status_.notification.Connect(std::move(slot));
}

base::ScopedConnection AsyncPlaybackControl::ConnectVolumeChanged(VolumeSignal::Slot slot) {
  return volume_changed_.Connect(std::move(slot));
}

}  // namespace tarvo
