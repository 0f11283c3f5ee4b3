/*
 * Turns blocks from the microphone and the player into 16-bit stereo on the threads that bring
 * them, then posts them to one worker thread. There each block is resampled and handed to the
 * mixer, whose output comes back through Encode into the encoder. A restart and the close are
 * tasks on the same thread, so encoder_, closed_ and the resamplers need no lock.
 */
#include "karaoke/mix_control.h"

#include <utility>

#include "karaoke/stereo_pcm.h"

namespace tarvo {
namespace {

constexpr int kBitrateKbps = 96;

std::unique_ptr<Encoder> BeginFile(const std::wstring& path, int encoder_type) {
  std::unique_ptr<Encoder> encoder = CreateEncoder(path.c_str(), encoder_type, kBitrateKbps);
  if (encoder) encoder->SetTag(L"FROM", L"塔沃K歌");
  return encoder;
}

}  // namespace

std::shared_ptr<MixControl> MixControl::Create(const std::wstring& path, int encoder_type) {
  std::unique_ptr<Encoder> encoder = BeginFile(path, encoder_type);
  return encoder ? std::make_shared<MixControl>(path, encoder_type, std::move(encoder)) : nullptr;
}

MixControl::MixControl(std::wstring path, int encoder_type, std::unique_ptr<Encoder> encoder)
    : path_(std::move(path)), encoder_type_(encoder_type), encoder_(std::move(encoder)) {
  // Started in the body, when all the members that a task may touch have been built.
  thread_.Start();
}

void MixControl::Close() {
  thread_.PostTask([this] { DoClose(); });
  thread_.Stop();
}

int MixControl::OnRecordData(const void* pcm, int frames, uint8_t bytes_per_sample,
                             uint8_t channels, unsigned sample_rate, int64_t time_stamp) {
  // The monitor's own format, and no other.
  const bool stereo16 = pcm && frames > 0 && bytes_per_sample == sizeof(std::int16_t) &&
                        channels == VoiceMixer::kChannels;
  // A block of another format goes on as nullopt, so PostData refuses it just as it refuses a
  // sample rate of 0, and the caller gets -1.
  return PostData(&MixControl::DoMicData,
                  stereo16 ? ToStereo16(pcm, frames, bytes_per_sample, channels) : std::nullopt,
                  sample_rate, time_stamp)
             ? 0
             : -1;
}

bool MixControl::OnBranchData(const void* pcm, int frames, uint8_t bytes_per_sample,
                              uint8_t channels, unsigned sample_rate, int64_t time_stamp) {
  return PostData(
      &MixControl::DoBranchData,
      pcm && frames > 0 ? ToStereo16(pcm, frames, bytes_per_sample, channels) : std::nullopt,
      sample_rate, time_stamp);
}

void MixControl::OnNewStream() {
  thread_.PostTask([this] { DoRestart(); });
}

bool MixControl::PostData(DataTask task, std::optional<Samples> stereo, unsigned sample_rate,
                          int64_t time_stamp) {
  if (!stereo || sample_rate == 0) return false;
  // The task owns the samples, so the caller may reuse its buffer at once; `mutable` lets them be
  // moved on without a copy.
  return thread_.PostTask(
      [this, task, samples = std::move(*stereo), sample_rate, time_stamp]() mutable {
        (this->*task)(std::move(samples), sample_rate, time_stamp);
      });
}

void MixControl::DoMicData(Samples samples, unsigned sample_rate, int64_t sung_at) {
  // With a latency of 200000 (20 ms), a block stamped 1000000 was sung at 800000. kNoTime is a
  // marker and must not be shifted, or it would pass for a real time.
  if (sung_at != VoiceMixer::kNoTime) sung_at -= capture_latency_;
  mixer_.AddVoice(mic_resampler_.Resample(std::move(samples), sample_rate), sung_at);
}

void MixControl::DoBranchData(Samples samples, unsigned sample_rate, int64_t heard_at) {
  if (heard_at != VoiceMixer::kNoTime) heard_at += render_latency_;
  mixer_.AddAccompaniment(branch_resampler_.Resample(std::move(samples), sample_rate), heard_at);
}

void MixControl::DoRestart() {
  if (closed_) return;  // Posted behind the close: the finished file stays.
  mixer_.Discard();
  mic_resampler_.Reset();
  branch_resampler_.Reset();
  encoder_.reset();  // First, or its ending would be written into the new file.
  // This may give null; Encode then drops what is mixed until a later restart succeeds.
  encoder_ = BeginFile(path_, encoder_type_);
}

void MixControl::DoClose() {
  closed_ = true;
  // Before encoder_ is moved away, since Encode drops whatever reaches it without one.
  mixer_.Flush();
  if (const std::unique_ptr<Encoder> encoder = std::move(encoder_)) encoder->Finish();
}

void MixControl::Encode(VoiceMixer::Samples samples) {
  if (!encoder_) return;
  // The size counts both channels: 882 samples are 441 frames.
  encoder_->Write(samples.data(), static_cast<int>(samples.size()) / VoiceMixer::kChannels,
                  VoiceMixer::kSampleRate, VoiceMixer::kChannels, 16);
}

}  // namespace tarvo
