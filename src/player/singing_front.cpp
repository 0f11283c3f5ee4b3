#include "player/singing_front.h"

#include <string>

namespace tarvo {
namespace {

constexpr int kDefaultMicVolume = 100;

std::wstring Text(const wchar_t* text) { return text ? text : L""; }

}  // namespace

int SingingFront::Create(ISingingCallback* observer) {
  if (singing_) return 0;
  singing_ = std::make_shared<SingingControl>(observer);
  singing_->SetAccompanimentVolume(playback_.GetVolume());
  volume_connection_ = playback_.ConnectVolumeChanged(
      [singing = singing_.get()](int volume) { singing->SetAccompanimentVolume(volume); });
  // A mode chosen before is the one that GetPlaybackMode reports, so it is the one to monitor in.
  if (chosen_mode_) singing_->SetPlaybackMode(*chosen_mode_);
  singing_->Start();
  return 1;
}

void SingingFront::Destroy() {
  volume_connection_.Disconnect();
  singing_.reset();
}

void SingingFront::SelectCaptureDevice(const wchar_t* name) {
  if (singing_) singing_->SelectCaptureDevice(Text(name));
}

bool SingingFront::EnumCaptureDevices(IWideStringReceiver* receiver) {
  return singing_ && receiver && singing_->EnumCaptureDevices(receiver);
}

void SingingFront::SelectRenderDevice(const wchar_t* name) {
  if (singing_) singing_->SelectRenderDevice(Text(name));
}

bool SingingFront::EnumRenderDevices(IWideStringReceiver* receiver) {
  return singing_ && receiver && singing_->EnumRenderDevices(receiver);
}

void SingingFront::GetCaptureDevice(IWideStringReceiver* receiver) {
  if (singing_ && receiver) singing_->GetCaptureDevice(receiver);
}

void SingingFront::GetRenderDevice(IWideStringReceiver* receiver) {
  if (singing_ && receiver) singing_->GetRenderDevice(receiver);
}

void SingingFront::EnableLevelMeter(bool enable) {
  if (singing_) singing_->EnableLevelMeter(enable);
}

void SingingFront::StartRecording(const wchar_t* path) {
  if (singing_ && path) singing_->StartRecording(path);
}

void SingingFront::StopRecording() {
  if (singing_) singing_->StopRecording();
}

void SingingFront::SetPlaybackMode(int mode) {
  playback_mode_ = mode;
  using enum MicPlayback::PlaybackMode;
  for (const MicPlayback::PlaybackMode known : {kSilent, kHardware, kSoftware}) {
    if (mode != static_cast<int>(known)) continue;
    chosen_mode_ = known;
    if (singing_) singing_->SetPlaybackMode(known);
  }
}

bool SingingFront::SetMicVolume(int percent) {
  if (singing_) singing_->SetMicVolume(percent);
  return singing_ != nullptr;
}

int SingingFront::GetMicVolume() { return singing_ ? singing_->mic_volume() : kDefaultMicVolume; }

bool SingingFront::SetNoiseSuppression(bool enable) {
  if (singing_) singing_->SetNoiseSuppression(enable);
  return singing_ != nullptr;
}

bool SingingFront::GetNoiseSuppression() { return singing_ && singing_->noise_suppression(); }

bool SingingFront::SetEchoCancellation(bool enable) {
  if (singing_) singing_->SetEchoCancellation(enable);
  return singing_ != nullptr;
}

bool SingingFront::GetEchoCancellation() { return singing_ && singing_->echo_cancellation(); }

}  // namespace tarvo
