/*
 * Makes, cuts and measures sound held as interleaved floats, where a frame is one sample for each
 * channel. Sounds come from 16-bit samples, from files by way of ffmpeg, or from a computed sine;
 * cuts return new sounds and measurements plain numbers, so calls can be chained. Two functions at
 * the end work without a Sound: one has a Python script fit tones to a file, the other finds a
 * piece of samples in a reference.
 */
#include "support/sound.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>

#include "support/rig.h"

namespace tarvo::test {
namespace {

constexpr double kTurn = 2 * std::numbers::pi;

Sound FrameRange(const Sound& sound, size_t from, size_t to) {
  // With `to` limited first and `from` limited to it, a range past the end or a reversed one gives
  // an empty sound: of 100 frames, 150 to 200 becomes 100 to 100.
  to = std::min(to, sound.frames());
  from = std::min(from, to);
  const auto begin = sound.samples.begin();
  return {sound.rate, sound.channels, {begin + from * sound.channels, begin + to * sound.channels}};
}

// Goertzel's algorithm under a Hann `window`, over every `stride`th sample.
double Amplitude(const float* samples, int stride, std::span<const double> window, double step) {
  // `step` is how far the tone's phase moves from one sample to the next, in radians.
  const double coefficient = 2 * std::cos(step);
  double last = 0;
  double before = 0;
  for (size_t i = 0; i < window.size(); ++i) {
    // The new value is computed from both old ones before exchange stores it and hands the old
    // `last` to `before`.
    before = std::exchange(last, samples[i * stride] * window[i] + coefficient * last - before);
  }
  const double power = last * last + before * before - coefficient * last * before;
  // A sine of amplitude A sums to A * N / 2 over N samples, and the Hann window halves that, so 4
  // / N gives A back. Rounding can push the power just below 0, which the root could not take.
  return 4 * std::sqrt(std::max(power, 0.0)) / window.size();
}

}  // namespace

Sound Sound::FromPcm16(std::span<const int16_t> samples, int rate, int channels) {
  Sound sound{rate, channels, {samples.begin(), samples.end()}};
  // -32768 becomes -1, and 32767 stays just below 1.
  for (float& sample : sound.samples) sample /= 32768;
  return sound;
}

Sound Sound::Decode(const std::filesystem::path& file) {
  Sound sound;
  const std::string format = LinuxOutput(
      "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of "
      "csv=p=0 " +
      Quoted(file));
  // ffprobe answers with a line such as `44100,2`; without an audio stream there are no two
  // numbers to read.
  if (std::sscanf(format.c_str(), "%d,%d", &sound.rate, &sound.channels) != 2) {
    throw std::runtime_error("No audio in " + LinuxPath(file));
  }
  const std::string raw =
      LinuxOutput("ffmpeg -v error -i " + Quoted(file) + " -map a:0 -f f32le -");
  sound.samples.resize(raw.size() / sizeof(float));
  if (!raw.empty()) std::memcpy(sound.samples.data(), raw.data(), raw.size());
  return sound;
}

Sound Sound::Tone(double hertz, double seconds, double amplitude, int rate, int channels) {
  Sound sound{rate, channels};
  for (long i = 0, count = std::lround(seconds * rate); i < count; ++i) {
    const auto sample = static_cast<float>(amplitude * std::sin(kTurn * hertz * i / rate));
    sound.samples.insert(sound.samples.end(), channels, sample);
  }
  return sound;
}

Sound Sound::Slice(double from, double to) const {
  const auto frame = [&](double time) {
    return std::lround(std::clamp(time, 0., seconds()) * rate);
  };
  return FrameRange(*this, frame(from), frame(to));
}

// A `length` beyond the whole sound makes the start negative, which Slice raises to 0, so all of
// it comes back.
Sound Sound::Last(double length) const { return Slice(seconds() - length, seconds()); }

Sound Sound::Channel(int index) const {
  Sound sound{rate, 1};
  for (size_t i = index; i < samples.size(); i += channels) sound.samples.push_back(samples[i]);
  return sound;
}

Sound Sound::Trimmed(double threshold) const {
  const auto audible = [=](float sample) { return std::abs(sample) > threshold; };
  const size_t first = std::ranges::find_if(samples, audible) - samples.begin();
  const size_t end = samples.rend() - std::find_if(samples.rbegin(), samples.rend(), audible);
  // The start rounds down and the end up to whole frames, so a frame stays when any of its
  // channels is audible: stereo samples 5 to 8 keep frames 2 to 4. In silence the start is the end
  // of the sound and the end is 0, which gives an empty sound.
  return FrameRange(*this, first / channels, (end + channels - 1) / channels);
}

double Sound::ToneLevel(double hertz) const {
  // Blocks last 50 ms, 2205 frames at 44.1 kHz, or as long as the sound if that is shorter.
  std::vector<double> window(std::min<size_t>(rate / 20, frames()));
  if (window.empty()) return 0;
  for (size_t i = 0; i < window.size(); ++i) {
    window[i] = 0.5 - 0.5 * std::cos(kTurn * i / window.size());
  }
  std::vector<double> levels;
  // A rest shorter than a block is not measured.
  for (size_t at = 0; at + window.size() <= frames(); at += window.size()) {
    double sum = 0;
    for (int channel = 0; channel < channels; ++channel) {
      sum += Amplitude(&samples[at * channels + channel], channels, window, kTurn * hertz / rate);
    }
    levels.push_back(sum / channels);
  }
  std::ranges::sort(levels);
  // The median, so that a gap or click in a few blocks does not move the result.
  return levels[levels.size() / 2];
}

double Sound::Rms() const {
  double sum = 0;
  for (double sample : samples) sum += sample * sample;
  return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

double Sound::Peak() const {
  float peak = 0;
  for (float sample : samples) peak = std::max(peak, std::abs(sample));
  return peak;
}

double Sound::LongestSilence(double threshold) const {
  size_t longest = 0;
  size_t run = 0;
  for (float sample : samples) {
    // Counts samples of all channels in a row, so one loud channel ends the run; the division by
    // `channels` below turns it into frames.
    run = std::abs(sample) > threshold ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  return static_cast<double>(longest / channels) / rate;
}

double Sound::SilentSeconds(double threshold, double shortest) const {
  const auto frames = static_cast<size_t>(shortest * rate);
  size_t silent = 0;
  size_t run = 0;
  for (size_t frame = 0; frame * channels < samples.size(); ++frame) {
    const auto first = samples.begin() + static_cast<ptrdiff_t>(frame * channels);
    const bool quiet = std::all_of(first, first + channels,
                                   [&](float sample) { return std::abs(sample) <= threshold; });
    run = quiet ? run + 1 : 0;
    // A run counts from its start once it is long enough: at 1000 frames a second with `shortest`
    // 0.5, the 500th quiet frame adds 500 and each later one 1, while a run of 499 adds nothing.
    if (run == frames) silent += frames;
    if (run > frames) ++silent;
  }
  return static_cast<double>(silent) / rate;
}

double Decibels(double ratio) { return 20 * std::log10(ratio); }

double ThdPlusNoiseDecibels(const std::filesystem::path& file, std::span<const double> tones,
                            double from, double to) {
  std::string hertz;
  for (const double tone : tones) hertz += " " + std::to_string(tone);
  const std::filesystem::path raw = TempDir() / "thd.f64";
  // The raw samples have no header, so the rate and channels go into a second file for the script.
  LinuxOutput("ffmpeg -v error -y -i " + Quoted(file) + " -ss " + std::to_string(from) + " -to " +
              std::to_string(to) + " -f f64le -acodec pcm_f64le " + Quoted(raw) +
              " && ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels "
              "-of csv=p=0 " +
              Quoted(file) + " > " + Quoted(raw) + ".format");
  // Least squares finds the constant and the sine and cosine of each tone that come closest to the
  // sound. What remains is distortion and noise, compared by RMS with the fitted tones without the
  // constant: a thousandth of them is -60 dB.
  const std::string script = R"(
import sys, numpy as np
raw, tones = sys.argv[1], [float(t) for t in sys.argv[2:]]
rate, channels = [int(v) for v in open(raw + '.format').read().split(',')]
x = np.fromfile(raw, dtype='<f8').reshape(-1, channels)
t = np.arange(len(x)) / rate
basis = np.column_stack([np.ones_like(t)] + [f(2 * np.pi * h * t) for h in tones for f in (np.sin, np.cos)])
fit = basis @ np.linalg.lstsq(basis, x, rcond=None)[0]
signal = fit - fit.mean(axis=0)
print(20 * np.log10(np.sqrt(np.mean((x - fit) ** 2)) / np.sqrt(np.mean(signal ** 2))))
)";
  const std::filesystem::path program = TempDir() / "thd.py";
  // The temporary stream closes at the end of this statement, so the script is complete before
  // Python reads it.
  std::ofstream(program, std::ios::binary) << script;
  return std::stod(LinuxOutput("/usr/bin/python3 " + Quoted(program) + " " + Quoted(raw) + hertz));
}

std::optional<int64_t> FindPcm16(std::span<const int16_t> reference, std::span<const int16_t> piece,
                                 int channels, int64_t guess, int tolerance) {
  // In frames, to each side of `guess`: 8820, which is 0.2 s at 44.1 kHz.
  const int64_t window = 44100 / 5;
  const auto fits_at = [&](int64_t frame) {
    // Must come before subspan, whose range has to lie within the reference.
    if (frame < 0 || frame * channels + std::ssize(piece) > std::ssize(reference)) return false;
    return std::ranges::equal(
        piece, reference.subspan(static_cast<size_t>(frame * channels), piece.size()),
        [&](int16_t a, int16_t b) { return std::abs(a - b) <= tolerance; });
  };
  // Searches outwards, so the fit nearest to `guess` wins, and the earlier of two equally near:
  // from 1000 it tries 999, 1001, 998 and so on.
  for (int64_t distance = 0; distance <= window; ++distance) {
    if (fits_at(guess - distance)) return guess - distance;
    if (fits_at(guess + distance)) return guess + distance;
  }
  return std::nullopt;
}

}  // namespace tarvo::test
