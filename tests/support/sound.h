// Sound in memory, and the measurements that tests judge it by.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace tarvo::test {

// Interleaved samples with a full scale of 1. Times are in seconds and levels are linear.
struct Sound {
  static Sound FromPcm16(std::span<const int16_t> samples, int rate, int channels);
  // The first audio stream of a file, as `ffmpeg` decodes it.
  static Sound Decode(const std::filesystem::path& file);
  static Sound Tone(double hertz, double seconds, double amplitude = 0.5, int rate = 44100,
                    int channels = 2);

  size_t frames() const { return samples.size() / channels; }
  double seconds() const { return static_cast<double>(frames()) / rate; }

  // Parts of the sound, cut short where it ends.
  Sound Slice(double from, double to) const;
  Sound Last(double seconds) const;
  Sound Channel(int index) const;
  // From the first sample above `threshold` to the last.
  Sound Trimmed(double threshold = 0.001) const;

  // The amplitude of the tone at `hertz`, averaged over the channels: 0.5 for Tone(hertz, 1, 0.5).
  // It is the median over steps of 50 ms, so a click or a dropout does not change it, and it tells
  // tones apart that are at least 60 Hz from each other.
  double ToneLevel(double hertz) const;
  double Rms() const;
  double Peak() const;
  // The longest time for which all channels stay within `threshold`. Use Trimmed() to find gaps.
  double LongestSilence(double threshold = 0.001) const;
  // The time of all the silences (as above) that last at least `shortest`.
  double SilentSeconds(double threshold, double shortest) const;

  int rate = 44100;
  int channels = 2;
  std::vector<float> samples;
};

double Decibels(double ratio);

// THD+N of a file's first audio stream from `from` to `to` seconds, in decibels, measured by numpy:
// what is left once a sine of each of the `tones` (in hertz) is fitted to each channel by least
// squares, against what the fitted sines hold.
double ThdPlusNoiseDecibels(const std::filesystem::path& file, std::span<const double> tones,
                            double from, double to);

// The frame of the interleaved 16-bit `reference` where `piece` begins, every sample within
// `tolerance`, searched for from `guess` outwards up to 0.2 s at 44.1 kHz; nothing when it is not
// there.
std::optional<int64_t> FindPcm16(std::span<const int16_t> reference, std::span<const int16_t> piece,
                                 int channels, int64_t guess, int tolerance);

}  // namespace tarvo::test
