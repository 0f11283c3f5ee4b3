#include "karaoke/dsound_mic_playback.h"

#include <shlwapi.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "audio/volume.h"
#include "karaoke/input_level.h"
#include "karaoke/mixer_mic_line.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

bool SoundsLikeMicrophone(const std::wstring& name) {
  return std::ranges::any_of(std::initializer_list{L"麦克风", L"mic", L"Audio Input"},
                             [&name](const wchar_t* word) { return StrStrIW(name.c_str(), word); });
}

}  // namespace

std::vector<std::wstring> DSoundMicPlaybackImp::DeviceList::Names() const {
  std::vector<std::wstring> names;
  for (const Device& device : devices) names.push_back(device.name);
  return names;
}

bool DSoundMicPlaybackImp::DeviceList::Select(const std::wstring& name) {
  if (std::ranges::find(devices, name, &Device::name) == devices.end()) return false;
  selected = name;
  return true;
}

StreamParameters DSoundMicPlaybackImp::DeviceList::SelectedParameters() const {
  const auto device = std::ranges::find(devices, selected, &Device::name);
  return {.device = device == devices.end() ? UINT_MAX : device->id,
          .channels = VoiceProcessor::kChannels};
}

bool DSoundMicPlaybackImp::Open(bool echo_cancellation, bool noise_suppression, bool gain_control) {
  RefreshDevices();
  if (render_.devices.empty() && capture_.devices.empty()) return false;
  EnableEchoCancellation(echo_cancellation);
  EnableNoiseSuppression(noise_suppression);
  EnableGainControl(gain_control);
  if (!render_.devices.empty()) render_.selected = render_.devices.front().name;
  SelectDefaultMicrophone();
  return true;
}

void DSoundMicPlaybackImp::RefreshDevices() {
  render_.devices.clear();
  capture_.devices.clear();
  const unsigned count = duplex_->getDeviceCount();
  for (unsigned id = 0; id < count; ++id) {
    const DuplexDeviceInfo info = duplex_->getDeviceInfo(id);
    if (info.name.empty()) continue;
    const DeviceList::Device device{info.name.substr(0, kMaxNameLength), id};
    if (info.output_channels > 0) render_.devices.push_back(device);
    if (info.input_channels > 0) capture_.devices.push_back(device);
  }
}

void DSoundMicPlaybackImp::SelectDefaultMicrophone() {
  const auto& devices = capture_.devices;
  const auto microphone =
      std::ranges::find_if(devices, &SoundsLikeMicrophone, &DeviceList::Device::name);
  microphone_found_ = microphone != devices.end();
  if (!devices.empty())
    capture_.selected = microphone_found_ ? microphone->name : devices.front().name;
}

void DSoundMicPlaybackImp::SetPlaybackMode(PlaybackMode mode) {
  mode_ = mode;
  SetMixerMicLineMute(mode != PlaybackMode::kHardware);
}

bool DSoundMicPlaybackImp::Start() {
  const StreamParameters output = render_.SelectedParameters();
  const StreamParameters input = capture_.SelectedParameters();
  unsigned frames = VoiceProcessor::kBlockFrames;
  try {
    duplex_->openStream(&output, &input, DuplexFormat::kInt16, VoiceProcessor::kSampleRate, frames,
                        [this](void* played, void* captured, unsigned, double, unsigned status) {
                          OnAudio(played, captured, status);
                          return DuplexCallbackResult::kContinue;
                        });
    awaiting_first_block_ = true;
    first_block_.Reset();
    duplex_->startStream();
  } catch (const DuplexError& error) {
    OutputDebugStringA(error.what());
    if (duplex_->isStreamOpen() && !duplex_->isStreamRunning()) duplex_->closeStream();
    return false;
  }
  SetMixerMicLineMute(mode_ != PlaybackMode::kHardware);
  return true;
}

void DSoundMicPlaybackImp::Stop() {
  if (duplex_->isStreamOpen()) duplex_->closeStream();
  SetMixerMicLineMute(mode_ == PlaybackMode::kHardware);
}

bool DSoundMicPlaybackImp::Restart() {
  Stop();
  if (!Start()) return false;
  first_block_.WaitFor(1s);
  return true;
}

void DSoundMicPlaybackImp::SetRecordCallback(IRecordCallback* callback) {
  base::AutoLock hold(record_lock_);
  record_callback_ = callback;
}

void DSoundMicPlaybackImp::SetVolumeCallback(IVolumeCallback* callback) {
  base::AutoLock hold(level_lock_);
  level_callback_ = callback;
}

void DSoundMicPlaybackImp::OnAudio(void* output, void* input, unsigned status) {
  if (status != 0) return;  // The block is not to be trusted; the previous one is played again.
  const VoiceProcessor::Block block(static_cast<std::int16_t*>(input),
                                    VoiceProcessor::Block::extent);
  ProcessCapture(block, duplex_->getInputBlockTime());
  std::memcpy(output, block.data(), block.size_bytes());
}

void DSoundMicPlaybackImp::ProcessCapture(VoiceProcessor::Block block, int64_t captured_at) {
  if (std::exchange(awaiting_first_block_, false)) {
    SetThreadPriorityBoost(GetCurrentThread(), TRUE);
    first_block_.Signal();
  }
  voice_.Process(block, mode_ == PlaybackMode::kSoftware);
  ScalePcm16ByPercent(volume_, block.data(), block.size());
  {
    base::AutoLock hold(level_lock_);
    // The meter samples the first half of each block.
    if (level_callback_) {
      level_callback_->OnVolume(
          ComputeInputLevel(block.first(block.size() / 2), VoiceProcessor::kChannels));
    }
  }
  {
    base::AutoLock hold(record_lock_);
    if (record_callback_) {
      record_callback_->OnRecordData(block.data(), VoiceProcessor::kBlockFrames,
                                     sizeof(std::int16_t), VoiceProcessor::kChannels,
                                     VoiceProcessor::kSampleRate, captured_at);
    }
  }
  if (mode_ != PlaybackMode::kSoftware) std::ranges::fill(block, 0);
}

}  // namespace tarvo
