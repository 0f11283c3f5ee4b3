/*
 * Converts PCM between formats by way of 32-bit floats. Convert widens the input into samples_,
 * remixes and resamples it where channels or rates differ, and narrows it into result_, so the
 * span it returns holds only until the next call. Remix has to come before Resample, because the
 * resampler is made for the output's channel count. The resampler keeps its state between calls,
 * so one converter serves one continuous stream.
 */
#include "audio/pcm_converter.h"

#include <samplerate.h>

#include <algorithm>
#include <climits>
#include <numeric>

#include "filter_base/media_subtypes.h"

namespace tarvo {
namespace {

constexpr DWORD kLeftSide = SPEAKER_FRONT_LEFT | SPEAKER_BACK_LEFT | SPEAKER_SIDE_LEFT;
constexpr DWORD kRightSide = SPEAKER_FRONT_RIGHT | SPEAKER_BACK_RIGHT | SPEAKER_SIDE_RIGHT;

// Channels of an unknown layout are taken to be at the first positions.
std::vector<DWORD> SpeakersOf(int channels) {
  DWORD mask = DefaultChannelMask(channels);
  if (mask == 0) mask = ~DWORD{0};
  std::vector<DWORD> speakers(channels);
  for (DWORD& speaker : speakers) {
    // Takes the lowest bit left in the mask: 0b110 gives 0b010, then 0b100.
    speaker = mask & -mask;
    mask -= speaker;
  }
  return speakers;
}

// Whether sound meant for a `missing` speaker goes to `speaker`.
bool StandsIn(DWORD speaker, DWORD missing, bool mono_output) {
  if (missing == SPEAKER_LOW_FREQUENCY) return false;
  // A missing back left goes to the front left alone, while a centre, which is in neither side
  // mask, goes to both front speakers.
  return mono_output || (speaker == SPEAKER_FRONT_LEFT && !(missing & kRightSide)) ||
         (speaker == SPEAKER_FRONT_RIGHT && !(missing & kLeftSide));
}

std::vector<float> MixingGains(int from_channels, int to_channels) {
  if (from_channels == to_channels) return {};
  const std::vector<DWORD> inputs = SpeakersOf(from_channels);
  const std::vector<DWORD> outputs = SpeakersOf(to_channels);
  std::vector<float> gains;
  for (const DWORD output : outputs) {
    std::vector<float> row;
    for (const DWORD input : inputs) {
      const bool has_own_speaker = std::ranges::count(outputs, input) > 0;
      row.push_back(has_own_speaker ? input == output : StandsIn(output, input, to_channels == 1));
    }
    // For 5.1 to stereo, the left output takes front left, centre and one left surround, a total
    // of 3, so each gets a gain of 1/3. An output that no input reaches has a total of 0; the
    // floor of 1 keeps that out of the division and leaves it silent.
    const float total = std::max(1.0f, std::reduce(row.begin(), row.end()));  // So it never clips.
    for (const float gain : row) gains.push_back(gain / total);
  }
  return gains;
}

SRC_STATE* MakeResampler(const RawAudioFormat& from, const RawAudioFormat& to) {
  int error = 0;
  if (from.sample_rate == to.sample_rate) return nullptr;
  return src_new(SRC_SINC_FASTEST, to.channels, &error);
}

}  // namespace

std::optional<RawAudioFormat> RawAudioFormat::Of(const MediaType& type) {
  const WAVEFORMATEX* wave = type.wave_format();
  if (type.majortype != MEDIATYPE_Audio || !wave || wave->nChannels == 0 ||
      wave->nSamplesPerSec == 0 || wave->nSamplesPerSec > INT_MAX) {
    return std::nullopt;
  }
  RawAudioFormat format{static_cast<int>(wave->nSamplesPerSec), wave->nChannels};
  // Rounds up to whole bytes, so 20-bit samples count as 3 bytes wide.
  const int bytes = (wave->wBitsPerSample + 7) / 8;
  if (type.subtype == SubtypeFromTag(WAVE_FORMAT_IEEE_FLOAT) && bytes == 4) {
    format.sample_format = SampleFormat::kF32;
  } else if (type.subtype == MEDIASUBTYPE_PCM && bytes >= 1 && bytes <= 4) {
    using enum SampleFormat;
    constexpr SampleFormat kByWidth[] = {kU8, kS16, kS24, kS32};
    format.sample_format = kByWidth[bytes - 1];
  } else {
    return std::nullopt;
  }
  return format;
}

PcmConverter::PcmConverter(const RawAudioFormat& from, const RawAudioFormat& to)
    : from_(from),
      to_(to),
      gains_(MixingGains(from.channels, to.channels)),
      resampler_(MakeResampler(from, to), &src_delete) {}

std::span<const std::byte> PcmConverter::Convert(std::span<const std::byte> sound) {
  // Counts whole frames only: 10 bytes of 16-bit stereo are 2 frames, and the 2 bytes left over
  // are not carried into the next call.
  samples_.resize(sound.size() / from_.frame_bytes() * from_.channels);
  if (samples_.empty()) return {};
  ConvertSamples(from_.sample_format, sound.data(), SampleFormat::kF32, samples_.data(),
                 samples_.size());
  if (from_.channels != to_.channels) Remix();
  if (from_.sample_rate != to_.sample_rate) Resample();

  // The resampler may take a short input and give nothing yet, so an empty result is no error.
  if (samples_.empty()) return {};
  result_.resize(samples_.size() * BytesPerSample(to_.sample_format));
  ConvertSamples(SampleFormat::kF32, samples_.data(), to_.sample_format, result_.data(),
                 samples_.size());
  return result_;
}

void PcmConverter::Remix() {
  scratch_.clear();
  // Each frame is multiplied by one row of gains per output channel, which yields the output frame
  // in channel order.
  for (auto frame = samples_.begin(); frame != samples_.end(); frame += from_.channels) {
    for (auto row = gains_.begin(); row != gains_.end(); row += from_.channels) {
      scratch_.push_back(std::inner_product(row, row + from_.channels, frame, 0.0f));
    }
  }
  samples_.swap(scratch_);
}

void PcmConverter::Resample() {
  constexpr long kStepFrames = 4096;
  SRC_DATA step = {};
  step.src_ratio = static_cast<double>(to_.sample_rate) / from_.sample_rate;
  step.data_in = samples_.data();
  step.input_frames = static_cast<long>(samples_.size() / to_.channels);
  step.output_frames = kStepFrames;

  size_t filled = 0;
  // Runs until a call neither takes nor gives a frame. As end_of_input stays 0, the resampler
  // holds back the tail of the sound and joins it to the next call's input.
  do {
    scratch_.resize(filled + kStepFrames * to_.channels);
    // Set anew in each round, since the resize above may have moved the buffer.
    step.data_out = &scratch_[filled];
    // On an error, the frames made so far are kept and the rest of the input is dropped.
    if (src_process(resampler_.get(), &step) != 0) break;
    filled += step.output_frames_gen * to_.channels;
    step.data_in += step.input_frames_used * to_.channels;
    step.input_frames -= step.input_frames_used;
  } while (step.output_frames_gen > 0 || step.input_frames_used > 0);
  scratch_.resize(filled);
  samples_.swap(scratch_);
}

}  // namespace tarvo
